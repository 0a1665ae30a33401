#!/usr/bin/env bash
# The film page's banded repaint (1x1, 42 image windows) under callgrind with its cache and
# branch models: for ours and for the peer drawing in bands, the instructions run, the
# instruction-cache misses and the mispredicted branches, counted in each side's paint alone.
# Wall time goes by more than instructions: a paint whose code does not stay in the
# instruction cache waits on every miss. Installs valgrind here only (never in CI or the main
# install script). Usage: bench/film_icache.sh [steps=10] (from the source folder, after
# scripts/build.sh bench_film_screen)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
steps="${1:-10}"
bench="$root/build/bench/bench_film_screen"
[ -x "$bench" ] || { echo "build it first: scripts/build.sh bench_film_screen" >&2; exit 1; }
if ! command -v valgrind >/dev/null 2>&1; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# Counted only inside the two paints, so the program's total is their sum.
QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --cache-sim=yes --branch-sim=yes \
  --toggle-collect='sowin::WinWidget::paintEvent*' --toggle-collect='*PlainFilms::paintEvent*' \
  --callgrind-out-file="$out/cg.out" "$bench" "$steps" "" banded >"$out/log" 2>&1
grep -E "banded  " "$out/log" || true
# The dump of the banded repaint is the one the bench asked for (cg.out.1).
callgrind_annotate --auto=no --inclusive=yes --threshold=100 --show=Ir,I1mr,Bcm,Bim "$out/cg.out.1" >"$out/annotated"
python3 - "$out/annotated" "$steps" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
steps = int(sys.argv[2])
def costs(line):
    return [int(n.replace(",", "")) for n in re.findall(r"([\d,]+) \(", line)][:4]
def row(function):
    # A function is listed once for each source file its code comes from (inlined headers); the
    # entry of its own file holds what it cost whole.
    found = [costs(line) for line in lines if re.search(r":" + re.escape(function) + r"( \[|$)", line)]
    if not found:
        sys.exit("not found: " + function)
    return max(found)
total = costs(next(line for line in lines if "PROGRAM TOTALS" in line))
ours = row("sowin::WinWidget::paintEvent(QPaintEvent*)")
peer = row("PlainFilms::paintEvent(QPaintEvent*)")
print(f"banded repaint of a 1x1 film page, {steps} steps a side, per step (callgrind's cache and branch models):")
for i, name in enumerate(["instructions", "instruction-cache misses", "conditional branches mispredicted",
                          "indirect branches mispredicted"]):
    print(f"  {name:36s} ours {ours[i] / steps:12,.0f}  peer {peer[i] / steps:12,.0f}  ratio {ours[i] / peer[i]:.2f}")
print(f"  (the two paints make {100 * (ours[0] + peer[0]) / total[0]:.1f} % of the instructions counted)")
PY

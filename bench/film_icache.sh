#!/usr/bin/env bash
# The film page's banded repaint (1x1, 42 image windows) under callgrind with its cache and
# branch models: for ours and for the peer drawing in bands, the instructions run, the
# instruction-cache misses, the data reads that miss a 2 MB second-level cache and the
# mispredicted branches, counted in each side's paint alone; then each side's code footprint, the
# code it runs at least once per cell, by library.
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
# The last-level cache is modelled as a 2 MB second level: the 13 MB of image pixels a repaint
# reads stream through it, and what a cell's drawing needs besides is read again from farther.
QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --cache-sim=yes --branch-sim=yes --LL=2097152,16,64 \
  --toggle-collect='sowin::WinWidget::paintEvent*' --toggle-collect='*PlainFilms::paintEvent*' \
  --callgrind-out-file="$out/cg.out" "$bench" "$steps" "" banded >"$out/log" 2>&1
grep -E "banded  " "$out/log" || true
# The dump of the banded repaint is the one the bench asked for (cg.out.1).
callgrind_annotate --auto=no --inclusive=yes --threshold=100 --show=Ir,I1mr,DLmr,Bcm,Bim "$out/cg.out.1" >"$out/annotated"
python3 - "$out/annotated" "$steps" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
steps = int(sys.argv[2])
def costs(line):
    return [int(n.replace(",", "")) for n in re.findall(r"([\d,]+) \(", line)][:5]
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
for i, name in enumerate(["instructions", "instruction-cache misses", "data reads missing 2 MB",
                          "conditional branches mispredicted", "indirect branches mispredicted"]):
    print(f"  {name:36s} ours {ours[i] / steps:12,.0f}  peer {peer[i] / steps:12,.0f}  ratio {ours[i] / peer[i]:.2f}")
print(f"  (the two paints make {100 * (ours[0] + peer[0]) / total[0]:.1f} % of the instructions counted)")
PY

# Each side's code footprint: the 64-byte lines of code run at least once per cell paint on
# average, by library. A footprint past the first-level instruction cache is fetched again at
# every cell.
cells=42
for side in ours peer; do
  case $side in
    ours) toggle='sowin::WinWidget::paintEvent*' ;;
    peer) toggle='*PlainFilms::paintEvent*' ;;
  esac
  QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --dump-instr=yes --toggle-collect="$toggle" \
    --callgrind-out-file="$out/$side.out" "$bench" "$steps" "" banded >/dev/null 2>&1
done
python3 - "$out/ours.out.1" "$out/peer.out.1" "$((cells * steps))" <<'PY'
import collections, re, sys

def footprint(path, least):
    names = {"ob": {}, "fn": {}}
    runs = collections.defaultdict(int)  # (object, line) -> most runs of an instruction in it
    ob, addr, after_call = "", 0, False
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        key = line.split("=", 1)[0] if "=" in line[:6] else ""
        if key in ("ob", "cob", "fn", "cfn"):
            m = re.match(r"\((\d+)\)(?: (.*))?", line.split("=", 1)[1])
            table = names["ob" if key in ("ob", "cob") else "fn"]
            if m and m.group(2):
                table[m.group(1)] = m.group(2)
            if key == "ob":
                ob = table.get(m.group(1), "") if m else line[3:]
            continue
        if key == "calls":
            after_call = True
            continue
        if not line or line[0] not in "0123456789+-*":
            continue
        parts = line.split()
        a = parts[0]
        if a.startswith("+"):
            addr += int(a[1:], 0)
        elif a.startswith("-"):
            addr -= int(a[1:], 0)
        elif a != "*":
            addr = int(a, 16)
        if after_call:  # the cost of a call, not of the instruction
            after_call = False
            continue
        if len(parts) > 2:
            k = (ob.rsplit("/", 1)[-1], addr // 64)
            runs[k] = max(runs[k], int(parts[2]))
    by = collections.Counter(k[0] for k, n in runs.items() if n >= least)
    return by

least = int(sys.argv[3])
sides = {"ours": footprint(sys.argv[1], least), "peer": footprint(sys.argv[2], least)}
print("code run at least once per cell paint (KB):")
for side, by in sides.items():
    total = sum(by.values())
    parts = ", ".join(f"{lib} {n * 64 / 1024:.0f}" for lib, n in by.most_common(6))
    print(f"  {side}: {total * 64 / 1024:.0f} KB ({parts})")
PY

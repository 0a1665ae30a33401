// libFuzzer target over the door every DICOM byte from outside comes through: a file loaded by
// path, a data set received as PDVs of one size, and a data set received whole, in the syntax the
// input names (see door::Decode). What the door reads is saved and read back, as a received object
// is stored and opened again.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "DcmDoor.h"
#include "DoorInputs.h"
#include "SODcmFile.h"

namespace {

std::string g_folder;  // this process's own scratch folder; libFuzzer runs inputs on one thread

// What was accepted and saved reads back whole on the file road, or the input is a finding.
void SaveAndReload(SODcmFile& file) {
  const std::string saved = g_folder + "/saved.dcm";
  ::unlink(saved.c_str());
  if (file.SaveFile(saved.c_str(), true, SODcmFile::Flush::kWhenReplacing)) {
    SODcmFile again;
    if (!again.LoadFile(saved.c_str(), true)) {
      std::fprintf(stderr, "saved, then not read back: %s\n", again.LastRead().why.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  setenv("ORVANTA_LOG", "error", 1);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/door-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  g_folder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const door::Input in = door::Decode({reinterpret_cast<const char*>(data), size});
  if (in.road == door::Road::kFile) {
    const std::string path = g_folder + "/input.dcm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << in.bytes;
    SODcmFile file;
    // Values left on disk are read later; loading them all at once takes the other branch.
    if (file.LoadFile(path.c_str(), in.cut % 2)) SaveAndReload(file);
    return 0;
  }
  const size_t cut = in.road == door::Road::kStream ? in.cut : std::max<size_t>(in.bytes.size(), 1);
  DcmReadOutcome outcome;
  std::unique_ptr<DcmDataset> dataset =
      DcmDoor::ReadDataset(door::Cut<std::span<const char>>(in.bytes, cut), in.xfer, outcome);
  if (dataset) {
    // Kept as the store keeps it, from the bytes as received where they encode it.
    const std::vector<std::span<const char>> pieces = door::Cut<std::span<const char>>(in.bytes, cut);
    SODcmFile file;
    file.TakeReceived(
        dataset.release(), DcmXfer(in.xfer).getXferID(), "PEER",
        DcmXfer(in.xfer).getStreamCompression() != ESC_none ? std::vector<std::span<const char>>{} : pieces);
    SaveAndReload(file);
  }
  return 0;
}

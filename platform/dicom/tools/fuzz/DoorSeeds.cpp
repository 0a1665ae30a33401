// Writes the door fuzz target's seed corpus into a folder: every file of python3-pydicom's test
// files and of the project's fixtures, once by each road (as a file, as a data set in PDVs of a
// few sizes, and whole).

#include <cstdio>
#include <fstream>

#include "DoorInputs.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: door_fuzz_seeds FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  orvanta::test::InitScratch();
  std::vector<fs::path> files = door::PydicomCorpus();
  for (const fs::path& fixture : door::WriteFixtures(orvanta::test::MakeTempDir("seeds")))
    files.push_back(fixture);
  size_t written = 0;
  auto write = [&](const door::Input& in) {
    std::ofstream(out / ("seed-" + std::to_string(written++)), std::ios::binary) << door::Encode(in);
  };
  for (const fs::path& file : files) {
    const std::string bytes = orvanta::test::FileBytes(file);
    write({door::Road::kFile, EXS_LittleEndianExplicit, 1, bytes});
    door::DataSet set = door::DataSetOf(bytes);
    for (const size_t cut : {7, 4000}) write({door::Road::kStream, set.xfer, cut, set.bytes});
    write({door::Road::kDataSet, set.xfer, 1, std::move(set.bytes)});
  }
  orvanta::test::ShutdownScratch();
  std::printf("%zu seeds from %zu files in %s\n", written, files.size(), out.c_str());
  return 0;
}

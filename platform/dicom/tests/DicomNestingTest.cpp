// Files whose sequences nest deeper than any real object (a few hundred levels) are refused
// before the toolkit reads them, whose reading recurses once per level and would end the
// process; nestings real objects have still load.

#include "DataSetEncoder.h"
#include "SODcmFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kBigEndian = "1.2.840.10008.1.2.2";

// An object naming itself, its sequences nested depth deep, as its transfer syntax has it.
std::string Nested(size_t depth, bool explicitVR, bool big = false) {
  DataSetEncoder e{explicitVR, big};
  e.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.88.11").Element(0x00080018, "UI", "1.2.3.4.5");
  e.Element(0x0020000D, "UI", "1.2.3.4").Element(0x0020000E, "UI", "1.2.3.4.6");
  return e.Nested(depth).out;
}

// A file of dataset, with file meta information naming syntax, or the bare data set without.
fs::path WriteFile(const fs::path& path, const std::string& dataset, const char* syntax) {
  std::string file;
  if (syntax) {
    DataSetEncoder meta{true, false};
    std::string uid = syntax;
    if (uid.size() % 2) uid += '\0';
    meta.Element(0x00020001, "OB", std::string("\0\1", 2))
        .Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.88.11");
    meta.Element(0x00020003, "UI", "1.2.3.4.5").Element(0x00020010, "UI", uid);
    DataSetEncoder group{true, false};
    group.Element(0x00020000, "UL", std::string{char(meta.out.size()), char(meta.out.size() >> 8), 0, 0});
    file = std::string(128, '\0') + "DICM" + group.out + meta.out;
  }
  std::ofstream(path, std::ios::binary) << file << dataset;
  return path;
}

}  // namespace

TEST(DicomNesting, FilesNestedTooDeepAreRefusedAndRealNestingsLoad) {
  const fs::path dir = orvanta::test::MakeTempDir("nesting");
  struct Case {
    const char* what;
    size_t depth;
    bool loads;
  };
  for (const Case& c : {Case{"structured report depth", 40, true}, Case{"at the limit", 256, true},
                        Case{"past the limit", 257, false}, Case{"10,000 deep", 10000, false},
                        Case{"100,000 deep", 100000, false}}) {
    const std::string explicitVR = Nested(c.depth, true);
    const std::pair<const char*, fs::path> files[] = {
        {"explicit", WriteFile(dir / "explicit.dcm", explicitVR, kExplicit)},
        {"deflated", WriteFile(dir / "deflated.dcm", Deflate(explicitVR), kDeflated)},
        {"implicit", WriteFile(dir / "implicit.dcm", Nested(c.depth, false), kImplicit)},
        {"big endian", WriteFile(dir / "big.dcm", Nested(c.depth, true, true), kBigEndian)},
        {"implicit, no meta", WriteFile(dir / "bare.dcm", Nested(c.depth, false), nullptr)},
        {"private, implicit",
         WriteFile(dir / "private.dcm",
                   Nested(0, false) + DataSetEncoder{false, false}.NestedPrivately(c.depth).out, nullptr)}};
    for (const auto& [syntax, path] : files) {
      SCOPED_TRACE(std::string(c.what) + ", " + syntax);
      SODcmFile file;
      EXPECT_EQ(file.LoadFile(path.c_str()), c.loads);
      std::string uid;
      EXPECT_EQ(file.GetDataset()->GetString(0x00080018, uid) && uid == "1.2.3.4.5", c.loads);
    }
  }
}

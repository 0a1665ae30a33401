// Pixel files decode like independent decoders: every pixel file among python3-pydicom's test files
// against GDCM's uncompressed copy, and files of every syntax, depth and sign against pydicom.

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SODcmFile.h"
#include "SODcmUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using orvanta::test::MakeTempDir;
using orvanta::test::PydicomTestFiles;

namespace {

std::string TransferSyntaxOf(SODcmFile& file) {
  OFString uid;
  file.GetFileFormat()->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
  return uid.c_str();
}

// Largest difference between two decoded frames; -1 when they cannot be compared.
int MaxDifference(const DcmImageInputData& a, const DcmImageInputData& b) {
  if (a.type != b.type || a.rows != b.rows || a.columns != b.columns || a.data.count != b.data.count) return -1;
  int worst = 0;
  if (a.type == DCM_PIXEL_GRAY16) {
    // Compare modality values: an offset may sit in the values or in the intercept.
    auto* va = reinterpret_cast<const int16_t*>(a.data.data);
    auto* vb = reinterpret_cast<const int16_t*>(b.data.data);
    for (size_t i = 0; i < a.data.count / 2; ++i) {
      double d = (va[i] * a.slope + a.intercept) - (vb[i] * b.slope + b.intercept);
      worst = std::max(worst, int(std::ceil(std::fabs(d / a.slope) - 1e-9)));
    }
  } else {
    for (size_t i = 0; i < a.data.count; ++i) worst = std::max(worst, std::abs(int(a.data.data[i]) - int(b.data.data[i])));
  }
  return worst;
}

bool IsLossy(const std::string& uid) {
  return uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51" || uid == "1.2.840.10008.1.2.4.91" ||
         uid == "1.2.840.10008.1.2.4.81";
}

constexpr int kNoReference = -2;

// The file written uncompressed by `tool`, loaded; null when the tool cannot do it.
std::unique_ptr<SODcmFile> Reference(const std::string& tool, const fs::path& in, const fs::path& out) {
  std::string command = tool + " '" + in.string() + "' '" + out.string() + "' > /dev/null 2>&1";
  auto file = std::make_unique<SODcmFile>();
  if (std::system(command.c_str()) != 0 || !file->LoadFile(out.c_str(), false)) return nullptr;
  return file;
}

// Largest difference over all frames; kNoReference without a reference, -1 when ours fails.
int Compare(SODcmFile& ours, const std::unique_ptr<SODcmFile>& reference, int frames) {
  if (!reference) return kNoReference;
  int worst = 0;
  for (int f = 0; f < frames; ++f) {
    DcmImageInputData a, b;
    if (!SODcmUtil::GetImageInputData(reference->GetDataset(), b, f)) return kNoReference;
    if (!SODcmUtil::GetImageInputData(ours.GetDataset(), a, f)) return -1;
    int d = MaxDifference(a, b);
    if (d < 0) return -1;
    worst = std::max(worst, d);
  }
  return worst;
}

}  // namespace

TEST(PydicomDecode, EveryPixelFileMatchesGdcm) {
  fs::path root = PydicomTestFiles();
  if (root.empty()) GTEST_SKIP() << "python3-pydicom test files not installed";
  if (std::system("command -v gdcmconv > /dev/null") != 0) GTEST_SKIP() << "gdcmconv not installed";
  fs::path out = MakeTempDir("pydicom");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().extension() == ".dcm") files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::printf("%-42s %-24s %6s  %s\n", "file", "transfer syntax", "frames", "result");
  int compared = 0;
  for (const fs::path& path : files) {
    SODcmFile ours;
    if (!ours.LoadFile(path.c_str(), false) || !ours.GetDataset()->TagExists(0x7FE00010)) continue;
    std::string syntax = TransferSyntaxOf(ours);
    int frames = 1;
    ours.GetDataset()->GetInt32(0x00280008, frames);
    DcmImageInputData first;
    bool oursOk = SODcmUtil::GetImageInputData(ours.GetDataset(), first, 0);
    fs::path raw = out / path.filename();
    std::string result;
    int worst = Compare(ours, Reference("gdcmconv --raw", path, raw), frames);
    if (worst > 0 && syntax == "1.2.840.10008.1.2.5") {
      // GDCM orders the byte segments of multi-byte RLE colour samples differently from the
      // standard's most-significant-first rule; DCMTK's decoder is the reference there.
      int dcmtk = Compare(ours, Reference("dcmdrle", path, out / ("drle_" + path.filename().string())), frames);
      if (dcmtk == 0) {
        worst = 0;
        result = "identical to dcmdrle (GDCM differs)";
      }
    }
    const std::string expb = "_expb";
    const size_t twinAt = path.filename().string().find(expb);
    if (worst > 0 && syntax == "1.2.840.10008.1.2.2" && twinAt != std::string::npos) {
      // GDCM swaps big-endian 32-bit samples as 16-bit words; the little-endian twin that pydicom
      // ships beside such a file is the reference there.
      std::string twin = path.filename().string().erase(twinAt, expb.size());
      auto reference = std::make_unique<SODcmFile>();
      if (reference->LoadFile((root / twin).c_str(), false) && Compare(ours, reference, frames) == 0) {
        worst = 0;
        result = "identical to " + twin + " (GDCM differs)";
      }
    }
    if (worst == kNoReference) {
      result = oursOk ? "decoded (GDCM cannot)" : "not decoded (GDCM cannot either)";
    } else {
      ++compared;
      if (result.empty())
        result = worst < 0 ? "FAILED to decode or shape differs" : worst == 0 ? "identical" : "max diff " + std::to_string(worst);
      int tolerance = IsLossy(syntax) ? 8 : 0;
      EXPECT_TRUE(worst >= 0 && worst <= tolerance) << path.filename() << ": " << result;
    }
    std::printf("%-42s %-24s %6d  %s\n", path.filename().c_str(), syntax.c_str(), frames, result.c_str());
  }
  EXPECT_GT(compared, 20);
}

// Grey multi-frame files of every transfer syntax the layer decodes, 8, 16 and 32 bits allocated,
// signed and unsigned, written by pydicom and DICOM tools (write_pixel_cases.py); every frame
// against the values pydicom reads. pydicom's big-endian RT dose and its little-endian twin ride
// along, and must decode to the same records.
TEST(PydicomDecode, EverySyntaxDepthAndSignMatchesPydicom) {
  if (std::system("/usr/bin/python3 -c 'import pydicom, numpy' 2> /dev/null") != 0)
    GTEST_SKIP() << "python3-pydicom or python3-numpy not installed";
  fs::path out = MakeTempDir("cases");
  std::string command = "/usr/bin/python3 '" +
                        (orvanta::test::SourceRoot() / "platform/dicom/tests/write_pixel_cases.py").string() +
                        "' '" + out.string() + "'";
  const fs::path twins[] = {orvanta::test::PydicomFile("rtdose.dcm"),
                            orvanta::test::PydicomFile("rtdose_expb.dcm")};
  for (const fs::path& twin : twins)
    if (!twin.empty()) command += " '" + twin.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream list(out / "cases.txt");
  std::string name, syntax;
  int bits = 0, isSigned = 0, frames = 0, rows = 0, columns = 0, lossy = 0;
  std::set<std::string> native;  // "syntax bits sign" of the uncompressed and RLE files
  std::map<std::string, std::vector<DcmImageInputData>> decodedTwins;
  while (list >> name >> syntax >> bits >> isSigned >> frames >> rows >> columns >> lossy) {
    SCOPED_TRACE(name);
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile((out / (name + ".dcm")).c_str(), false));
    ASSERT_EQ(TransferSyntaxOf(file), syntax);
    const size_t count = size_t(rows) * columns;
    std::vector<int64_t> reference(count * frames);
    std::ifstream raw(out / (name + ".raw"), std::ios::binary);
    ASSERT_TRUE(raw.read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * 8)));
    for (int f = 0; f < frames; ++f) {
      DcmImageInputData d;
      ASSERT_TRUE(SODcmUtil::GetImageInputData(file.GetDataset(), d, f)) << "frame " << f;
      ASSERT_EQ(d.type, DCM_PIXEL_GRAY16);
      ASSERT_EQ(d.rows, rows);
      ASSERT_EQ(d.columns, columns);
      const auto* held = reinterpret_cast<const int16_t*>(d.data.data);
      const int64_t* expected = reference.data() + f * count;
      double worst = 0, sum = 0;
      for (size_t i = 0; i < count; ++i) {
        const double error = std::fabs(held[i] * d.slope + d.intercept - double(expected[i]));
        worst = std::max(worst, error);
        sum += error;
      }
      if (!lossy) {
        // Exact, except where a range wider than 16 bits is held in steps of `slope`.
        EXPECT_LE(worst, d.slope - 1 + 1e-6) << "frame " << f;
      } else if (f > 0) {
        // Lossy coders keep the smooth frames close; the noise of frame 0 they may not.
        const auto [lo, hi] = std::minmax_element(expected, expected + count);
        const double range = double(*hi - *lo);
        EXPECT_LE(sum / count, 0.01 * range) << "frame " << f;
        EXPECT_LE(worst, 0.1 * range) << "frame " << f;
      }
      if (name.rfind("extra_rtdose", 0) == 0) decodedTwins[name].push_back(std::move(d));
    }
    static const std::set<std::string> kEveryDepth = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1",
                                                      "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99",
                                                      "1.2.840.10008.1.2.5"};
    if (kEveryDepth.count(syntax) && name.rfind("extra_", 0) != 0)
      native.insert(syntax + " " + std::to_string(bits) + " " + std::to_string(isSigned));
  }
  // The uncompressed syntaxes and RLE hold every depth and sign.
  EXPECT_EQ(native.size(), 5u * 3 * 2);
  if (decodedTwins.size() == 2) {
    const auto& little = decodedTwins["extra_rtdose"];
    const auto& big = decodedTwins["extra_rtdose_expb"];
    ASSERT_EQ(little.size(), 15u);
    ASSERT_EQ(big.size(), little.size());
    for (size_t f = 0; f < little.size(); ++f) {
      EXPECT_EQ(MaxDifference(big[f], little[f]), 0) << "frame " << f;
      EXPECT_EQ(big[f].slope, little[f].slope);
      EXPECT_EQ(big[f].intercept, little[f].intercept);
    }
  }
}

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "DicomFixtures.h"
#include "SODcmFile.h"
#include "SODcmUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using orvanta::test::MakeTempDir;

namespace {

std::string Sop(SODcmFile& file) {
  std::string uid;
  file.GetDataset()->GetString(0x00080018, uid);
  return uid;
}

std::string TransferSyntax(const fs::path& path) {
  DcmFileFormat ff;
  OFString uid;
  if (ff.loadFile(path.c_str()).good()) ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
  return uid.c_str();
}

int PixelAt(SODcmFile& file, int index) {
  DcmImageInputData d;
  if (!SODcmUtil::GetImageInputData(file.GetDataset(), d, 0)) return -99999;
  return reinterpret_cast<const int16_t*>(d.data.data)[index];
}

std::string Dump(DcmFileFormat& format) {
  std::ostringstream out;
  format.print(out);
  return out.str();
}

// A dump less the empty (0000,0000) element that zero bytes parse into.
std::string WithoutZeroElement(std::string dump) {
  const std::string line = "\n(0000,0000) ?? (no value available)";
  if (const size_t at = dump.find(line); at != std::string::npos) dump.erase(at, dump.find('\n', at + 1) - at);
  return dump;
}

// What the code under test writes on stderr.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Saves file to a new path and over an earlier one while the process may write no file past
// 4 KB, as a full disk cuts a save short; whether each save said it succeeded.
std::pair<bool, bool> SavesCutShort(SODcmFile& file, const fs::path& fresh, const fs::path& earlier,
                                    SODcmFile::Flush flush, bool ownerOnly) {
  rlimit saved{};
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) ADD_FAILURE() << "getrlimit";
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ADD_FAILURE() << "setrlimit";
  const bool freshSaved = file.SaveFile(fresh.c_str(), true, flush, ownerOnly);
  const bool earlierSaved = file.SaveFile(earlier.c_str(), true, flush, ownerOnly);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return {freshSaved, earlierSaved};
}

}  // namespace

TEST(DicomFile, LoadFailureKeepsThePreviousContent) {
  auto dir = MakeTempDir("load");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir, options);
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(series.files[0].c_str()));
  std::ofstream(dir / "garbage.dcm") << "not a DICOM file at all";
  EXPECT_FALSE(file.LoadFile((dir / "garbage.dcm").c_str()));
  EXPECT_FALSE(file.LoadFile((dir / "missing.dcm").c_str()));
  EXPECT_FALSE(file.LoadFile(nullptr));
  EXPECT_EQ(Sop(file), series.sopUids[0]);
  EXPECT_EQ(fs::path(file.GetFilePath()), series.files[0]);
}

TEST(DicomFile, ParsesEveryEncodingAsDcmtksLoadFileDoes) {
  // The same elements, the same values left on disk, and the same values once all are read.
  for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "ExplVR_BigEndNoMeta.dcm",
                           "image_dfl.dcm", "MR_small_RLE.dcm", "SC_rgb_small_odd_jpeg.dcm", "no_meta.dcm",
                           "UN_sequence.dcm", "nested_priv_SQ.dcm", "rtplan_truncated.dcm"}) {
    SCOPED_TRACE(name);
    fs::path path = orvanta::test::PydicomFile(name);
    if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
    DcmFileFormat plain;
    const bool plainLoaded = plain.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good();
    SODcmFile file;
    ASSERT_EQ(file.LoadFile(path.c_str()), plainLoaded);
    if (!plainLoaded) continue;
    EXPECT_EQ(Dump(*file.GetFileFormat()), Dump(plain));
    EXPECT_EQ(file.GetFileFormat()->loadAllDataIntoMemory().good(), plain.loadAllDataIntoMemory().good());
    EXPECT_EQ(Dump(*file.GetFileFormat()), Dump(plain));
  }
}

TEST(DicomFile, ZerosAfterTheDatasetAreNotParsedNorLogged) {
  // The dataset ends where a file's trailing zeros begin, also where the last value itself ends
  // in zeros; a value made only of zeros that ends the file is still read whole.
  auto dir = MakeTempDir("zeros");
  fx::MrImageOptions blank;
  blank.blank = true;
  blank.name = "blank.dcm";
  const fs::path mr = fx::WriteMrImage(dir), empty = fx::WriteMrImage(dir, blank);
  // A CT slice whose pixels open and close with rows of zeros, the air around the body.
  fx::CtSeriesOptions slice;
  slice.slices = 1;
  slice.rows = slice.columns = 512;
  const fs::path ct = fx::WriteCtSeries(dir / "ct", slice).files[0];
  struct Case {
    fs::path file, plain;
  } cases[] = {
      {fx::WriteZeroPaddedCopy(mr, dir / "padded.dcm"), mr},
      {fx::WriteZeroPaddedCopy(mr, dir / "few.dcm", 1030), mr},
      {empty, empty},
      {fx::WriteZeroPaddedCopy(empty, dir / "blank_padded.dcm", 4096), empty},
      {ct, ct},
      {fx::WriteZeroPaddedCopy(ct, dir / "ct_padded.dcm"), ct},
  };
  // DCMTK's own level is the library's, whatever the process asks of the others.
  OFLog::configure(OFLogger::TRACE_LOG_LEVEL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    DcmFileFormat plain;
    ASSERT_TRUE(plain.loadFile(c.plain.c_str()).good());
    SODcmFile file;
    StderrCapture capture(dir / "stderr.txt");
    ASSERT_TRUE(file.LoadFile(c.file.c_str()));
    EXPECT_EQ(capture.Stop(), "");
    if (c.file.filename() == "blank_padded.dcm") {
      // The pixels of zeros run into the padding: read the slow way, but read right.
      EXPECT_EQ(PixelAt(file, 256 * 256 - 1), 0);
      continue;
    }
    EXPECT_EQ(Dump(*file.GetFileFormat()), Dump(plain));
    ASSERT_TRUE(file.GetFileFormat()->loadAllDataIntoMemory().good());
    ASSERT_TRUE(plain.loadAllDataIntoMemory().good());
    EXPECT_EQ(Dump(*file.GetFileFormat()), Dump(plain));
  }
  OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
}

TEST(DicomFile, AByteAfterZerosIsNeverLost) {
  // Zeros are only the end of a file when every one of them is. One byte that is not zero, wherever
  // it sits among them (first, at the edges of the loader's blocks and pages, near the end), and
  // everything DCMTK reads is read, but for the empty element it makes of zeros.
  auto dir = MakeTempDir("stray");
  const fs::path mr = fx::WriteMrImage(dir);
  const auto start = fs::file_size(mr);
  const fs::path padded = fx::WriteZeroPaddedCopy(mr, dir / "padded.dcm", 140000);
  const auto size = fs::file_size(padded);
  for (const uintmax_t at : {start, start + 1, uintmax_t(262143), uintmax_t(262144), size - 4097, size - 4096,
                             size - 1025, size - 2}) {
    SCOPED_TRACE(at);
    const fs::path stray = dir / "stray.dcm";
    fs::copy_file(padded, stray, fs::copy_options::overwrite_existing);
    {
      std::fstream out(stray, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(std::streamoff(at));
      out.put('\x01');
    }
    DcmFileFormat plain;
    const bool plainLoaded = plain.loadFile(stray.c_str()).good();
    SODcmFile file;
    ASSERT_EQ(file.LoadFile(stray.c_str()), plainLoaded);
    if (plainLoaded) {
      EXPECT_EQ(WithoutZeroElement(Dump(*file.GetFileFormat())), WithoutZeroElement(Dump(plain)));
    }
  }
}

TEST(DicomFile, AHoleAfterTheDataSetEndsItAndDataPastTheHoleIsNotLost) {
  // Zeros the filesystem holds as a hole, past what is read before it is asked about holes: they
  // end the data set when nothing follows them, and a byte after them is still found.
  auto dir = MakeTempDir("hole");
  const fs::path mr = fx::WriteMrImage(dir);
  const auto start = fs::file_size(mr);
  DcmFileFormat plain;
  ASSERT_TRUE(plain.loadFile(mr.c_str()).good());
  const fs::path holed = dir / "holed.dcm";
  fs::copy_file(mr, holed);
  fs::resize_file(holed, start + (uintmax_t(64) << 20));
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(holed.c_str())) << file.LastRead().why;
  EXPECT_EQ(Dump(*file.GetFileFormat()), Dump(plain));
  {
    std::fstream out(holed, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0, std::ios::end);
    out.put('\x01');
  }
  // Read whole, the zeros are millions of empty elements: refused, not loaded without the byte.
  SODcmFile stray;
  EXPECT_FALSE(stray.LoadFile(holed.c_str()));
  EXPECT_EQ(stray.LastRead().verdict, DcmVerdict::kRefused) << stray.LastRead().why;
}

TEST(DicomFile, FlushedSavesWriteTheToolkitsOwnEncoding) {
  // Flushed saves go through a writer of their own: deflated data must reach the file whole.
  auto dir = MakeTempDir("encodings");
  for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "image_dfl.dcm", "MR_small_RLE.dcm"}) {
    SCOPED_TRACE(name);
    fs::path path = orvanta::test::PydicomFile(name);
    if (path.empty()) GTEST_SKIP() << "pydicom test files not installed";
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(path.c_str(), true));
    fs::path expected = dir / (std::string(name) + ".expected"), saved = dir / name;
    ASSERT_TRUE(file.GetFileFormat()->saveFile(expected.c_str()).good());
    ASSERT_TRUE(file.SaveFile(saved.c_str(), true));
    EXPECT_TRUE(orvanta::test::FileBytes(expected) == orvanta::test::FileBytes(saved));
  }
}

TEST(DicomFile, SavingOverItsOwnSourceKeepsThePixels) {
  auto dir = MakeTempDir("self");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir, options);
  const char* path = series.files[0].c_str();
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(path, false));  // pixel data stay on disk
  ASSERT_TRUE(file.GetDataset()->SetString(0x00100010, "Renamed^Patient"));
  ASSERT_TRUE(file.SaveFile(path, true));
  EXPECT_EQ(FilesIn(dir), 1u);  // no temporary file left behind
  SODcmFile back;
  ASSERT_TRUE(back.LoadFile(path, true));
  std::string name;
  ASSERT_TRUE(back.GetDataset()->GetString(0x00100010, name));
  EXPECT_EQ(name, "Renamed^Patient");
  EXPECT_EQ(PixelAt(back, 64 * 128 + 64), fx::CtStoredValue(0, 64, 64, 128, 128));
  // The first object still reads its pixels after the file under it was replaced.
  EXPECT_EQ(PixelAt(file, 64 * 128 + 64), fx::CtStoredValue(0, 64, 64, 128, 128));
}

// Whatever its flush, a save writes a new file and then replaces it whole, with the mode asked for
// and no temporary file left; one cut short (the file size limit standing in for a full disk)
// leaves no file under a new name and an earlier file as it was.
TEST(DicomFile, EveryFlushWritesNewFilesAndReplacesOldWhole) {
  auto dir = MakeTempDir("flushes");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir / "in", options);
  const struct {
    const char* name;
    SODcmFile::Flush flush;
  } cases[] = {{"always", SODcmFile::Flush::kAlways},
               {"new in place", SODcmFile::Flush::kAlwaysNewInPlace},
               {"when replacing", SODcmFile::Flush::kWhenReplacing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name, target = out / "a.dcm";
    fs::create_directories(out);
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(series.files[0].c_str(), true));
    for (const char* name : {"First^Save", "Second^Save"}) {
      ASSERT_TRUE(file.GetDataset()->SetString(0x00100010, name));
      ASSERT_TRUE(file.SaveFile(target.c_str(), true, c.flush, true));
      SODcmFile back;
      ASSERT_TRUE(back.LoadFile(target.c_str(), true));
      std::string saved;
      ASSERT_TRUE(back.GetDataset()->GetString(0x00100010, saved));
      EXPECT_EQ(saved, name);
      EXPECT_EQ(PixelAt(back, 64 * 128 + 64), fx::CtStoredValue(0, 64, 64, 128, 128));
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(FilesIn(out), 1u);  // no temporary file left behind
    }
    const std::string earlier = orvanta::test::FileBytes(target);
    const auto [newSaved, earlierSaved] = SavesCutShort(file, out / "new.dcm", target, c.flush, true);
    EXPECT_FALSE(newSaved);
    EXPECT_FALSE(earlierSaved);
    EXPECT_TRUE(orvanta::test::FileBytes(target) == earlier);
    EXPECT_EQ(FilesIn(out), 1u);
  }
}

// A received object saved from the bytes it came in: the file is the one its dataset encodes to,
// whether those bytes are that encoding (written as they are), differ from it, or the dataset
// changed since; a second save replaces the first.
TEST(DicomFile, ASaveFromReceivedBytesIsTheFileItsDatasetEncodesTo) {
  auto dir = MakeTempDir("received");
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.rows = options.columns = 64;
  const fs::path source = fx::WriteCtSeries(dir / "in", options).files[0];
  // The dataset part of the file the toolkit writes for this object: what a peer sends of it.
  std::string sent;
  {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(source.c_str(), true));
    ASSERT_TRUE(file.SaveFile((dir / "encoded.dcm").c_str(), true, SODcmFile::Flush::kWhenReplacing));
    const std::string whole = orvanta::test::FileBytes(dir / "encoded.dcm");
    ASSERT_GT(whole.size(), 144u);
    const auto* b = reinterpret_cast<const unsigned char*>(whole.data());
    sent = whole.substr(144 + (b[140] | b[141] << 8 | b[142] << 16 | size_t(b[143]) << 24));
  }
  struct Case {
    const char* name;
    std::function<void(std::string& received, SODcmFile& file)> change;
  };
  const Case cases[] = {
      {"as sent", [](std::string&, SODcmFile&) {}},
      {"a received byte differs", [](std::string& received, SODcmFile&) { received.back() ^= 0x5A; }},
      {"fewer bytes received",
       [](std::string& received, SODcmFile&) { received.resize(received.size() - 2); }},
      {"more bytes received", [](std::string& received, SODcmFile&) { received += "\xFE\xFF\xDD\xE0"; }},
      {"the dataset changed",
       [](std::string&, SODcmFile& file) {
         ASSERT_TRUE(file.GetDataset()->SetString(0x00100010, "Changed^Name"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    fs::create_directories(out);
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(source.c_str(), true));
    std::string received = sent;
    c.change(received, file);
    // In pieces, as the service holds them, cut at odd places.
    const size_t a = received.size() / 3 + 1, b = received.size() / 2 + 7;
    file.SetReceivedBytes(
        {{received.data(), a}, {received.data() + a, b - a}, {received.data() + b, received.size() - b}});
    SODcmFile copy;
    copy.CopyFrom(file);  // no received bytes: encoded from its dataset
    ASSERT_TRUE(copy.SaveFile((out / "expected.dcm").c_str(), true, SODcmFile::Flush::kWhenReplacing));
    for (int save = 0; save < 2; ++save) {
      uint64_t size = 0;
      ASSERT_TRUE(
          file.SaveFile((out / "saved.dcm").c_str(), true, SODcmFile::Flush::kWhenReplacing, false, &size));
      EXPECT_TRUE(orvanta::test::FileBytes(out / "saved.dcm") ==
                  orvanta::test::FileBytes(out / "expected.dcm"));
      EXPECT_EQ(size, fs::file_size(out / "saved.dcm"));
      EXPECT_EQ(FilesIn(out), 2u);  // no temporary file left behind
    }
    SODcmFile back;
    ASSERT_TRUE(back.LoadFile((out / "saved.dcm").c_str(), true));
    std::string name;
    ASSERT_TRUE(back.GetDataset()->GetString(0x00100010, name));
    EXPECT_EQ(name, std::string(c.name) == "the dataset changed" ? "Changed^Name" : options.patientName);
  }

  // A save from received bytes cut short (the file size limit standing in for a full disk) fails
  // and leaves no new file, and an earlier file as it was.
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(source.c_str(), true));
  file.SetReceivedBytes({{sent.data(), sent.size()}});
  const fs::path out = dir / "cut short";
  fs::create_directories(out);
  fs::copy_file(dir / "encoded.dcm", out / "earlier.dcm");
  const std::string earlier = orvanta::test::FileBytes(out / "earlier.dcm");
  const auto [newSaved, earlierSaved] =
      SavesCutShort(file, out / "new.dcm", out / "earlier.dcm", SODcmFile::Flush::kWhenReplacing, false);
  EXPECT_FALSE(newSaved);
  EXPECT_FALSE(earlierSaved);
  EXPECT_FALSE(fs::exists(out / "new.dcm"));
  EXPECT_TRUE(orvanta::test::FileBytes(out / "earlier.dcm") == earlier);
  EXPECT_EQ(FilesIn(out), 1u);  // no temporary file left behind
}

TEST(DicomFile, FailedSaveLeavesTheOldFile) {
  auto dir = MakeTempDir("fail");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir / "in", options);
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(series.files[0].c_str(), true));
  // The target is a folder: the rename fails after the data were written.
  fs::create_directories(dir / "target.dcm" / "inside");
  for (SODcmFile::Flush flush :
       {SODcmFile::Flush::kAlways, SODcmFile::Flush::kAlwaysNewInPlace, SODcmFile::Flush::kWhenReplacing}) {
    EXPECT_FALSE(file.SaveFile((dir / "target.dcm").c_str(), true, flush));
    EXPECT_TRUE(fs::is_directory(dir / "target.dcm" / "inside"));
    EXPECT_FALSE(file.SaveFile((dir / "no" / "such" / "folder.dcm").c_str(), true, flush));
  }
  // A read-only folder cannot take the temporary file; the good file there stays as it was.
  fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::copy_file(series.files[0], locked / "good.dcm");
  auto before = fs::file_size(locked / "good.dcm");
  ::chmod(locked.c_str(), 0555);
  if (::access((locked / "x").c_str(), W_OK) != 0 && geteuid() != 0) {
    EXPECT_FALSE(file.SaveFile((locked / "good.dcm").c_str()));
    EXPECT_EQ(fs::file_size(locked / "good.dcm"), before);
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(FilesIn(dir), 3u);  // in, target.dcm, locked: no temporary files
}

TEST(DicomFile, SaveWithoutKeepingTheSyntaxDecompresses) {
  auto dir = MakeTempDir("syntax");
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.syntax = fx::Syntax::JpegLsLossless;
  auto series = fx::WriteCtSeries(dir, options);
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(series.files[0].c_str()));
  fs::path kept = dir / "kept.dcm", plain = dir / "plain.dcm";
  ASSERT_TRUE(file.SaveFile(kept.c_str()));
  EXPECT_EQ(TransferSyntax(kept), "1.2.840.10008.1.2.4.80");
  ASSERT_TRUE(file.SaveFile(plain.c_str(), false));
  EXPECT_EQ(TransferSyntax(plain), "1.2.840.10008.1.2.1");
  SODcmFile back;
  ASSERT_TRUE(back.LoadFile(plain.c_str()));
  EXPECT_EQ(PixelAt(back, 70 * 128 + 50), fx::CtStoredValue(0, 70, 50, 128, 128));
  EXPECT_EQ(fs::path(file.GetFilePath()), plain);
}

TEST(DicomFile, NewAndReceivedObjectsHaveNoPath) {
  SODcmFile file;
  EXPECT_STREQ(file.GetFilePath(), "");
  auto* dataset = new DcmDataset;
  dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  file.TakeDataset(dataset);
  EXPECT_EQ(Sop(file), "1.2.3.4");
  EXPECT_STREQ(file.GetFilePath(), "");
  SODcmFile copy;
  copy.CopyFrom(file);
  ASSERT_TRUE(file.GetDataset()->SetString(0x00080018, "9.9"));
  EXPECT_EQ(Sop(copy), "1.2.3.4");
}

TEST(DicomFile, HostileValuesLoadAndStayAsTheyAre) {
  auto dir = MakeTempDir("hostile");
  struct Case {
    fx::Hostile kind;
    const char* sop;
  };
  const Case cases[] = {{fx::Hostile::UidWithDotDot, "1.2.3.."},
                        {fx::Hostile::UidWithSlash, "/tmp/x"},
                        {fx::Hostile::MissingUids, nullptr}};
  for (const Case& c : cases) {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(fx::WriteHostileFile(dir, c.kind).c_str()));
    std::string uid = "none";
    EXPECT_EQ(file.GetDataset()->GetString(0x00080018, uid), c.sop != nullptr);
    EXPECT_EQ(uid, c.sop ? c.sop : "none");
  }
  SODcmFile file;
  ASSERT_TRUE(file.LoadFile(fx::WriteHostileFile(dir, fx::Hostile::OverlongStrings).c_str()));
  std::wstring name;
  ASSERT_TRUE(file.GetDataset()->GetString(0x00100010, name));
  EXPECT_EQ(name.size(), 5000u);
  EXPECT_FALSE(file.LoadFile(fx::WriteHostileFile(dir, fx::Hostile::TruncatedHeader).c_str()));
}

TEST(DicomFile, PixelsOfAFileReplacedUnderAnOpenObjectAreRefusedNotMisread) {
  auto dir = MakeTempDir("replaced");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir, options);
  std::string path = series.files[0].string();
  SODcmFile reader;
  ASSERT_TRUE(reader.LoadFile(path.c_str(), false));  // pixels stay on disk
  // Another object stores a longer header over the same path: the pixels move.
  SODcmFile writer;
  ASSERT_TRUE(writer.LoadFile(path.c_str(), true));
  ASSERT_TRUE(writer.GetDataset()->SetString(0x00081030, std::string(501, 'D')));
  ASSERT_TRUE(writer.SaveFile(path.c_str()));
  DcmImageInputData d;
  EXPECT_FALSE(SODcmUtil::GetImageInputData(reader.GetDataset(), d, 0));
  // Loaded again, the file reads right.
  ASSERT_TRUE(reader.LoadFile(path.c_str(), false));
  EXPECT_EQ(PixelAt(reader, 64 * 128 + 64), fx::CtStoredValue(0, 64, 64, 128, 128));
}

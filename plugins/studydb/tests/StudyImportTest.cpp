// Folder import into a real store: status texts, one study, repeat imports, files of the store.

#include "DicomFixtures.h"
#include "IKelvast.h"
#include "SODcmFile.h"
#include "SOUtil.h"
#include "StoreIO.h"
#include "StudyJobs.h"
#include "TestStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using orvanta::test::MakeTempDir;

namespace {

// Gathers the paths SOUtil::FindFiles reports below a folder, in the order it returns them, as the
// list RunImport takes; callers that need a fixed order sort the result themselves.
std::vector<std::string> FolderFiles(const fs::path& folder) {
  std::vector<std::string> files;
  SOUtil::FindFiles(folder.c_str(), files, true);
  return files;
}

}  // namespace

// Three CT slices and one text file make four inputs, so every progress text counts to 4 while the
// finish line reports only the text file as not DICOM.
TEST(StudyImport, CountsEveryFileAndListsTheStudyOnce) {
  fs::path source = MakeTempDir("src");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 3;
  options.rows = options.columns = 16;
  auto series = orvanta::fixtures::WriteCtSeries(source, options);
  // The text file is still counted in the 1/4 … 4/4 progress, because every path handed to
  // RunImport gets its own step.
  std::ofstream(source / "readme.txt") << "not DICOM";
  TestStore holder(MakeTempDir("store"));

  std::vector<std::string> statuses;
  auto status = [&](const std::string& text) { statuses.push_back(text); };
  RunImport(FolderFiles(source), holder.store, status);
  // Six texts: the opening empty status, one "Importing k/4" for each of the four files, and the
  // finish line.
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.end() - 1),
            (std::vector<std::string>{"", "Importing 1/4", "Importing 2/4", "Importing 3/4", "Importing 4/4"}));
  // With a single non-DICOM file the finish line uses the singular "1 file is not a DICOM image".
  EXPECT_EQ(statuses.back(), "Import finished! 1 file is not a DICOM image.");
  std::vector<PatientRecord> studies;
  ASSERT_TRUE(holder.store->GetPatientRecords(studies, nullptr, true));
  ASSERT_EQ(studies.size(), 1u);
  EXPECT_EQ(studies[0].studyUID, series.studyUid);
  ASSERT_EQ(studies[0].series.size(), 1u);
  EXPECT_EQ(studies[0].series[0].instances.size(), 3u);

  // Again, then from the store's own files: one study with three instances, files intact.
  RunImport(FolderFiles(source), holder.store, status);
  // studies still holds the listing from the first import, so these are the paths of the three
  // instances inside the store.
  std::vector<std::string> stored;
  for (const InstanceRecord& instance : studies[0].series[0].instances) stored.push_back(instance.storePath);
  // The size is recorded before the store's own files are imported back into it; an unchanged size
  // and a file that still loads show the import did not rewrite or damage them.
  auto sizeBefore = fs::file_size(stored[0]);
  RunImport(stored, holder.store, status);
  // Every input is DICOM here, so the finish line carries no count of skipped files.
  EXPECT_EQ(statuses.back(), "Import finished!");
  studies.clear();
  ASSERT_TRUE(holder.store->GetPatientRecords(studies, nullptr, true));
  ASSERT_EQ(studies.size(), 1u);
  EXPECT_EQ(studies[0].series[0].instances.size(), 3u);
  EXPECT_EQ(fs::file_size(stored[0]), sizeBefore);
  SODcmFile file;
  EXPECT_TRUE(file.LoadFile(stored[0].c_str(), true));
}

// Two text files and no DICOM: progress still counts 1/2 and 2/2, the plural wording is used, and
// the store stays empty.
TEST(StudyImport, NothingLoadsStillCountsAndFinishes) {
  fs::path source = MakeTempDir("src");
  std::ofstream(source / "a.txt") << "x";
  std::ofstream(source / "b.txt") << "y";
  TestStore holder(MakeTempDir("store"));
  std::vector<std::string> statuses;
  RunImport(FolderFiles(source), holder.store, [&](const std::string& text) { statuses.push_back(text); });
  // Four texts: the empty status, two progress steps and the finish line.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.end() - 1),
            (std::vector<std::string>{"", "Importing 1/2", "Importing 2/2"}));
  EXPECT_EQ(statuses.back(), "Import finished! 2 files are not DICOM images.");
  EXPECT_EQ(holder.Studies(), 0);
}

TEST(StudyImport, AFullStoreIsSaidWithItsReasonAndWhatItTookIsListedOrSaid) {
  // A CD's folder: four slices, its DICOMDIR and a README, none of which is an image.
  const fs::path source = MakeTempDir("cd");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 4;
  options.rows = options.columns = 16;
  options.shuffleInstanceNumbers = false;
  orvanta::fixtures::WriteCtSeries(source, options);
  SODcmFile dicomdir;
  dicomdir.GetDataset()->SetString(0x00041130, "CD1");  // File-set ID
  ASSERT_TRUE(dicomdir.SaveFile((source / "DICOMDIR").c_str()));
  std::ofstream(source / "README") << "Insert the disc and open the viewer.\n";
  std::vector<std::string> files = FolderFiles(source);
  std::sort(files.begin(), files.end());  // DICOMDIR, README, ct_0 ... ct_3

  // Each case passes op, nth and error to storeio::Fail; head and tail bracket the expected finish
  // line, and listed is how many instances the store lists afterwards.
  struct Case {
    const char* name;
    storeio::Op op;
    int nth;
    int error;
    std::string head, tail;  // of the status line; the store's path between them
    int listed;
  };
  // The expected tails are built from strerror so they match whatever wording the platform uses
  // for these errno values.
  const std::string disk = std::strerror(ENOSPC), io = std::strerror(EIO);
  const Case cases[] = {
      // The store's journal fills up at the third slice: two slices taken and listed.
      {"disk full at the third slice", storeio::Op::kWrite, 3, ENOSPC,
       "Import finished! 2/4 not imported, ct_2.dcm: the queue's journal did not take ",
       ": " + disk + ". 2 files are not DICOM images.", 2},
      // The flush before the rows fails: four taken, said not listed, with the store's reason.
      {"flush fails at the commit", storeio::Op::kSync, 1, EIO,
       "Import finished! 4 taken, not all listed: the flush of the saved files before their rows failed: ",
       io + ". 2 files are not DICOM images.", 0},
  };
  // Each case gets a fresh store, so rows left by one failure cannot change the count checked in
  // the next.
  for (const Case& c : cases) {
    TestStore holder(MakeTempDir("store"));
    std::vector<std::string> statuses;
    // The fault is armed only around RunImport and cleared right after, so the later
    // GetPatientRecords and the next case run without it.
    storeio::Fail(c.op, c.nth, c.error, true);
    RunImport(files, holder.store, [&](const std::string& text) { statuses.push_back(text); });
    storeio::ClearFaults();
    ASSERT_FALSE(statuses.empty()) << c.name;
    const std::string& done = statuses.back();
    // rfind with position 0 is true only when done starts with head; only both ends are checked,
    // since the store's temporary path sits between them.
    EXPECT_EQ(done.rfind(c.head, 0), 0u) << c.name << ": " << done;
    // The size check comes first so that the start position given to compare cannot underflow when
    // done is shorter than tail.
    EXPECT_TRUE(done.size() >= c.tail.size() && done.compare(done.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
        << c.name << ": " << done;
    std::vector<PatientRecord> studies;
    ASSERT_TRUE(holder.store->GetPatientRecords(studies, nullptr, true)) << c.name;
    // Instances are summed over every study and series, so a row that lands under some other study
    // is still counted.
    int listed = 0;
    for (const PatientRecord& study : studies)
      for (const SeriesRecord& series : study.series) listed += static_cast<int>(series.instances.size());
    EXPECT_EQ(listed, c.listed) << c.name;
  }
}

TEST(StudyImport, ASeriesNumberSentAsUNKeepsTheSeriesWholeAndEachInstanceOnce) {
  // Slice 1 with its Series Number in VR UN (as a node that did not know the attribute sends
  // it); slice 1 again, as IS, from a second folder.
  const fs::path source = MakeTempDir("un");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 3;
  options.rows = options.columns = 16;
  options.shuffleInstanceNumbers = false;
  const auto series = orvanta::fixtures::WriteCtSeries(source, options);
  // The copy is taken before the bytes are changed, so the second folder holds the same instance
  // with its original IS element.
  const fs::path again = MakeTempDir("again") / "ct_1.dcm";
  fs::copy_file(series.files[1], again);
  std::string bytes;
  {
    std::ifstream in(series.files[1], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // This is the element's 8-byte explicit VR short header: four tag bytes followed by the two VR
  // characters "IS".
  const std::string is("\x20\x00\x11\x00IS", 6);
  const size_t at = bytes.find(is);
  ASSERT_NE(at, std::string::npos);
  // The value length is the two little-endian bytes right after the VR; for example, bytes 0x02
  // 0x00 give 2.
  const uint16_t length = uint8_t(bytes[at + 6]) | uint8_t(bytes[at + 7]) << 8;
  // A UN header is 12 bytes: the same tag, "UN", two zero reserved bytes and a 4-byte
  // little-endian length whose top two bytes are zero. The value bytes after the header are left
  // untouched.
  const std::string un =
      std::string("\x20\x00\x11\x00UN\0\0", 8) + char(length) + char(length >> 8) + std::string(2, '\0');
  bytes.replace(at, 8, un);
  // The altered bytes replace the slice file in place; trunc drops the old contents, since the new
  // file is four bytes longer.
  std::ofstream(series.files[1], std::ios::binary | std::ios::trunc) << bytes;

  TestStore holder(MakeTempDir("store"));
  std::vector<std::string> statuses;
  auto status = [&](const std::string& text) { statuses.push_back(text); };
  RunImport(FolderFiles(source), holder.store, status);
  // The same instance arrives again with IS. It must neither add a fourth instance nor start a
  // second series.
  RunImport({again.string()}, holder.store, status);
  EXPECT_EQ(statuses.back(), "Import finished!");
  std::vector<PatientRecord> studies;
  ASSERT_TRUE(holder.store->GetPatientRecords(studies, nullptr, true));
  ASSERT_EQ(studies.size(), 1u);
  ASSERT_EQ(studies[0].series.size(), 1u);
  EXPECT_EQ(studies[0].series[0].instances.size(), 3u);
  int stored = 0;
  // Counting regular files under the study's folder shows the repeated instance left no second
  // file behind.
  for (const auto& entry : fs::recursive_directory_iterator(studies[0].storePath))
    stored += entry.is_regular_file();
  EXPECT_EQ(stored, 3) << "one file per instance";
}

TEST(StudyImport, TransferProgressNeverDividesByZero) {
  // With a total of 0 the percentage is 0 rather than a division by zero, and the text is still
  // "done/total".
  EXPECT_EQ(MakeTransferProgress(0, 0).percent, 0);
  EXPECT_EQ(MakeTransferProgress(0, 0).text, "0/0");
  // 30 of 120 gives 25 percent.
  EXPECT_EQ(MakeTransferProgress(30, 120).percent, 25);
  EXPECT_EQ(MakeTransferProgress(120, 120).text, "120/120");
  // A done count above the total is capped at 100 percent.
  EXPECT_EQ(MakeTransferProgress(130, 120).percent, 100);
}

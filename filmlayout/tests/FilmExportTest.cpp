/*
 * Tests exporting a film session into one DICOM object, with each film rendered as one frame. The
 * TMPDIR helper and the descriptor counter check that the export's frame file gets no name in the
 * folder and is closed along with the exported object. The Text and Word helpers read single tags,
 * and PixelBytes gives the length of the pixel data. The Progress callback records, in order,
 * every progress report and the final report. A render fault hook lets one test make a chosen film
 * fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FilmTestUtil.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SOFilmBox.h"
#include "SOFilmSession.h"
#include "SOFilmSnapshot.h"
#include "TestSupport.h"

using film_test::Objects;

namespace {

// Records each progress pair in the order it arrives; finished stays {-1, -1} until
// OnExportFinished runs, so a test can tell that no finish was reported.
struct Progress : ISOFilmSessionCallback {
  void OnExportProgress(ISOFilmSession*, SODcmFile*, int done, int total) override {
    reports.push_back({done, total});
  }
  void OnExportFinished(ISOFilmSession*, SODcmFile*, int done, int total) override { finished = {done, total}; }
  std::vector<std::pair<int, int>> reports;
  std::pair<int, int> finished{-1, -1};
};

std::string Text(SODcmFile& file, unsigned long tag) {
  std::string value;
  file.GetDataset()->GetString(tag, value);
  return value;
}

unsigned short Word(SODcmFile& file, unsigned long tag) {
  unsigned short value = 0;
  file.GetDataset()->GetUint16(tag, value);
  return value;
}

// The process's open descriptors.
size_t OpenDescriptors() {
  size_t count = 0;
  // The iterator opens a descriptor of its own while it lists the folder, but it does so on every
  // call, so two counts still compare equally.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// TMPDIR set to a folder of the test's own while it lives.
struct TempFolder {
  // Members are initialised in declaration order before this body runs, so path exists and saved
  // already holds the old TMPDIR when it is replaced here.
  TempFolder() { setenv("TMPDIR", path.c_str(), 1); }
  ~TempFolder() {
    // An empty saved value is restored by unsetting the variable.
    if (saved.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved.c_str(), 1);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Names are sorted so tests can compare them against a literal list in any order.
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::filesystem::path path = orvanta::test::MakeTempDir("film_temp");
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
};

unsigned long PixelBytes(SODcmFile& file) {
  const unsigned char* data = nullptr;
  unsigned long count = 0;
  file.GetDataset()->GetUint8Array(0x7FE00010, data, count);
  return count;
}

}  // namespace

TEST(FilmExport, AllFilmsAreFramesOfOneImage) {
  orvanta::test::EnsureQtApp();
  Objects objects;
  SOFilmSession session;
  session.SetStudyInstanceUID("1.2.3.4");
  session.SetTitle(SOString("张三"));
  session.SetImageLayout(1, 1, true);
  session.AddImage(objects.Add("1.A", 1));
  session.AddImage(objects.Add("1.A", 2));
  Progress progress;
  session.RegisterCallback(&progress);

  SODcmFile file;
  ASSERT_TRUE(session.ExportFilms(&file, true, nullptr));
  // At the default DPI a film is 4200 columns by 5100 rows; two one-byte-per-pixel frames give 2 ×
  // 21,420,000 = 42,840,000 bytes.
  EXPECT_EQ(Word(file, 0x00280010), 5100);
  EXPECT_EQ(Word(file, 0x00280011), 4200);
  EXPECT_EQ(Text(file, 0x00280008), "2");
  EXPECT_EQ(PixelBytes(file), 42840000u);
  // Progress is reported once before the first film and once after each film, so two films give
  // three reports.
  EXPECT_EQ(progress.reports, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(progress.finished, std::make_pair(2, 2));
  EXPECT_EQ(Text(file, 0x00080016), "1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(Text(file, 0x0020000D), "1.2.3.4");
  EXPECT_EQ(Text(file, 0x00100010), "张三");
  EXPECT_EQ(Text(file, 0x00281050), "128");

  // A second export: new series and instance, same study; the current film alone has no
  // Number of Frames.
  SODcmFile current;
  // With false only one film is exported, as the finish report of (1, 1) shows.
  ASSERT_TRUE(session.ExportFilms(&current, false, "caption"));
  EXPECT_FALSE(current.GetDataset()->TagExists(0x00280008));
  EXPECT_EQ(PixelBytes(current), 4200u * 5100u);
  EXPECT_EQ(progress.finished, std::make_pair(1, 1));
  EXPECT_NE(Text(current, 0x0020000E), Text(file, 0x0020000E));
  EXPECT_NE(Text(current, 0x00080018), Text(file, 0x00080018));
  EXPECT_EQ(Text(current, 0x0020000D), "1.2.3.4");

  // Exporting with no target object fails.
  EXPECT_FALSE(session.ExportFilms(nullptr, true, nullptr));
}

TEST(FilmExport, RowsStayOneFilmHighForManyFilms) {
  orvanta::test::EnsureQtApp();
  Objects objects;
  SOFilmSession session;
  // 30 DPI: 420 x 510 pixels a film; 130 films are 66,300 rows, past a 16-bit count.
  ASSERT_TRUE(session.SetDPI(30));
  session.SetImageLayout(1, 1, true);
  for (int i = 1; i <= 130; ++i) session.AddImage(objects.Add("1.A", i));
  SODcmFile file;
  ASSERT_TRUE(session.ExportFilms(&file, true, nullptr));
  // Rows stays one film high however many frames there are: 130 × 420 × 510 = 27,846,000 bytes.
  EXPECT_EQ(Word(file, 0x00280010), 510);
  EXPECT_EQ(Word(file, 0x00280011), 420);
  EXPECT_EQ(Text(file, 0x00280008), "130");
  EXPECT_EQ(PixelBytes(file), 130u * 420u * 510u);
}

// The frames wait in a temporary file until the export is saved: the saved frames are the
// films' own renderings, and no temporary file outlives the exported object.
TEST(FilmExport, SavedFramesAreTheFilmsAndNoTemporaryFileRemains) {
  orvanta::test::EnsureQtApp();
  Objects objects;
  SOFilmSession session;
  ASSERT_TRUE(session.SetDPI(30));
  session.SetImageLayout(1, 2, true);
  for (int i = 1; i <= 5; ++i) session.AddImage(objects.Add("1.A", i));
  // With five images at two per film, the images fill three films, the last holding one image.
  ASSERT_EQ(session.GetFilmBoxCount(), 3);
  const TempFolder temp;
  const std::filesystem::path saved = temp.path / "films.dcm";
  const size_t descriptors = OpenDescriptors();
  {
    SODcmFile file;
    ASSERT_TRUE(session.ExportFilms(&file, true, nullptr));
    EXPECT_TRUE(temp.Names().empty()) << "the frame file has no name";
    ASSERT_TRUE(file.SaveFile(saved.c_str()));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the frame file is closed with the exported object";
  EXPECT_EQ(temp.Names(), std::vector<std::string>{"films.dcm"});

  SODcmFile back;
  ASSERT_TRUE(back.LoadFile(saved.c_str(), true));
  EXPECT_EQ(Text(back, 0x00280008), "3");
  const unsigned char* pixels = nullptr;
  unsigned long count = 0;
  ASSERT_TRUE(back.GetDataset()->GetUint8Array(0x7FE00010, pixels, count));
  // Each frame is 420 × 510 = 214,200 bytes, one byte per pixel.
  const size_t frame = 420u * 510u;
  ASSERT_EQ(count, 3 * frame);
  std::vector<unsigned char> expected(frame);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    auto* box = static_cast<SOFilmBox*>(session.GetFilmBox(k));
    // Re-renders film k at the export's size, so its frame can be compared with the saved one byte
    // for byte.
    ASSERT_TRUE(box->Render(420, 510, expected.data(), static_cast<long long>(frame), nullptr));
    EXPECT_EQ(std::memcmp(pixels + k * frame, expected.data(), frame), 0);
  }
}

// A film that does not render fails the export: no finishing report, no pixel data, no frame
// file; the films before it were reported.
TEST(FilmExport, AFilmThatDoesNotRenderFailsTheExport) {
  orvanta::test::EnsureQtApp();
  TempFolder temp;
  Objects objects;
  SOFilmSession session;
  ASSERT_TRUE(session.SetDPI(30));
  session.SetImageLayout(1, 1, true);
  for (int i = 1; i <= 3; ++i) session.AddImage(objects.Add("1.A", i));
  Progress progress;
  session.RegisterCallback(&progress);
  // The fault hook fails film index 1, the second film, so only the reports before it arrive.
  SOFilmSnapshot::InjectRenderFault([](int film) { return film == 1; });
  SODcmFile file;
  const bool exported = session.ExportFilms(&file, true, nullptr);
  // The hook is cleared right after the export so later tests render normally.
  SOFilmSnapshot::InjectRenderFault({});
  EXPECT_FALSE(exported);
  EXPECT_EQ(progress.reports, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
  EXPECT_EQ(progress.finished, std::make_pair(-1, -1));
  EXPECT_EQ(PixelBytes(file), 0u);
  EXPECT_TRUE(temp.Names().empty());
}

// Frame files that a run cut mid-export left with a name go; nothing else does.
TEST(FilmExport, FrameFilesLeftWithANameAreRemoved) {
  TempFolder temp;
  // Of these three files, only the first is expected to be removed; the folder is kept as well.
  for (const char* name : {"orvanta-film-a1B2c3", "orvanta-films", "other"}) std::ofstream(temp.path / name) << "x";
  std::filesystem::create_directory(temp.path / "orvanta-film-folder");
  SOFilmSnapshot::RemoveLeftovers();
  EXPECT_EQ(temp.Names(), (std::vector<std::string>{"orvanta-film-folder", "orvanta-films", "other"}));
}

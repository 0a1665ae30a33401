// The study/series list: texts, order of rows, collapsing, and the two series predicates.

#include "ISODcmDataCenter.h"
#include "ISODcmObject.h"
#include "SODcmFile.h"
#include "SODcmTags.h"
#include "TessalyTestUtil.h"

using namespace DuiLib;
using namespace tessalytest;
namespace fx = orvanta::fixtures;

namespace {

// A data centre holding the given files.
struct Loaded {
  // Load results are not checked; tests assert on the series they find afterwards.
  explicit Loaded(const std::vector<fs::path>& files) : center(CreateDcmDataCenter()) {
    for (const auto& f : files) {
      SOArray<ISODcmObject*> objects;
      center->LoadFile(f.c_str(), objects);
    }
  }
  ~Loaded() { ReleaseDcmDataCenter(center); }
  // Null when no loaded file belongs to that series.
  ISODcmSeries* Series(const std::string& uid) { return center->FindSeries(uid.c_str()); }
  ISODcmDataCenter* center;
};

// Rewrites one attribute in place: a value sets it and null deletes it. A failed ASSERT returns
// only from this helper, not from the calling test.
void Edit(const fs::path& file, unsigned long tag, const char* value) {
  SODcmFile dcm;
  ASSERT_TRUE(dcm.LoadFile(file.c_str(), true));
  if (value)
    dcm.GetDataset()->SetString(tag, value);
  else
    dcm.GetDataset()->DeleteAttribute(tag);
  ASSERT_TRUE(dcm.SaveFile(file.c_str()));
}

std::wstring TextAt(CControlUI* row, std::initializer_list<int> path) {
  CControlUI* c = row;
  for (int i : path) {
    auto* container = dynamic_cast<CContainerUI*>(c);
    c = container ? container->GetItemAt(i) : nullptr;
  }
  return c ? std::wstring(c->GetText().GetData()) : L"<none>";
}

}  // namespace

// Three date and time styles must read alike on the study row. A dotted date with a colon time,
// plain digits with the fractional seconds dropped, and a missing time give the date alone in the
// last case.
TEST_F(Viewer, StudyDatesAndTimesOfEveryStyleReadAsInTheStudyList) {
  struct {
    const char* date;
    const char* time;
    const wchar_t* text;
  } cases[] = {{"1997.04.24", "14:04:38", L"1997/04/24 14:04:38"},
               {"19970424", "140438.25", L"1997/04/24 14:04:38"},
               {"19970424", nullptr, L"1997/04/24"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const fs::path dir = orvanta::test::MakeTempDir("dates");
    fx::CtSeriesOptions options;
    options.slices = 2;
    options.rows = options.columns = 16;
    const auto series = fx::WriteCtSeries(dir, options);
    for (const auto& f : series.files) {
      Edit(f, dcmtag::StudyDate, c.date);
      Edit(f, dcmtag::StudyTime, c.time);
    }
    LoadDir(dir);
    ASSERT_EQ(List()->GetStudies().size(), 1u);
    // Path {2, 0} is the study row's text group, first label.
    EXPECT_EQ(TextAt(List()->GetStudies()[0]->control, {2, 0}), c.text);
  }
}
// Each case writes a fresh series, may alter some files, and loads only those files. Every case
// must stay an image series whatever IsVolumeSeries says.
TEST(SeriesPredicates, VolumeNeedsFourParallelSlicesAtDistinctPositions) {
  struct Case {
    const char* what;
    int slices;
    double spacing;
    std::function<void(const fx::WrittenSeries&)> change;
    bool volume;
  } cases[] = {
      {"four parallel slices", 4, 1.25, nullptr, true},
      {"three slices", 3, 1.25, nullptr, false},
      {"one position", 4, 0, nullptr, false},
      {"last tilted by 0.01", 4, 1.25,
       [](const fx::WrittenSeries& s) {
         // A tilt of 0.01 is refused while 0.004 is accepted, so the build's tolerance lies
         // between the two.
         Edit(s.files.back(), dcmtag::ImageOrientationPatient, "1\\0\\0\\0\\0.99\\0.01");
       },
       false},
      {"last tilted by 0.004", 4, 1.25,
       [](const fx::WrittenSeries& s) {
         Edit(s.files.back(), dcmtag::ImageOrientationPatient, "1\\0\\0\\0\\0.996\\0.004");
       },
       true},
      {"no orientation", 4, 1.25,
       [](const fx::WrittenSeries& s) {
         // Without orientation in any file, the series already fails the first object's attribute
         // check.
         for (const auto& f : s.files) Edit(f, dcmtag::ImageOrientationPatient, nullptr);
       },
       false},
      // What the 3D viewer's volume build refuses, between the first and the last image.
      {"a slice of another size", 6, 1.25,
       [](const fx::WrittenSeries& s) { Edit(s.files[2], dcmtag::Rows, "8"); }, false},
      {"a sagittal image among axial ones", 6, 1.25,
       [](const fx::WrittenSeries& s) {
         Edit(s.files[3], dcmtag::ImageOrientationPatient, "0\\1\\0\\0\\0\\-1");
       },
       false},
      {"two blocks 300 mm apart", 8, 1.25,
       [](const fx::WrittenSeries& s) {
         // Files 4 to 7 move to z = 405 … 408.75 (400 + 1.25 × k), away from the first four.
         for (int k = 4; k < 8; ++k)
           Edit(s.files[k], dcmtag::ImagePositionPatient,
                ("-32\\-40\\" + std::to_string(400 + 1.25 * k)).c_str());
       },
       false},
  };
  for (const auto& c : cases) {
    fx::CtSeriesOptions options;
    options.slices = c.slices;
    options.rows = options.columns = 16;
    options.sliceSpacing = c.spacing;
    options.shuffleInstanceNumbers = false;
    const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir("vol"), options);
    if (c.change) c.change(written);
    Loaded loaded(written.files);
    ISODcmSeries* series = loaded.Series(written.seriesUid);
    ASSERT_NE(series, nullptr) << c.what;
    EXPECT_EQ(IsVolumeSeries(series), c.volume) << c.what;
    EXPECT_TRUE(IsImageSeries(series)) << c.what;
  }
  // Both predicates reject null before any member call.
  EXPECT_FALSE(IsVolumeSeries(nullptr));
  EXPECT_FALSE(IsImageSeries(nullptr));
  const fs::path sr = fx::WriteBasicTextSr(orvanta::test::MakeTempDir("sr"));
  Loaded report({sr});
  ASSERT_EQ(report.center->GetStudyCount(), 1);
  // The basic text report's only series is rejected through its SR modality.
  EXPECT_FALSE(IsImageSeries(report.center->GetStudyAt(0)->GetSeriesAt(0)));
}

// A series of the first study is added after another study's row. It must still join its own
// study's block, and a second AddSeries must refresh the row rather than add another.
TEST_F(Viewer, RowsKeepTheirStudyTogetherAndRefreshInsteadOfRepeating) {
  const fs::path dir = orvanta::test::MakeTempDir("rows");
  fx::CtSeriesOptions options;
  options.slices = 4;
  options.rows = options.columns = 16;
  options.patientName = "Zhang^San";
  options.shuffleInstanceNumbers = false;
  const auto a = fx::WriteCtSeries(dir / "a", options);
  // b shares a's study; clearing studyUid gives the third series a study of its own.
  options.studyUid = a.studyUid;
  const auto b = fx::WriteCtSeries(dir / "b", options);
  options.studyUid.clear();
  const auto other = fx::WriteCtSeries(dir / "c", options);
  for (const auto& f : b.files)
    Edit(f, dcmtag::SeriesDescription, nullptr);  // no description: Image Type value 3
  // Only a's first file carries this date, and the study row reads its date from its first series'
  // first object.
  Edit(a.files[0], dcmtag::StudyDate, "20240131");
  Edit(a.files[0], dcmtag::StudyTime, "093015");

  // Series a and the other study arrive first; b later, with one file first and all after.
  Loaded loaded({a.files[0], a.files[1], a.files[2], a.files[3], other.files[0], b.files[0]});
  CStudySeriesListUI* list = List();
  list->AddSeries(loaded.Series(a.seriesUid));
  list->AddSeries(loaded.Series(other.seriesUid));
  StudyListItem* study = list->GetStudies()[0];
  // Collapsing before b arrives checks that a new row takes on the study's hidden state.
  list->SetCollapsed(study, true);
  list->AddSeries(loaded.Series(b.seriesUid));
  for (size_t i = 1; i < b.files.size(); ++i) {
    SOArray<ISODcmObject*> objects;
    loaded.center->LoadFile(b.files[i].c_str(), objects);
  }
  list->AddSeries(loaded.Series(b.seriesUid));
  list->AddSeries(nullptr);

  ASSERT_EQ(list->GetStudies().size(), 2u);
  ASSERT_EQ(study->series.size(), 2u);
  // b at index 2 lies between a and the other study's row, not after them.
  EXPECT_EQ(list->GetCount(), 5);  // study, a, b, other study, its series
  EXPECT_EQ(list->GetItemIndex(study->series[1]->control), 2);
  EXPECT_EQ(study->series[1]->seriesUID, b.seriesUid);
  // Path {3, 1} is the count label, which reads 4 after the refill.
  EXPECT_EQ(TextAt(study->series[1]->control, {3, 1}), L"4");
  EXPECT_FALSE(study->series[1]->control->IsVisible());  // added while collapsed
  EXPECT_EQ(TextAt(study->control, {1}), L"+");
  EXPECT_EQ(TextAt(study->control, {2, 0}), L"2024/01/31 09:30:15");
  EXPECT_EQ(TextAt(study->control, {2, 1}), L"Zhang^San");
  std::wstring imageType;
  // The expected description is the third Image Type value, read the same way the list reads it.
  loaded.Series(b.seriesUid)->GetObjectAt(0)->GetAttributeValue(dcmtag::ImageType, imageType, 2);
  EXPECT_FALSE(imageType.empty());
  EXPECT_EQ(TextAt(study->series[1]->control, {2, 0}), imageType);
  list->SetCollapsed(study, false);
  EXPECT_TRUE(study->series[0]->control->IsVisible() && study->series[1]->control->IsVisible());
  EXPECT_EQ(TextAt(study->control, {1}), L"-");

  // Selection without notification, and the first selected row wins.
  EXPECT_EQ(list->GetSelectedSeries(), nullptr);
  list->SelectSeries(loaded.Series(other.seriesUid));
  EXPECT_EQ(list->GetSelectedSeries(), loaded.Series(other.seriesUid));
  // The clear also drops a's registered thumbnail, so its image name is gone from the manager.
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(PM().GetImage(SOWin::FromUtf8(a.seriesUid).c_str()), nullptr);
}

// Each of the four series gets its own study, and the files of all four are loaded up front.
TEST_F(Viewer, ThumbnailsArriveAfterTheirRowsAndNotAfterAClearOrTheWindow) {
  const fs::path dir = orvanta::test::MakeTempDir("thumbs");
  fx::CtSeriesOptions options;
  options.slices = 2;
  options.rows = options.columns = 32;
  std::vector<fx::WrittenSeries> written;
  std::vector<fs::path> files;
  for (const char* name : {"a", "b", "c", "d"}) {
    written.push_back(fx::WriteCtSeries(dir / name, options));
    files.insert(files.end(), written.back().files.begin(), written.back().files.end());
  }
  Loaded loaded(files);
  auto registered = [&](const fx::WrittenSeries& s) {
    return PM().GetImage(SOWin::FromUtf8(s.seriesUid).c_str()) != nullptr;
  };
  CStudySeriesListUI* list = List();

  // The row is there at once; its thumbnail only once the UI thread takes it.
  list->AddSeries(loaded.Series(written[0].seriesUid));
  ASSERT_EQ(list->GetStudies().size(), 1u);
  // The request is counted at once, before any UI pumping.
  EXPECT_EQ(list->PendingThumbnails(), 1);
  EXPECT_FALSE(registered(written[0]));
  // Pumps the UI thread until the delivery has arrived, with a limit of 20000.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return list->PendingThumbnails() == 0; }, 20000));
  EXPECT_TRUE(registered(written[0]));
  CControlUI* thumbnail =
      dynamic_cast<CContainerUI*>(list->GetStudies()[0]->series[0]->control)->GetItemAt(1);
  EXPECT_EQ(std::wstring(thumbnail->GetBkImage()), SOWin::FromUtf8(written[0].seriesUid));
  // The image is already registered, so the refill queues nothing and the count stays at 0.
  list->AddSeries(loaded.Series(written[0].seriesUid));  // a refill asks no second time
  EXPECT_EQ(list->PendingThumbnails(), 0);

  // One asked for before a clear is dropped; one asked for after it arrives. Deliveries keep
  // their order, so once the later one is in, the earlier one has been handled.
  list->AddSeries(loaded.Series(written[1].seriesUid));
  list->RemoveAll();
  // The clear resets the count, and b's delivery, if it still comes, is stale.
  EXPECT_EQ(list->PendingThumbnails(), 0);
  list->AddSeries(loaded.Series(written[2].seriesUid));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return list->PendingThumbnails() == 0; }, 20000));
  EXPECT_TRUE(registered(written[2]));
  EXPECT_FALSE(registered(written[1]));
  // Two rows: c's study and its series.
  EXPECT_EQ(list->GetCount(), 2);

  // The window goes while a thumbnail is on its way: the delivery finds no list.
  list->AddSeries(loaded.Series(written[3].seriesUid));
  // Closing destroys the list while d's thumbnail may still be in flight. The pump lets a queued
  // delivery run and find no list.
  CloseWindow();
  SOWin::PumpEvents(50);
}

// Right-clicks both series rows. Only the four-slice series passes IsVolumeSeries; the two-slice
// one fails its object-count check, so just one menu appears.
TEST_F(Viewer, TheContextMenuOffersThreeDOnlyOnVolumes) {
  const fs::path dir = orvanta::test::MakeTempDir("menu");
  fx::CtSeriesOptions options;
  options.slices = 4;
  options.rows = options.columns = 16;
  const auto volume = fx::WriteCtSeries(dir / "v", options);
  options.slices = 2;
  options.studyUid = volume.studyUid;
  fx::WriteCtSeries(dir / "t", options);
  LoadDir(dir);
  UITest::PopupMenus menus(L"3D");
  for (SeriesListItem* row : List()->GetStudies()[0]->series)
    ASSERT_TRUE(UITest::RightClick(dynamic_cast<CContainerUI*>(row->control)->GetItemAt(0)));
  ASSERT_EQ(menus.Shown().size(), 1u);
  EXPECT_EQ(menus.Shown()[0].entries, std::vector<UITest::MenuEntry>{{L"3D"}});
  ASSERT_EQ(host.commands.size(), 1u);
  EXPECT_EQ(host.commands[0].command, "LOADFILES");
  // The command text has three '|' separators, one fewer than the volume's four slices.
  EXPECT_EQ(std::count(host.commands[0].text.begin(), host.commands[0].text.end(), '|'), 3);
}

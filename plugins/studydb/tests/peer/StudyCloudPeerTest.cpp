// Cloud stations with real objects: a station on loopback answering the transfer key by C-GET
// sub-operations, reached directly and through the window's download button with the station
// the web service reports; and a study sent to another user's station (storescp) found by its
// device code.

#include "CloudManager.h"
#include "ConsultFixture.h"
#include "DicomFixtures.h"
#include "Jorvel.h"
#include "PeerProcess.h"
#include "RemoteNodeRules.h"
#include "SOWinQt.h"
#include "StudyJobs.h"
#include "StudyWindowHarness.h"
#include "TestStore.h"
#include "TestSupport.h"
#include "TransferStation.h"
#include "UITestDriver.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <map>

using namespace DuiLib;
using namespace studytest;
using orvanta::test::MakeTempDir;

namespace {

// How a receive ended, as its done event tells.
enum class Receive { Failed, Succeeded };
// The status a station's storage peer answers for a stored object.
constexpr unsigned kStoreSuccess = 0x0000;

struct ReceiveRecorder : ICloudReceiveEvents {
  std::vector<TransferProgress> progress;
  std::vector<Receive> done;
  void OnDownloadProgress(const TransferProgress& p) override { progress.push_back(p); }
  void OnCloudReceiveDone(bool ok) override { done.push_back(ok ? Receive::Succeeded : Receive::Failed); }
};

std::string StudyOf(const fs::path& file) {
  DcmFileFormat format;
  OFString uid;
  if (format.loadFile(file.c_str()).good())
    format.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
  return uid.c_str();
}

std::vector<fs::path> CtStudy(const fs::path& folder, const std::string& patientId, int slices) {
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = slices;
  ct.rows = ct.columns = 16;
  ct.patientId = patientId;
  return orvanta::fixtures::WriteCtSeries(folder, ct).files;
}

CloudStation StationAt(int port) {
  CloudStation station;
  station.stationKey = "key";
  station.stationID = "123456789";
  station.aeTitle = "CLOUD";
  station.host = "127.0.0.1";
  station.port = uint16_t(port);
  return station;
}

// The study window on a store of its own, with the web service reporting the station at that
// port as the logged-in user's, until the station is known; the receiving service the window
// starts is moved to a free port and stopped afterwards.
struct CloudWindow {
  ConsultFixture service;
  TestStore holder;
  RecordingHost host;
  tabrisk::SOTabriskWnd* window = nullptr;
  bool ready = false;

  CloudWindow(const fs::path& dir, int stationPort) : holder{dir / "store"} {
    UseProgramSkins();
    service.Start();
    Web_SetSettings({service.BaseUrl(), 2000, 5000});
    service.AddUser("doctor", "pw", "13800000002", "Dr. Wang");
    service.Admin("SetNode", {{"aeTitle", "CLOUD"}, {"host", "127.0.0.1"}, {"port", stationPort}});
    WebError error;
    SOSCPManager::Instance().Stop();
    if (!GetJorvel()->Login("doctor", "pw", &error) ||
        !ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage"))
      return;
    window = OpenStudyWindow(holder.store, &host);
    ready = SOWin::PumpUntil(
        [] {
          return !CloudManager::Instance().Busy() && IsUsableStation(CloudManager::Instance().Station());
        },
        10000);
  }
  ~CloudWindow() {
    CloseStudyWindow(window);
    SOSCPManager::Instance().Stop();
    GetJorvel()->Logout();
  }
  CPaintManagerUI& PM() { return *window->GetPaintManager(); }
};

// The last text of the progress box under that title (translated), read as the box hides: the
// box closes itself a moment after the outcome, so its text is caught however late the test
// looks. Empty until then.
class ClosedBoxText : public QObject {
 public:
  explicit ClosedBoxText(const wchar_t* title) : title_(ui_gettext(title)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ClosedBoxText() override { QCoreApplication::instance()->removeEventFilter(this); }
  const std::wstring& Text() const { return text_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = event->type() == QEvent::Hide ? qobject_cast<QWidget*>(object) : nullptr;
    HWND box = widget && widget->isWindow() ? SOWin::HwndOf(widget) : nullptr;
    wchar_t name[32] = {}, title[128] = {};
    if (box && GetClassNameW(box, name, 32) && std::wstring(name) == L"CProgressBoxUI" &&
        GetWindowTextW(box, title, 128) && title_ == title) {
      auto* window =
          dynamic_cast<WindowImplBase*>(reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(box, GWLP_USERDATA)));
      if (CControlUI* label = window ? window->GetPaintManager()->FindControl(L"textText") : nullptr)
        text_ = label->GetText().GetData();
    }
    return false;
  }

 private:
  std::wstring title_;
  std::wstring text_;
};

}  // namespace

TEST(CloudReceivePeer, TheStationsObjectsAreStoredWithProgressAndOneDone) {
  const fs::path dir = MakeTempDir("cloud");
  TransferStation station(CtStudy(dir / "station", "CLOUD01", 10));
  ASSERT_TRUE(station.Listening());
  TestStore holder{dir / "store"};
  ReceiveRecorder events;
  CloudReceiver receiver(holder.store, &events);

  EXPECT_TRUE(receiver.Run(StationAt(station.Port())));
  EXPECT_EQ(station.Keys(), std::vector<std::string>{"TRANSFER"});
  EXPECT_EQ(station.StoreStatuses(), std::vector<unsigned>(10, kStoreSuccess));
  EXPECT_EQ(holder.Studies(), 1);
  EXPECT_EQ(holder.Instances(), 10u);
  ASSERT_FALSE(events.progress.empty());
  EXPECT_EQ(events.progress.back().text, "10/10");
  EXPECT_EQ(events.progress.back().percent, 100);
  EXPECT_EQ(events.done, std::vector<Receive>{Receive::Succeeded});
}

// The station sends each object only as it holds it: a study of many image classes in JPEG 2000
// and an MPEG-4 video is stored whole, each object of its class in its syntax and unchanged. An
// object of a class the receiving service does not take leaves the receive partial: failed, the
// others kept, the progress counting only what came.
TEST(CloudReceivePeer, EveryClassTheStationHoldsIsStoredInItsSyntax) {
  const fs::path source = orvanta::test::PydicomFile("MR_small_jp2klossless.dcm");
  if (source.empty()) GTEST_SKIP() << "pydicom test files not installed";
  const fs::path dir = MakeTempDir("cloud-classes");
  const std::vector<orvanta::fixtures::ClassObject> study = orvanta::fixtures::WriteClassStudy(
      dir / "station", source,
      {UID_CTImageStorage, UID_MRImageStorage, UID_ComputedRadiographyImageStorage,
       UID_DigitalXRayImageStorageForPresentation, UID_DigitalMammographyXRayImageStorageForPresentation,
       UID_UltrasoundImageStorage, UID_XRayAngiographicImageStorage, UID_SecondaryCaptureImageStorage},
      true);
  const std::vector<orvanta::fixtures::ClassObject> stranger =
      orvanta::fixtures::WriteClassStudy(dir / "stranger", source, {"1.2.826.0.1.3680043.9.7433.1.1"}, false);
  for (const bool withStranger : {false, true}) {
    SCOPED_TRACE(withStranger ? "and one of a class not taken" : "every class taken");
    std::vector<fs::path> files;
    for (const auto& object : study) files.push_back(object.file);
    if (withStranger) files.push_back(stranger[0].file);
    TransferStation station(files);
    ASSERT_TRUE(station.Listening());
    TestStore holder{dir / (withStranger ? "store-partial" : "store")};
    ReceiveRecorder events;
    CloudReceiver receiver(holder.store, &events);

    EXPECT_EQ(receiver.Run(StationAt(station.Port())), !withStranger);
    EXPECT_EQ(events.done, std::vector<Receive>{withStranger ? Receive::Failed : Receive::Succeeded});
    ASSERT_FALSE(events.progress.empty());
    const std::string count = std::to_string(study.size()) + "/" + std::to_string(files.size());
    EXPECT_EQ(events.progress.back().text, count);
    std::map<std::string, std::string> stored;
    for (const auto& object : study) {
      std::vector<InstanceRecord> records;
      ASSERT_TRUE(holder.store->GetStudyInstanceRecords({StudyOf(object.file)}, records));
      for (const InstanceRecord& record : records) stored[record.sopInstanceUID] = record.storePath;
    }
    ASSERT_EQ(stored.size(), study.size());
    for (const auto& object : study) {
      SCOPED_TRACE(object.sopClass);
      DcmFileFormat kept, sent;
      ASSERT_TRUE(kept.loadFile(stored[object.sopInstance].c_str()).good());
      ASSERT_TRUE(sent.loadFile(object.file.c_str()).good());
      EXPECT_STREQ(DcmXfer(kept.getDataset()->getOriginalXfer()).getXferID(), object.syntax.c_str());
      DcmElement* keptPixels = nullptr;
      DcmElement* sentPixels = nullptr;
      ASSERT_TRUE(kept.getDataset()->findAndGetElement(DCM_PixelData, keptPixels).good());
      ASSERT_TRUE(sent.getDataset()->findAndGetElement(DCM_PixelData, sentPixels).good());
      EXPECT_EQ(keptPixels->compare(*sentPixels), 0);
    }
  }
}

TEST(CloudReceivePeer, AReceiveThatFailsMidwayStillKeepsWhatArrived) {
  const fs::path dir = MakeTempDir("cloud-cut");
  TransferStation station(CtStudy(dir / "station", "CLOUD03", 60));
  ASSERT_TRUE(station.Listening());
  TestStore holder{dir / "store"};
  struct CancelAfterFive : ReceiveRecorder {
    CloudReceiver* receiver = nullptr;
    void OnDownloadProgress(const TransferProgress& p) override {
      ReceiveRecorder::OnDownloadProgress(p);
      if (progress.size() == 5) receiver->Cancel();
    }
  } events;
  CloudReceiver receiver(holder.store, &events);
  events.receiver = &receiver;

  EXPECT_FALSE(receiver.Run(StationAt(station.Port())));
  EXPECT_EQ(events.done, std::vector<Receive>{Receive::Failed});
  const std::vector<unsigned> statuses = station.StoreStatuses();
  const size_t kept = size_t(std::count(statuses.begin(), statuses.end(), kStoreSuccess));
  EXPECT_GE(kept, 5u);
  // Committed although the receive failed: the study is listed with what arrived.
  EXPECT_EQ(holder.Studies(), 1);
  EXPECT_GE(holder.Instances(), kept);
}

TEST(CloudReceivePeer, TheDownloadButtonBringsTheStationsStudyIntoTheList) {
  const fs::path dir = MakeTempDir("cloud-window");
  TransferStation station(CtStudy(dir / "station", "CLOUD02", 12));
  ASSERT_TRUE(station.Listening());
  CloudWindow cloud(dir, station.Port());
  ASSERT_TRUE(cloud.ready);
  RecordingHost& host = cloud.host;
  CPaintManagerUI& pm = cloud.PM();
  auto* studies = dynamic_cast<CListUI*>(pm.FindControl(L"studyList"));
  EXPECT_EQ(studies->GetCount(), 0);

  // A second click while the first receive runs starts no second one.
  ASSERT_TRUE(UITest::Click(pm, L"downloadBtn"));
  ASSERT_TRUE(UITest::Click(pm, L"downloadBtn"));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return ShownProgressBox(L"Download files") != nullptr; },
                               orvanta::test::kPatienceMs));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return host.Statuses().back() == "Cloud receive finish!"; }, 30000));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return studies->GetCount() == 1; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(cloud.holder.Instances(), 12u);
  const std::vector<std::string> statuses = host.Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Preparing to download..."), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "12/12"), statuses.end());
  EXPECT_EQ(station.Keys(), std::vector<std::string>{"TRANSFER"});
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Cloud receive finish!"), 1);
  // The box closes itself after the outcome.
  EXPECT_TRUE(SOWin::PumpUntil([&] { return ShownProgressBox(L"Download files") == nullptr; }, 15000));
}

// A station that fails one of its objects: the box ends saying the download failed and how many
// of the station's objects came; those that came are listed.
TEST(CloudReceivePeer, APartialDownloadsBoxSaysItFailedWithHowManyCame) {
  const fs::path dir = MakeTempDir("cloud-partial");
  std::vector<fs::path> files = CtStudy(dir / "station", "CLOUD04", 5);
  files.insert(files.begin() + 2, dir / "station" / "unreadable.dcm");
  std::ofstream(files[2]) << "not a DICOM file";
  TransferStation station(files);
  ASSERT_TRUE(station.Listening());
  CloudWindow cloud(dir, station.Port());
  ASSERT_TRUE(cloud.ready);

  ClosedBoxText shown(L"Download files");
  ASSERT_TRUE(UITest::Click(cloud.PM(), L"downloadBtn"));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return !shown.Text().empty(); }, 30000));
  EXPECT_EQ(shown.Text(), std::wstring(ui_gettext(L"Download fail!")) + L" 5/6");
  auto* studies = dynamic_cast<CListUI*>(cloud.PM().FindControl(L"studyList"));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return studies->GetCount() == 1; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(cloud.holder.Instances(), 5u);
}

TEST(CloudSendPeer, CloudSendFromTheStudyMenuReachesTheStationByItsCode) {
  UseProgramSkins();
  const fs::path dir = MakeTempDir("cloud-send");
  // The other party's station is storescp.
  const int stationPort = orvanta::test::FreeLoopbackPort();
  fs::create_directories(dir / "out");
  peer::PeerProcess storescp({"storescp", "-aet", "CLOUD", "-od", (dir / "out").string(), std::to_string(stationPort)},
                             dir / "storescp.log");
  ASSERT_TRUE(storescp.WaitForPort(stationPort));
  ConsultFixture service;
  service.Start();
  Web_SetSettings({service.BaseUrl(), 2000, 5000});
  service.Admin("SetNode", {{"aeTitle", "CLOUD"}, {"host", "127.0.0.1"}, {"port", stationPort}});
  service.AddUser("owner", "pw", "13800000003");
  service.AddUser("sender", "pw", "13800000004");
  WebError error;
  CloudStation owner;
  ASSERT_TRUE(GetJorvel()->Login("owner", "pw", &error));
  ASSERT_TRUE(Web_EnableCloudStation(true, &owner, &error));
  ASSERT_TRUE(GetJorvel()->Login("sender", "pw", &error));
  SOSCPManager::Instance().Stop();
  ASSERT_TRUE(ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage"));

  TestStore holder{dir / "store"};
  AddStudy(holder.store, dir / "src", {"CSEND1", "Cloud^Send", 1, 15});
  RecordingHost host;
  tabrisk::SOTabriskWnd* window = OpenStudyWindow(holder.store, &host);
  CPaintManagerUI& pm = *window->GetPaintManager();
  auto* studies = dynamic_cast<CListUI*>(pm.FindControl(L"studyList"));
  ASSERT_EQ(studies->GetCount(), 1);
  ASSERT_TRUE(UITest::SelectItem(pm, L"studyList", 0));

  const std::wstring code = SOUtil::UTF82WStr(GroupDeviceCode(owner.stationID).c_str());
  UITest::OnModal(L"CloudSendDlg", [&](CWindowWnd* dialog) {
    CPaintManagerUI& dpm = *static_cast<WindowImplBase*>(dialog)->GetPaintManager();
    UITest::SetText(dpm, L"deviceCodeEdit", code.c_str());
    UITest::Click(dpm, L"sendBtn");
  });
  {
    UITest::PopupMenus menu(ui_gettext(L"Cloud Send"));
    ASSERT_TRUE(UITest::RightClickItem(pm, L"studyList", 0));
    EXPECT_EQ(menu.Picked(), 1);
  }
  EXPECT_TRUE(SOWin::PumpUntil([&] { return ShownProgressBox(L"Send files") != nullptr; }, 15000));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return host.Statuses().back() == "Send finish!"; }, 30000));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 15) << storescp.Log();

  CloseStudyWindow(window);
  SOSCPManager::Instance().Stop();
  while (ArchiveConfig::Instance().RemoveCloudDevice(0)) {
  }
  GetJorvel()->Logout();
}

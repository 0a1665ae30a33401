// Retrieves as the program asks them, from an Orthanc server at its defaults holding a study of
// many storage classes in JPEG 2000 and an MPEG-4 video, objects it cannot transcode: the
// download queue asks at the image level by SOP Instance UID, the report's series fetch at the
// series level. Every object comes, of its class, in its syntax, its data set unchanged.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../Recorder.h"
#include "DicomFixtures.h"
#include "OrthancPeer.h"
#include "SODcmFile.h"
#include "SOStoreSCU.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using halvextest::HalvexPtr;
using halvextest::Recorder;

constexpr const char* kOurAE = "ORVANTA";

// What arrived, by SOP Instance UID: its class, its syntax and its data set.
struct Arrivals {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<DcmFileFormat>> files;

  void Keep(SODcmFile* file) {
    DcmFileFormat* format = file->GetFileFormat();
    OFString uid;
    format->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    std::lock_guard<std::mutex> hold(mutex);
    files[uid.c_str()] = std::make_unique<DcmFileFormat>(*format);
  }

  // Each object of the study arrived once, of its class, in its syntax, its data set as sent.
  void ExpectEvery(const std::vector<fx::ClassObject>& study) {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(files.size(), study.size());
    for (const fx::ClassObject& object : study) {
      SCOPED_TRACE(object.sopClass);
      auto it = files.find(object.sopInstance);
      if (it == files.end()) {
        ADD_FAILURE() << "did not arrive";
        continue;
      }
      DcmDataset* got = it->second->getDataset();
      OFString sopClass;
      got->findAndGetOFString(DCM_SOPClassUID, sopClass);
      EXPECT_EQ(sopClass.c_str(), object.sopClass);
      EXPECT_STREQ(DcmXfer(got->getOriginalXfer()).getXferID(), object.syntax.c_str());
      DcmFileFormat sent;
      ASSERT_TRUE(sent.loadFile(object.file.c_str()).good());
      delete sent.getDataset()->remove(DCM_DataSetTrailingPadding);
      delete got->remove(DCM_DataSetTrailingPadding);
      EXPECT_EQ(got->compare(*sent.getDataset()), 0);
    }
  }
};

struct DownloadRecorder : Recorder {
  Arrivals arrivals;
  void OnFile(SODcmFile* file) override { arrivals.Keep(file); }
};

struct SeriesSink : ISTORECallback {
  Arrivals arrivals;
  void OnStoreFile(const DCMDownload*, SODcmFile* file) override { arrivals.Keep(file); }
};

class RetrieveRoads : public testing::Test {
 protected:
  void SetUp() override {
    source_ = orvanta::test::PydicomFile("MR_small_jp2klossless.dcm");
    if (source_.empty()) GTEST_SKIP() << "pydicom test files not installed";
    orthanc_ = std::make_unique<peer::OrthancPeer>(kOurAE, reportPort_);
    ASSERT_TRUE(orthanc_->Ready()) << orthanc_->process->Log();
  }

  // The study with one object of each class and the video, held by the node.
  std::vector<fx::ClassObject> Held(const std::vector<std::string>& classes) {
    std::vector<fx::ClassObject> study =
        fx::WriteClassStudy(orvanta::test::MakeTempDir("classes"), source_, classes, true);
    std::vector<std::string> files;
    for (const fx::ClassObject& object : study) files.push_back(object.file.string());
    SOStoreSCU store;
    std::vector<std::string> sent;
    EXPECT_TRUE(store.InitSCU("127.0.0.1", orthanc_->port, peer::OrthancPeer::kAETitle, kOurAE, nullptr));
    EXPECT_TRUE(store.SendFiles(files, sent, true)) << orthanc_->process->Log();
    EXPECT_EQ(sent, files);
    return study;
  }

  DCMDownload Download(const std::string& key) const {
    DCMDownload download;
    download.key = key;
    download.host = "127.0.0.1";
    download.port = orthanc_->port;
    download.callingAE = kOurAE;
    download.calledAE = peer::OrthancPeer::kAETitle;
    download.extra = std::to_string(reportPort_);
    return download;
  }

  static std::string StudyOf(const fx::ClassObject& object) {
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(object.file.c_str()).good())
      file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    return uid.c_str();
  }

  fs::path source_;
  int reportPort_ = orvanta::test::FreeLoopbackPort();
  std::unique_ptr<peer::OrthancPeer> orthanc_;
};

// The classes the node is to hold: image classes of every kind the receiving service takes, n of them.
std::vector<std::string> ImageClasses(size_t n) {
  const std::vector<std::string> common = {UID_XRayAngiographicImageStorage,
                                           UID_DigitalMammographyXRayImageStorageForPresentation,
                                           UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage,
                                           UID_EnhancedMRImageStorage,
                                           UID_UltrasoundMultiframeImageStorage,
                                           UID_NuclearMedicineImageStorage,
                                           UID_PositronEmissionTomographyImageStorage,
                                           UID_XRayRadiofluoroscopicImageStorage,
                                           UID_CTImageStorage,
                                           UID_MRImageStorage,
                                           UID_DigitalXRayImageStorageForPresentation,
                                           UID_SecondaryCaptureImageStorage};
  std::vector<std::string> out(common.begin(), common.begin() + std::min(n, common.size()));
  for (int i = 0; out.size() < n && i < numberOfDcmImageSOPClassUIDs; ++i) {
    const std::string uid = dcmImageSOPClassUIDs[i];
    if (std::find(out.begin(), out.end(), uid) == out.end() &&
        std::find(dcmLongSCUStorageSOPClassUIDs,
                  dcmLongSCUStorageSOPClassUIDs + numberOfDcmLongSCUStorageSOPClassUIDs,
                  uid) != dcmLongSCUStorageSOPClassUIDs + numberOfDcmLongSCUStorageSOPClassUIDs &&
        uid != UID_VideoPhotographicImageStorage)
      out.push_back(uid);
  }
  return out;
}

}  // namespace

// The download queue, as the consultation download calls it: the node lists the study's
// instances and they are fetched at the image level by SOP Instance UID. Twelve classes and the
// video fit the contexts of one association; twenty-four take more, each asking for its own.
TEST_F(RetrieveRoads, TheDownloadQueueBringsEveryClassInItsSyntax) {
  for (const size_t classes : {size_t(12), size_t(24)}) {
    SCOPED_TRACE(std::to_string(classes) + " classes and a video");
    const std::vector<fx::ClassObject> study = Held(ImageClasses(classes));
    ASSERT_EQ(study.size(), classes + 1);
    DownloadRecorder recorder;
    HalvexPtr halvex(NewHalvex());
    halvex->SetCallback(&recorder);
    DCMDownload download = Download("mixed");
    download.studyUIDs = {StudyOf(study[0])};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(halvex->QueueDownload(download));
    ASSERT_TRUE(recorder.WaitFor("finished mixed", std::chrono::seconds(120)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << orthanc_->process->Log();
    const DCMFinish finish = recorder.Find("finished mixed").at(0).finish;
    EXPECT_EQ(finish.success, 1);
    EXPECT_EQ(finish.total, int(study.size()));
    EXPECT_EQ(recorder.Find("progress mixed").back().progress.done, int(study.size()));
    recorder.arrivals.ExpectEvery(study);
  }
}

// The report's series fetch, as the consultation order calls it: the series at the series level.
TEST_F(RetrieveRoads, TheSeriesFetchBringsEveryClassInItsSyntax) {
  const std::vector<fx::ClassObject> study = Held(ImageClasses(12));
  std::vector<std::string> series;
  for (const fx::ClassObject& object : study) {
    DcmFileFormat file;
    OFString uid;
    ASSERT_TRUE(file.loadFile(object.file.c_str()).good());
    file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, uid);
    if (std::find(series.begin(), series.end(), uid.c_str()) == series.end()) series.push_back(uid.c_str());
  }
  ASSERT_EQ(series.size(), 2u);
  HalvexPtr halvex(NewHalvex());
  SeriesSink sink;
  EXPECT_TRUE(halvex->GetSeriesNow(Download("report"), series, &sink)) << orthanc_->process->Log();
  sink.arrivals.ExpectEvery(study);
}

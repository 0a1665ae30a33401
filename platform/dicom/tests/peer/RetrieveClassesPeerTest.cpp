// A retrieve of a study whose objects are of storage classes beyond the usual image ones, from an
// Orthanc server at its defaults, which sends each object only in the syntax it holds it in when
// it cannot transcode it (JPEG 2000).

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "OrthancPeer.h"
#include "PeerFiles.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SOGetSCU.h"
#include "SOStoreSCU.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOurAE = "ORVANTA";

std::string NewUID() {
  char uid[100];
  return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

// The class and transfer syntax of each object that arrives, by instance.
struct Classes : ISODcmGetSCUCallback {
  std::map<std::string, std::pair<std::string, E_TransferSyntax>> got;
  void OnProgress(void*, const SODcmGetProgress*) override {}
  bool OnFileReceived(SODcmFile* file) override {
    std::string uid, sopClass;
    file->GetDataset()->GetString(0x00080018, uid);
    file->GetDataset()->GetString(0x00080016, sopClass);
    got[uid] = {sopClass, file->GetFileFormat()->getDataset()->getOriginalXfer()};
    return true;
  }
};

}  // namespace

// A study of X-ray angiography, mammography, multi-frame secondary capture and enhanced MR, and one
// of 20 classes (more than one association's contexts hold), each object in JPEG 2000: every
// object comes once, of its class and in its syntax.
TEST(RetrieveClasses, EveryClassTheServiceTakesComesInTheSyntaxTheNodeHolds) {
  const fs::path source = orvanta::test::PydicomFile("MR_small_jp2klossless.dcm");
  if (source.empty()) GTEST_SKIP() << "pydicom test files not installed";
  std::vector<const char*> many(dcmLongSCUStorageSOPClassUIDs, dcmLongSCUStorageSOPClassUIDs + 20);
  const std::vector<std::vector<const char*>> studies = {
      {UID_XRayAngiographicImageStorage, UID_DigitalMammographyXRayImageStorageForPresentation,
       UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, UID_EnhancedMRImageStorage},
      many};
  peer::OrthancPeer orthanc(kOurAE, orvanta::test::FreeLoopbackPort());
  ASSERT_TRUE(orthanc.Ready()) << orthanc.process->Log();
  for (const std::vector<const char*>& classes : studies) {
    SCOPED_TRACE(std::to_string(classes.size()) + " classes");
    const std::string study = NewUID();
    std::vector<std::string> files = peer::MakeInstances(source, orvanta::test::MakeTempDir("classes"),
                                                         int(classes.size()), study, NewUID());
    ASSERT_EQ(files.size(), classes.size());
    std::map<std::string, std::string> classOf;
    for (size_t i = 0; i < files.size(); ++i) {
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(files[i].c_str()).good());
      ASSERT_TRUE(file.getDataset()->putAndInsertString(DCM_SOPClassUID, classes[i]).good());
      ASSERT_TRUE(file.saveFile(files[i].c_str(), EXS_Unknown, EET_ExplicitLength, EGL_recalcGL, EPD_noChange,
                                0, 0, EWM_updateMeta)
                      .good());
      ASSERT_EQ(file.getDataset()->getOriginalXfer(), EXS_JPEG2000LosslessOnly);
      classOf[peer::SopInstanceUID(files[i])] = classes[i];
    }
    SOStoreSCU store;
    ASSERT_TRUE(store.InitSCU("127.0.0.1", orthanc.port, peer::OrthancPeer::kAETitle, kOurAE, nullptr));
    std::vector<std::string> sent;
    ASSERT_TRUE(store.SendFiles(files, sent, true));
    ASSERT_EQ(sent, files);

    SOGetSCU get;
    Classes receiver;
    get.SetCallback(&receiver);
    ASSERT_TRUE(get.Init("127.0.0.1", orthanc.port, peer::OrthancPeer::kAETitle, kOurAE, nullptr));
    SODcmDataset keys;
    keys.SetString(0x00080052, "STUDY");
    keys.SetString(0x0020000D, study);
    std::vector<SODcmReferencedSOP> received;
    EXPECT_TRUE(get.RequestGet(SODcmQRModel_StudyRoot, &keys, received)) << orthanc.process->Log();
    EXPECT_EQ(received.size(), classes.size());
    ASSERT_EQ(receiver.got.size(), classes.size());
    for (const auto& [uid, got] : receiver.got) {
      SCOPED_TRACE(uid);
      EXPECT_EQ(got.first, classOf[uid]);
      EXPECT_EQ(got.second, EXS_JPEG2000LosslessOnly);
    }
  }
}

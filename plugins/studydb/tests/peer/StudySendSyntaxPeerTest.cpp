// The study database's send of a study stored in ten transfer syntaxes, with a multi-frame
// JPEG-lossless XA and a colour JPEG 2000 picture from other producers, to nodes that take less
// than the store holds: Orthanc at its defaults, storescp (uncompressed only) and storescp +xa
// (everything in its own syntax), and a scripted node that refuses one object and aborts on
// another. What arrived is judged by pydicom and GDCM (send_syntaxes.py), not by our own code.

#include "OrthancPeer.h"
#include "PeerProcess.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SOGetSCU.h"
#include "ScriptedNode.h"
#include "StudyJobs.h"
#include "TestStore.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dstorscp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

const char kXa[] = "/usr/share/doc/libgdcm3.0/examples/00191113.dcm";

std::string Script() {
  return (orvanta::test::SourceRoot() / "plugins/studydb/tests/peer/send_syntaxes.py").string();
}

// The study, made once, imported into a store of its own: the paths the study database sends.
struct SyntaxStudy {
  fs::path dir;
  std::unique_ptr<TestStore> store;
  std::vector<std::string> files;  // stored paths
  std::string skip;                // why the study could not be made

  SyntaxStudy() {
    const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
    const fs::path colour = orvanta::test::PydicomFile("GDCMJ2K_TextGBR.dcm");
    if (ct.empty() || colour.empty() || !fs::exists(kXa)) {
      skip = "pydicom's test files or GDCM's example XA are not installed";
      return;
    }
    dir = MakeTempDir("syntaxes");
    const std::string make = "/usr/bin/python3 '" + Script() + "' make '" + dir.string() + "' '" +
                             ct.string() + "' '" + kXa + "' '" + colour.string() + "'";
    if (orvanta::test::RunCommand(make) != 0) {
      skip = "the fixture could not be made: " + make;
      return;
    }
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(dir / "send")) sources.push_back(entry.path().string());
    store = std::make_unique<TestStore>(dir / "store");
    RunImport(sources, store->store, nullptr);
    std::vector<PatientRecord> studies;
    store->store->GetPatientRecords(studies, nullptr, true);
    for (const auto& study : studies)
      for (const auto& series : study.series)
        for (const auto& instance : series.instances) files.push_back(instance.storePath);
  }
};

SyntaxStudy& Study() {
  static SyntaxStudy study;
  return study;
}

struct SendRecorder : ISendEvents {
  std::vector<TransferProgress> progress;
  std::vector<bool> done;
  std::vector<std::string> status;
  void OnSendStart() override {}
  void OnSendProgress(const TransferProgress& p) override { progress.push_back(p); }
  void OnSendDone(bool ok, const std::string& text) override {
    done.push_back(ok);
    status.push_back(text);
  }
};

SendJob JobTo(int port, const char* calledAE) {
  SendJob job;
  job.files = Study().files;
  job.host = "127.0.0.1";
  job.port = static_cast<uint16_t>(port);
  job.calledAE = calledAE;
  return job;
}

// send_syntaxes.py's verdict on what arrived below received (mode "own", "kept", "sent" or
// "fetched"):
// its lines, and whether all were ok.
bool Judge(const char* mode, const fs::path& received, std::string& lines) {
  const fs::path out = MakeTempDir("verdict") / "verdict.txt";
  const std::string command =
      "/usr/bin/python3 '" + Script() + "' check " + mode + " '" + (Study().dir / "store").string() + "' '" +
      (Study().dir / "reference").string() + "' '" + received.string() + "' > '" + out.string() + "'";
  const int status = orvanta::test::RunCommand(command);
  lines = orvanta::test::FileBytes(out);
  return status == 0;
}

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

size_t DicomFilesBelow(const fs::path& dir) {
  size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    n += entry.is_regular_file() && entry.path().extension() != ".log" && entry.path().extension() != ".json";
  return n;
}

// Keeps each object a C-GET brings as folder/<SOP Instance UID>.dcm.
struct Keeper : ISODcmGetSCUCallback {
  fs::path folder;
  void OnProgress(void*, const SODcmGetProgress*) override {}
  bool OnFileReceived(SODcmFile* file) override {
    std::string uid;
    file->GetDataset()->GetString(0x00080018, uid);
    return file->SaveFile((folder / (uid + ".dcm")).c_str());
  }
};

// Fetches every study of the stored files from the node at port into folder; the objects kept.
size_t GetStudies(int port, const fs::path& folder) {
  fs::create_directories(folder);
  std::set<std::string> studies;
  for (const std::string& path : Study().files) {
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good())
      file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    studies.insert(uid.c_str());
  }
  Keeper keeper;
  keeper.folder = folder;
  size_t kept = 0;
  for (const std::string& study : studies) {
    SOGetSCU get;
    get.SetCallback(&keeper);
    if (!get.Init("127.0.0.1", port, peer::OrthancPeer::kAETitle, "Storage", nullptr)) return 0;
    SODcmDataset keys;
    keys.SetString(0x00080052, "STUDY");
    keys.SetString(0x0020000D, study);
    std::vector<SODcmReferencedSOP> received;
    if (get.RequestGet(SODcmQRModel_StudyRoot, &keys, received)) kept += received.size();
  }
  return kept;
}

}  // namespace

// Every object arrives whole at each node: decoded where the node takes it only uncompressed,
// as stored where it takes its syntax (byte for byte in its data set, undefined lengths and
// trailing padding kept, at the nodes that keep what they receive); the send is told complete.
TEST(StudySendSyntaxPeer, EveryObjectReachesNodesThatTakeLessThanTheStoreHolds) {
  if (!Study().skip.empty()) GTEST_SKIP() << Study().skip;
  const size_t total = Study().files.size();
  ASSERT_EQ(total, 12u);

  struct Node {
    const char* name;
    bool ownSyntax;     // every object must arrive in its own syntax
    const char* judge;  // send_syntaxes.py's mode
  };
  for (const Node& node :
       {Node{"orthanc", false, "sent"}, Node{"storescp", false, "kept"}, Node{"storescp+xa", true, "own"}}) {
    SCOPED_TRACE(node.name);
    const fs::path dir = MakeTempDir(node.name);
    std::unique_ptr<peer::OrthancPeer> orthanc;
    std::unique_ptr<peer::PeerProcess> storescp;
    fs::path received;
    int port = 0;
    const char* calledAE = "STORESCP";
    if (std::string(node.name) == "orthanc") {
      // Our AE title is declared, so that the study can be fetched back.
      orthanc = std::make_unique<peer::OrthancPeer>("Storage", FreeLoopbackPort());
      ASSERT_TRUE(orthanc->Ready()) << orthanc->process->Log();
      port = orthanc->port;
      calledAE = peer::OrthancPeer::kAETitle;
      received = orthanc->dir / "storage";
    } else {
      port = FreeLoopbackPort();
      received = dir / "in";
      fs::create_directories(received);
      // +B: each object is written exactly as it came.
      std::vector<std::string> argv{"env", "TCP_NODELAY=1", "storescp",       "-aet", "STORESCP",
                                    "+B",  "-od",           received.string()};
      if (node.ownSyntax) argv.insert(argv.begin() + 5, "+xa");
      argv.push_back(std::to_string(port));
      storescp = std::make_unique<peer::PeerProcess>(argv, dir / "storescp.log");
      ASSERT_TRUE(storescp->WaitForPort(port)) << storescp->Log();
    }

    SendRecorder events;
    StudySender sender(&events);
    sender.RunSend(JobTo(port, calledAE), "Storage", nullptr);
    EXPECT_TRUE(WaitFor([&] { return DicomFilesBelow(received) >= total; }));
    std::string verdict;
    EXPECT_TRUE(Judge(node.judge, received, verdict)) << verdict;
    std::printf("%s:\n%s", node.name, verdict.c_str());
    EXPECT_EQ(events.done, std::vector<bool>{true}) << (events.status.empty() ? "" : events.status[0]);
    ASSERT_FALSE(events.progress.empty());
    EXPECT_EQ(events.progress.back().text, "12/12");
    if (orthanc) {
      // The study comes back whole by C-GET, as a download from the node fetches it.
      const fs::path back = dir / "back";
      EXPECT_EQ(GetStudies(orthanc->port, back), total);
      EXPECT_TRUE(Judge("fetched", back, verdict)) << verdict;
      std::printf("orthanc, fetched back by C-GET:\n%s", verdict.c_str());
    }
  }
}

namespace {

std::string InstanceUID(const std::string& path) {
  DcmFileFormat file;
  OFString uid;
  if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good())
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
  return uid.c_str();
}

}  // namespace

// One object refused and another whose association the node aborts, both in the middle: every
// other object arrives (after the abort on a new association), and the send fails naming the
// first refused file and the node's reason.
TEST(StudySendSyntaxPeer, ARefusedObjectInTheMiddleStopsNothingElseAndIsNamed) {
  if (!Study().skip.empty()) GTEST_SKIP() << Study().skip;
  const std::vector<std::string>& files = Study().files;
  ASSERT_EQ(files.size(), 12u);
  // The node takes the objects only uncompressed, refuses the fifth with "out of resources" and
  // aborts the association when the eighth comes.
  const std::string refused = InstanceUID(files[4]), aborted = InstanceUID(files[7]);
  peer::ScriptedNode::Script script;
  script.command = [&](const std::string& instance) { return instance != aborted; };
  script.status = [&](const std::string& instance) {
    return Uint16(instance == refused ? STATUS_STORE_Refused_OutOfResources : STATUS_Success);
  };
  peer::ScriptedNode node(
      "REFUSER", {UID_CTImageStorage, UID_XRayAngiographicImageStorage, UID_SecondaryCaptureImageStorage},
      {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}, script);
  ASSERT_TRUE(WaitFor([&] { return peer::Listening(node.port); }, 20s));

  SendRecorder events;
  StudySender sender(&events);
  sender.RunSend(JobTo(node.port, "REFUSER"), "Storage", nullptr);

  std::set<std::string> expected;
  for (size_t i = 0; i < files.size(); ++i)
    if (i != 4 && i != 7) expected.insert(InstanceUID(files[i]));
  EXPECT_EQ(node.Stored(), expected);
  EXPECT_EQ(events.done, std::vector<bool>{false});
  ASSERT_EQ(events.status.size(), 1u);
  const std::string& status = events.status[0];
  EXPECT_EQ(status.rfind("Send fail! 10/12 " + fs::path(files[4]).filename().string() + ": ", 0), 0u)
      << status;
  EXPECT_NE(status.find("0xA700"), std::string::npos) << status;
  ASSERT_FALSE(events.progress.empty());
  EXPECT_EQ(events.progress.back().text, "10/12");
}

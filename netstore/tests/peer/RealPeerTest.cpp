/*
 * Runs the store against real peer programs started as child processes: dcmtk's storescp, which
 * stores but has no storage commitment, and Orthanc, which answers commitment on its own
 * association. The tests check printed failure texts, the finish records' counts, what the node
 * ends up holding, and that commitment keeps the store from sending what the node already holds.
 * Files come from generated CT series, and Orthanc's instance count is read over its HTTP
 * interface.
 */
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

#include "../Recorder.h"
#include "DicomFixtures.h"
#include "PeerProgram.h"
#include "TestSupport.h"

namespace {

using halvextest::HalvexPtr;
using halvextest::Recorder;
namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

// Writes a CT series of the given number of 16 by 16 slices.
fx::WrittenSeries Series(const fs::path& folder, int slices) {
  fx::CtSeriesOptions options;
  options.slices = slices;
  options.rows = options.columns = 16;
  return fx::WriteCtSeries(folder, options);
}

// Fills the connection fields shared by download and upload records.
template <typename Item>
Item Connection(const std::string& key, int port, const std::string& calledAE) {
  Item item;
  item.key = key;
  item.host = "127.0.0.1";
  item.port = port;
  item.callingAE = "ORVANTA";
  item.calledAE = calledAE;
  return item;
}

// One file entry per written file, paired by index with its instance UID.
DCMUpload UploadOf(const fx::WrittenSeries& series, const std::string& key, int port,
                   const std::string& calledAE) {
  DCMUpload upload = Connection<DCMUpload>(key, port, calledAE);
  for (size_t i = 0; i < series.files.size(); ++i)
    upload.files.push_back({kCTImageStorage, series.sopUids[i], series.files[i].string()});
  return upload;
}

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  // A bool adds as 0 or 1, so only regular files are counted.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

// storescp stores but knows no storage commitment: every commitment fails.
TEST(StoreScpPeer, CommitmentFailuresGiveTheirTexts) {
  fs::path dir = orvanta::test::MakeTempDir("storescp");
  fs::create_directories(dir / "in");
  int port = orvanta::test::FreeLoopbackPort();
  netpeer::PeerProgram storescp(
      {"storescp", "-od", (dir / "in").string(), "-aet", "STORESCP", std::to_string(port)},
      dir / "storescp.log");
  // Waits until storescp listens, so the first transfer does not find a closed port.
  ASSERT_TRUE(storescp.WaitForPort(port));
  auto series = Series(dir / "files", 5);

  Recorder recorder;
  HalvexPtr halvex(NewHalvex());
  halvex->SetCallback(&recorder);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueUpload(UploadOf(series, "up", port, "STORESCP")));
  ASSERT_TRUE(recorder.WaitFor("up-finished up"));
  // Both commitments fail, but the store between them still sends all 5 files.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "First Commit Failed!Second Commit Failed!");
  DCMFinish finish = recorder.Find("up-finished up").at(0).finish;
  EXPECT_EQ(finish.success, 0);
  // done is 5 of 5 although success is 0, since sent files are counted whatever the second
  // commitment gives.
  EXPECT_EQ(finish.done, 5);
  EXPECT_EQ(finish.total, 5);
  EXPECT_EQ(FilesIn(dir / "in"), 5u);

  DCMDownload download = Connection<DCMDownload>("down", port, "STORESCP");
  download.studyUIDs = {series.studyUid};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueDownload(download));
  ASSERT_TRUE(recorder.WaitFor("finished down"));
  // The download is expected to print this text and finish with zero counts.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "First Commit Failed!");
  finish = recorder.Find("finished down").at(0).finish;
  EXPECT_EQ(finish.success, 0);
  EXPECT_EQ(finish.done, 0);
  EXPECT_EQ(finish.total, 0);

  size_t events = recorder.Texts().size();
  auto more = Series(dir / "more", 3);
  EXPECT_TRUE(halvex->SendNow(UploadOf(more, "now", port, "STORESCP")));
  // SendNow is synchronous: the 3 new files are on disk when it returns, and it raises no events.
  EXPECT_EQ(FilesIn(dir / "in"), 8u);
  EXPECT_EQ(recorder.Texts().size(), events);
}

// Reads Orthanc's statistics over HTTP with curl and returns its instance count, or -1 when the
// field is not found.
int CountInstances(int httpPort) {
  std::string stats =
      netpeer::CommandOutput("curl -s http://127.0.0.1:" + std::to_string(httpPort) + "/statistics");
  std::smatch match;
  if (!std::regex_search(stats, match, std::regex("\"CountInstances\"\\s*:\\s*(\\d+)"))) return -1;
  return std::stoi(match[1]);
}

// An Orthanc at its defaults for what it stores (SOP classes it does not know are refused),
// answering commitment later, on an association of its own to the declared modality.
struct OrthancNode {
  fs::path dir = orvanta::test::MakeTempDir("orthanc");
  int dicomPort = orvanta::test::FreeLoopbackPort();
  int httpPort = orvanta::test::FreeLoopbackPort();
  int reportPort = orvanta::test::FreeLoopbackPort();
  std::unique_ptr<netpeer::PeerProgram> program;

  OrthancNode() {
    {
      // Written in an inner scope, so the file is flushed and closed before Orthanc starts and
      // reads it.
      std::ofstream config(dir / "orthanc.json");
      config << "{\n"
             << "  \"Name\": \"OrvantaTest\",\n"
             << "  \"StorageDirectory\": \"" << (dir / "storage").string() << "\",\n"
             << "  \"IndexDirectory\": \"" << (dir / "index").string() << "\",\n"
             << "  \"DicomAet\": \"ORTHANC\",\n"
             << "  \"DicomPort\": " << dicomPort << ",\n"
             << "  \"HttpPort\": " << httpPort << ",\n"
             << "  \"RemoteAccessAllowed\": false,\n"
             << "  \"AuthenticationEnabled\": false,\n"
             << "  \"DicomCheckCalledAet\": false,\n"
             << "  \"DicomAlwaysAllowStore\": true,\n"
             << "  \"DicomAlwaysAllowFind\": true,\n"
             << "  \"DicomAlwaysAllowGet\": true,\n"
             << "  \"DicomModalities\": { \"orvanta\": [ \"ORVANTA\", \"127.0.0.1\", " << reportPort
             << " ] },\n"
             << "  \"StorageCompression\": false,\n"
             << "  \"SaveJobs\": false,\n"
             << "  \"Plugins\": []\n"
             << "}\n";
    }
    program = std::make_unique<netpeer::PeerProgram>(
        std::vector<std::string>{"Orthanc", (dir / "orthanc.json").string()}, dir / "orthanc.log");
  }
  // Orthanc is ready only once both its DICOM and HTTP ports accept connections.
  bool Ready() { return program->WaitForPort(dicomPort) && program->WaitForPort(httpPort); }
};

TEST(OrthancPeer, UploadWithCommitmentAndReuploadSendsNothing) {
  OrthancNode node;
  ASSERT_TRUE(node.Ready());
  const fs::path& dir = node.dir;
  const int dicomPort = node.dicomPort, httpPort = node.httpPort, reportPort = node.reportPort;
  auto series = Series(dir / "files", 500);

  Recorder recorder;
  HalvexPtr halvex(NewHalvex());
  halvex->SetCallback(&recorder);
  DCMUpload upload = UploadOf(series, "first", dicomPort, "ORTHANC");
  // extra carries the report port as text, matching the modality declared in the configuration.
  upload.extra = std::to_string(reportPort);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueUpload(upload));
  // 500 files get a long timeout.
  ASSERT_TRUE(recorder.WaitFor("up-finished first", std::chrono::seconds(300)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  DCMFinish finish = recorder.Find("up-finished first").at(0).finish;
  EXPECT_EQ(finish.success, 1);
  EXPECT_EQ(finish.done, 500);
  // One progress event per file sent.
  EXPECT_EQ(recorder.Find("up-progress first").size(), 500u);
  EXPECT_EQ(CountInstances(httpPort), 500);

  upload.key = "again";
  ASSERT_TRUE(halvex->QueueUpload(upload));
  // Sent again, the first commitment confirms all 500, so nothing is sent: done is 500 minus 0
  // left, and no progress event comes.
  ASSERT_TRUE(recorder.WaitFor("up-finished again", std::chrono::seconds(120)));
  finish = recorder.Find("up-finished again").at(0).finish;
  EXPECT_EQ(finish.success, 1);
  EXPECT_EQ(finish.done, 500);
  EXPECT_TRUE(recorder.Find("up-progress again").empty());
  EXPECT_EQ(CountInstances(httpPort), 500);

  // A standard node answers the study query that downloads start with by listing nothing; it
  // is then asked by C-FIND, and only what is missing here is fetched.
  DCMDownload download = Connection<DCMDownload>("back", dicomPort, "ORTHANC");
  download.extra = upload.extra;
  download.studyUIDs = {series.studyUid};
  // Marks the first 450 instances as held here, with no path, so only the other 50 are fetched
  // while total stays 500.
  for (int i = 0; i < 450; ++i) download.existing.push_back({kCTImageStorage, series.sopUids[i], ""});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueDownload(download));
  ASSERT_TRUE(recorder.WaitFor("finished back", std::chrono::seconds(120)));
  // The output is only taken to end the capture; it is not checked.
  testing::internal::GetCapturedStdout();
  finish = recorder.Find("finished back").at(0).finish;
  EXPECT_EQ(finish.success, 1);
  EXPECT_EQ(finish.total, 500);
  EXPECT_EQ(recorder.Find("file back").size(), 50u);
}

}  // namespace

// One file of an upload is of a SOP class the node does not take: the others arrive and are
// committed, and the upload is not complete. Asked again, the node's commitment leaves out
// what it holds and only the refused file is sent.
TEST(OrthancPeer, AnUploadTheNodeTookOnlyPartOfIsNotComplete) {
  OrthancNode node;
  ASSERT_TRUE(node.Ready());
  auto series = Series(node.dir / "files", 6);
  DCMUpload upload = UploadOf(series, "part", node.dicomPort, "ORTHANC");
  upload.extra = std::to_string(node.reportPort);
  {
    // The third file becomes an object of a private SOP class.
    const char* privateClass = "1.2.826.0.1.3680043.9.7433.1.1";
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(upload.files[2].path.c_str()).good());
    // Only the data set's SOP class changes; the instance UID stays as in the record.
    file.getDataset()->putAndInsertString(DCM_SOPClassUID, privateClass);
    ASSERT_TRUE(file.saveFile(upload.files[2].path.c_str(), EXS_LittleEndianExplicit).good());
    // The record must name the class now in the file, or the send and the commitment would not
    // match the file.
    upload.files[2].sopClassUID = privateClass;
  }

  Recorder recorder;
  HalvexPtr halvex(NewHalvex());
  halvex->SetCallback(&recorder);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueUpload(upload));
  ASSERT_TRUE(recorder.WaitFor("up-finished part", std::chrono::seconds(120)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Some File Upload Failed!");
  DCMFinish finish = recorder.Find("up-finished part").at(0).finish;
  EXPECT_EQ(finish.success, 0);
  EXPECT_EQ(finish.done, 5);
  EXPECT_EQ(finish.total, 6);
  // The refused file is absent, so the node holds 5.
  EXPECT_EQ(CountInstances(node.httpPort), 5);

  upload.key = "again";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(halvex->QueueUpload(upload));
  ASSERT_TRUE(recorder.WaitFor("up-finished again", std::chrono::seconds(120)));
  testing::internal::GetCapturedStdout();
  finish = recorder.Find("up-finished again").at(0).finish;
  EXPECT_EQ(finish.success, 0);
  EXPECT_EQ(finish.done, 5);
  // Asked again, the first commitment removes the 5 held files, so only the refused one is tried:
  // a single progress event, and done stays 5.
  EXPECT_EQ(recorder.Find("up-progress again").size(), 1u);
}

// C-ECHO and C-STORE against DCMTK's storescp on loopback.

#include "PeerFiles.h"
#include "PeerProcess.h"
#include "SOEchoSCU.h"
#include "SOStoreSCU.h"
#include "ScriptedNode.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/dstorscp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// storescp taking every transfer syntax it knows (+xa), or only the uncompressed ones.
struct StoreSCP {
  fs::path dir = MakeTempDir("storescp");
  fs::path in = MakeInside(dir, "in");  // before storescp starts: it ends at once without it
  int port = FreeLoopbackPort();
  // TCP_NODELAY=1: as built here storescp otherwise waits for a delayed ACK on every object.
  peer::PeerProcess process;
  explicit StoreSCP(bool everySyntax = true)
      : process({"env", "TCP_NODELAY=1", "storescp", "-aet", "STORESCP", everySyntax ? "+xa" : "+x=", "+uf",
                 "-od", in.string(), std::to_string(port)},
                dir / "storescp.log") {}
  static fs::path MakeInside(const fs::path& parent, const char* name) {
    fs::create_directories(parent / name);
    return parent / name;
  }
  bool Ready() { return process.WaitForPort(port); }
};

struct ProgressLog : ISODcmStoreSCUCallback {
  std::vector<std::pair<int, int>> progress;
  std::vector<std::pair<int, int>> finish;
  std::function<void(int)> onEach;
  void OnProgress(void*, int sent, int total) override {
    progress.emplace_back(sent, total);
    if (onEach) onEach(static_cast<int>(progress.size()));
  }
  void OnFinish(int sent, int total) override { finish.emplace_back(sent, total); }
};

// Whether a file's transfer syntax is one of the uncompressed ones.
bool Uncompressed(const fs::path& file) {
  DcmFileFormat format;
  OFString syntax;
  if (format.loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 4096).bad()) return false;
  format.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  return syntax == UID_LittleEndianExplicitTransferSyntax ||
         syntax == UID_LittleEndianImplicitTransferSyntax || syntax == UID_BigEndianExplicitTransferSyntax;
}

TEST(EchoPeer, SucceedsAgainstStoreSCPAndFailsOnClosedPortOrBadSettings) {
  StoreSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process.Log();
  SOEchoSCU echo;
  ASSERT_TRUE(echo.InitSCP("127.0.0.1", scp.port, "STORESCP", "ORVANTA"));
  EXPECT_TRUE(echo.Echo());

  SOEchoSCU closed;
  ASSERT_TRUE(closed.InitSCP("127.0.0.1", FreeLoopbackPort(), "STORESCP", "ORVANTA"));
  EXPECT_FALSE(closed.Echo());

  struct Bad {
    const char* host;
    int port;
    const char* called;
    const char* calling;
  };
  for (const Bad& b : {Bad{"127.0.0.1", 0, "A", "B"}, Bad{"127.0.0.1", 65536, "A", "B"},
                       Bad{"127.0.0.1", -5, "A", "B"}, Bad{"", 104, "A", "B"}, Bad{nullptr, 104, "A", "B"},
                       Bad{"127.0.0.1", 104, "", "B"}, Bad{"127.0.0.1", 104, "A", "ABCDEFGHIJKLMNOPQ"},
                       Bad{"127.0.0.1", 104, "A\\B", "B"}, Bad{"127.0.0.1", 104, "    ", "B"},
                       Bad{"127.0.0.1", 104, "A\nB", "B"}}) {
    SOEchoSCU e;
    EXPECT_FALSE(e.InitSCP(b.host, b.port, b.called, b.calling)) << b.port << " '" << (b.called ? b.called : "") << "'";
    EXPECT_FALSE(e.Echo());
  }
  // A valid peer set earlier is forgotten when a later Init is refused, not half-kept.
  ASSERT_TRUE(echo.InitSCP("127.0.0.1", scp.port, "STORESCP", "ORVANTA"));
  EXPECT_FALSE(echo.InitSCP("127.0.0.1", 70000, "STORESCP", "ORVANTA"));
  EXPECT_FALSE(echo.Echo());
}

TEST(StorePeer, SendsFilesOfSeveralTransferSyntaxesIntactOrDecoded) {
  if (orvanta::test::PydicomTestFiles().empty()) GTEST_SKIP() << "pydicom test files not installed";
  std::vector<std::string> files;
  for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                           "MR_small_jpeg_ls_lossless.dcm", "JPEG2000.dcm", "SC_rgb_jpeg_dcmtk.dcm",
                           "JPGExtended.dcm", "rtplan.dcm"}) {
    fs::path p = orvanta::test::PydicomFile(name);
    if (!p.empty()) files.push_back(p.string());
  }
  ASSERT_GE(files.size(), 6u);
  fs::path scratch = MakeTempDir("bad");
  // A JPEG 2000 object whose icon image is compressed as the image is, as GDCM writes it.
  const std::string iconic = (scratch / "icon_j2k.dcm").string();
  ASSERT_EQ(orvanta::test::RunCommand("gdcmconv --j2k --generate-icon --compress-icon '" + files[0] + "' '" +
                                      iconic + "' && dcmodify -nb -gin '" + iconic + "'"),
            0);
  files.push_back(iconic);
  std::string missing = (scratch / "gone.dcm").string();
  std::string notDicom = (scratch / "text.dcm").string();
  {
    std::ofstream(notDicom) << "not a DICOM file";
  }
  std::vector<std::string> all = files;
  all.insert(all.begin() + 1, missing);
  all.push_back(notDicom);

  // A node that takes every syntax keeps each file as it is; one that takes only uncompressed
  // data gets the compressed ones decoded.
  for (const bool everySyntax : {true, false}) {
    SCOPED_TRACE(everySyntax ? "storescp +xa" : "storescp");
    StoreSCP scp(everySyntax);
    ASSERT_TRUE(scp.Ready()) << scp.process.Log();
    SOStoreSCU store;
    ProgressLog log;
    store.RegisterCallback(&log);
    ASSERT_TRUE(store.InitSCU("127.0.0.1", scp.port, "STORESCP", "ORVANTA", nullptr));
    std::vector<std::string> sent{"stale"};
    EXPECT_TRUE(store.SendFiles(all, sent, true));
    EXPECT_EQ(sent, files);
    // The two files that cannot be read are named with their reasons.
    ASSERT_EQ(store.GetFailures().size(), 2u);
    EXPECT_EQ(store.GetFailures()[0].path, missing);
    EXPECT_EQ(store.GetFailures()[1].path, notDicom);
    EXPECT_NE(store.GetFailures()[0].reason.find("cannot be opened"), std::string::npos);
    EXPECT_NE(
        store.GetError().message.find("2 of " + std::to_string(all.size()) + " objects were not stored"),
        std::string::npos)
        << store.GetError().message;

    const int total = static_cast<int>(all.size());
    ASSERT_EQ(log.progress.size(), all.size());
    for (const auto& [s, t] : log.progress) EXPECT_EQ(t, total);
    EXPECT_EQ(log.progress.back().first, static_cast<int>(files.size()));
    ASSERT_EQ(log.finish.size(), 1u);
    EXPECT_EQ(log.finish[0], std::make_pair(static_cast<int>(files.size()), total));

    std::vector<fs::path> received = peer::FilesBelow(scp.dir / "in");
    ASSERT_EQ(received.size(), files.size()) << scp.process.Log();
    for (const std::string& f : files) {
      bool found = false;
      for (const fs::path& r : received) {
        if (everySyntax)
          found = found || peer::SameContent(f, r);
        else
          found = found || (peer::SopInstanceUID(r) == peer::SopInstanceUID(f) && Uncompressed(r));
      }
      EXPECT_TRUE(found) << f << " did not arrive " << (everySyntax ? "intact" : "uncompressed");
    }
    if (everySyntax) continue;
    // The icon arrived decoded too: native pixels of its size.
    for (const fs::path& r : received) {
      if (peer::SopInstanceUID(r) != peer::SopInstanceUID(iconic)) continue;
      DcmFileFormat format;
      ASSERT_TRUE(format.loadFile(r.c_str()).good());
      DcmItem* icon = nullptr;
      ASSERT_TRUE(format.getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon).good());
      Uint16 rows = 0, columns = 0, bits = 0;
      icon->findAndGetUint16(DCM_Rows, rows);
      icon->findAndGetUint16(DCM_Columns, columns);
      icon->findAndGetUint16(DCM_BitsAllocated, bits);
      DcmElement* pixels = nullptr;
      ASSERT_TRUE(icon->findAndGetElement(DCM_PixelData, pixels).good());
      EXPECT_GT(rows * columns, 0);
      EXPECT_EQ(pixels->getLength(), Uint32(rows * columns * bits / 8));
    }
  }
}

TEST(StorePeer, CancelStopsAfterTheCurrentObjectAndReportsFailure) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  std::vector<std::string> files = peer::MakeInstances(ct, MakeTempDir("cancel"), 200);
  ASSERT_EQ(files.size(), 200u);

  StoreSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process.Log();
  SOStoreSCU store;
  ProgressLog log;
  std::atomic<int> seen{0};
  std::atomic<bool> cancelled{false};
  // The fifth report waits until the other thread has cancelled, so the cancel always
  // lands in the middle of the send.
  log.onEach = [&](int n) {
    seen = n;
    while (n == 5 && !cancelled) std::this_thread::yield();
  };
  store.RegisterCallback(&log);
  ASSERT_TRUE(store.InitSCU("127.0.0.1", scp.port, "STORESCP", "ORVANTA", nullptr));

  std::thread canceller([&] {
    while (seen < 5) std::this_thread::yield();
    store.Cancel();
    cancelled = true;
  });
  std::vector<std::string> sent;
  bool ok = store.SendFiles(files, sent, false);
  canceller.join();
  EXPECT_FALSE(ok);
  EXPECT_GE(sent.size(), 5u);
  EXPECT_LT(sent.size(), files.size());
  // What the node got is exactly what was reported as sent.
  EXPECT_EQ(peer::FilesBelow(scp.dir / "in").size(), sent.size());

  // The client is usable again after a cancel, and a send to a node that is down fails.
  std::vector<std::string> again;
  EXPECT_TRUE(store.SendFiles({files[0]}, again, false));
  EXPECT_EQ(again.size(), 1u);
  ASSERT_TRUE(store.InitSCU("127.0.0.1", FreeLoopbackPort(), "STORESCP", "ORVANTA", nullptr));
  EXPECT_FALSE(store.SendFiles({files[0]}, again, false));
  EXPECT_TRUE(again.empty());
}

// Files sent as stored are checked whole before they go and read as they go: one shortened
// after the list was read, and one shortened while its data set is on its way (larger than the
// socket buffers hold, so most of it is still to be read), each fail with their reason; the node
// stores neither (the second's association is aborted) and the files after them arrive.
TEST(StorePeer, AFileShortenedBeforeOrWhileItIsSentFailsWithItsReasonAndTheRestGoOn) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  std::vector<std::string> files = peer::MakeInstances(ct, MakeTempDir("shortened"), 4);
  ASSERT_EQ(files.size(), 4u);
  {
    // 24 MB of pixel data.
    DcmFileFormat big;
    ASSERT_TRUE(big.loadFile(files[2].c_str()).good());
    DcmDataset* ds = big.getDataset();
    const Uint16 rows = 4096, columns = 3072;
    ds->putAndInsertUint16(DCM_Rows, rows);
    ds->putAndInsertUint16(DCM_Columns, columns);
    const std::vector<Uint16> pixels(size_t(rows) * columns, 1000);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    ASSERT_TRUE(big.saveFile(files[2].c_str(), EXS_LittleEndianExplicit).good());
  }
  // The node halves the third file when its C-STORE comes, before the data set is read.
  const std::string halved = peer::SopInstanceUID(files[2]);
  peer::ScriptedNode::Script script;
  script.command = [&](const std::string& instance) {
    if (instance == halved) fs::resize_file(files[2], fs::file_size(files[2]) / 2);
    return true;
  };
  peer::ScriptedNode node("HALVER", {UID_CTImageStorage}, {UID_LittleEndianExplicitTransferSyntax}, script);
  ASSERT_TRUE(orvanta::test::WaitUntil([&] { return peer::Listening(node.port); }));

  SOStoreSCU store;
  ProgressLog log;
  log.onEach = [&](int n) {
    if (n == 1) fs::resize_file(files[1], fs::file_size(files[1]) - 1000);
  };
  store.RegisterCallback(&log);
  ASSERT_TRUE(store.InitSCU("127.0.0.1", node.port, "HALVER", "ORVANTA", nullptr));
  std::vector<std::string> sent;
  EXPECT_TRUE(store.SendFiles(files, sent, true));
  EXPECT_EQ(sent, (std::vector<std::string>{files[0], files[3]}));
  EXPECT_EQ(node.Stored(),
            (std::set<std::string>{peer::SopInstanceUID(files[0]), peer::SopInstanceUID(files[3])}));
  ASSERT_EQ(store.GetFailures().size(), 2u);
  EXPECT_EQ(store.GetFailures()[0].path, files[1]);
  EXPECT_NE(store.GetFailures()[0].reason.find("ends before its last element"), std::string::npos)
      << store.GetFailures()[0].reason;
  EXPECT_EQ(store.GetFailures()[1].path, files[2]);
  EXPECT_NE(store.GetFailures()[1].reason.find("shortened while it was sent"), std::string::npos)
      << store.GetFailures()[1].reason;
}

}  // namespace

namespace {

TEST(StorePeer, MoreSOPClassesThanOneAssociationHoldsGoOverSeveral) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  // 150 files of 150 storage SOP classes need more than the 128 contexts of one association.
  fs::path dir = MakeTempDir("classes");
  std::vector<std::string> files = peer::MakeInstances(ct, dir, 150);
  ASSERT_EQ(files.size(), 150u);
  for (size_t i = 0; i < files.size(); ++i) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(files[i].c_str()).good());
    const char* sopClass = dcmAllStorageSOPClassUIDs[i];
    file.getDataset()->putAndInsertString(DCM_SOPClassUID, sopClass);
    file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, sopClass);
    ASSERT_TRUE(file.saveFile(files[i].c_str(), EXS_LittleEndianExplicit).good());
  }
  StoreSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process.Log();
  SOStoreSCU store;
  ASSERT_TRUE(store.InitSCU("127.0.0.1", scp.port, "STORESCP", "ORVANTA", nullptr));
  std::vector<std::string> sent;
  EXPECT_TRUE(store.SendFiles(files, sent, false));
  EXPECT_EQ(sent.size(), files.size());
  EXPECT_EQ(peer::FilesBelow(scp.dir / "in").size(), sent.size());
}

}  // namespace

// The print queue against DCMTK's print server (dcmprscp) on loopback.

#include "FilmTestFiles.h"
#include "LargestAllocation.h"
#include "PrintScp.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace fs = std::filesystem;
using namespace filmtest;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// Queues the film and returns its SOP Instance UID (0008,0018), read after AddJob; the tests use
// that UID both as the job's key in Jobs() and as the file's name under the queue folder. A failed
// AddJob counts as a test failure, but the UID is still returned.
std::string Queue(SOPrintQueue& queue, SODcmFile& film) {
  EXPECT_TRUE(queue.AddJob(&film));
  std::string uid;
  film.GetDataset()->GetString(0x00080018, uid);
  return uid;
}

// Reads the execution status stored in the film file. It returns an empty string when the file
// cannot be loaded or holds no status, so a missing file never compares equal to "DONE" or
// "FAILURE".
std::string StoredStatus(const fs::path& file) {
  SODcmFile film;
  std::string status;
  if (film.LoadFile(file.c_str())) film.GetDataset()->GetString(filmfile::kExecutionStatus, status);
  return status;
}

TEST(PrintQueuePeer, AThreeFilmJobPrintsThreeFilmBoxesAndEndsDone) {
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  fs::path folder = MakeTempDir("films");
  SOPrintQueue queue(folder.string());
  StateLog log;
  queue.AddListener(&log);
  auto film = MakeFilm(Printer(scp.port), {.frames = 3, .rows = 240, .columns = 192});
  const std::string uid = Queue(queue, *film);
  queue.WaitIdle();

  // The job's UID must log waiting, printing and done in exactly that order, with no other state
  // between them.
  EXPECT_EQ(log.States(uid), (std::vector<int>{PRINTJOB_WAITING, PRINTJOB_PRINTING, PRINTJOB_DONE}));
  EXPECT_EQ(StoredStatus(folder / uid), "DONE");
  SODcmFile stored;
  ASSERT_TRUE(stored.LoadFile((folder / uid).c_str()));
  std::wstring printer;
  EXPECT_TRUE(stored.GetDataset()->GetString(filmfile::kPrinterName, printer));
  EXPECT_EQ(printer, L"胶片机");
  EXPECT_EQ(queue.Jobs().at(0).filmCount, 3);

  // Every frame reached the printer unchanged, one hardcopy image each.
  std::vector<fs::path> images = scp.Stored("HG_");
  // Three frames must give three stored hardcopy images, one per film box.
  ASSERT_EQ(images.size(), 3u) << scp.process->Log();
  std::set<int> frames;
  for (const fs::path& f : images) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(f.c_str()).good());
    const Uint8* data = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, data, &count).good());
    // Each image must hold 240 × 192 one-byte pixels, 46080 bytes, so no frame was scaled or
    // cropped on the way.
    ASSERT_EQ(count, 240u * 192u);
    // Two sample pixels tell the frames apart: offset 100*192+50 = 19250 and the last pixel at
    // 239*192+191 = 46079. The set must end with frames 0, 1 and 2, so each frame arrived.
    for (int frame = 0; frame < 3; ++frame)
      if (data[100 * 192 + 50] == FramePixel(frame, 100, 50) && data[239 * 192 + 191] == FramePixel(frame, 239, 191))
        frames.insert(frame);
  }
  EXPECT_EQ(frames, (std::set<int>{0, 1, 2}));
  queue.RemoveListener(&log);
}

// A film file's frames stay on disk while it prints, each read as its film box is sent: no block
// the print asks for comes near the size of its pixel data (loaded whole, a few films of a large
// format held gigabytes).
TEST(PrintQueuePeer, AFilmFilePrintsFrameByFrameWithoutLoadingItsPixelData) {
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  fs::path folder = MakeTempDir("films");
  SOPrintQueue queue(folder.string());
  // Waiting before the watch starts keeps the queue's own opening work out of the measurement.
  queue.WaitIdle();
  constexpr int kFrames = 8, kRows = 1024, kColumns = 1024;
  // 8 frames of 1024 × 1024 one-byte pixels give 8388608 bytes of pixel data.
  constexpr size_t kPixelBytes = size_t(kFrames) * kRows * kColumns;
  auto film = MakeFilm(Printer(scp.port), {.frames = kFrames, .rows = kRows, .columns = kColumns});
  size_t largest = 0;
  {
    LargestAllocation watch;
    Queue(queue, *film);
    queue.WaitIdle();
    largest = watch.Bytes();
  }
  ASSERT_EQ(queue.Jobs().size(), 1u);
  EXPECT_EQ(queue.Jobs()[0].state, PRINTJOB_DONE) << queue.Jobs()[0].error.message;
  EXPECT_EQ(scp.Stored("HG_").size(), size_t(kFrames)) << scp.process->Log();
  // The largest single block must stay under half of that, 4194304 bytes, so loading all frames at
  // once fails the test.
  EXPECT_LT(largest, kPixelBytes / 2)
      << "the print asked for a block of " << largest << " bytes, its frames are " << kPixelBytes;
}

TEST(PrintQueuePeer, RefusalsAndUnprintableFilesEndFailedAndSayFailure) {
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  fs::path folder = MakeTempDir("films");
  SOPrintQueue queue(folder.string());

  PrinterRecord a4 = Printer(scp.port);
  a4.filmSize = 11;  // this printer has no A4: the film box is refused (0x0106)
  PrinterRecord colour = Printer(scp.port);
  colour.filmFormat = 1;  // a grey-only printer refuses colour print management
  // Each job keeps why it failed.
  struct Case {
    const char* name;
    std::unique_ptr<SODcmFile> film;
    const char* code;
    const char* says;
  } cases[] = {
      {"closed port", MakeFilm(Printer(FreeLoopbackPort())), SODcmNetError::kCannotConnect, "cannot connect"},
      {"A4", MakeFilm(a4), SODcmNetError::kStatus, "N-CREATE with status 0x0106"},
      {"colour", MakeFilm(colour), SODcmNetError::kNoContext, "takes none of the SOP classes"},
      {"no pixels", MakeFilm(Printer(scp.port), {.pixels = false}), kPrintJobUnreadable, "print queue: "},
      {"frames beyond the pixel data", MakeFilm(Printer(scp.port), {.frames = 1, .declaredFrames = 4}),
       kPrintJobUnreadable, "print queue: "},
  };
  // All five jobs are queued before a single wait. Each outcome is then found by its UID rather
  // than by position, since Jobs() lists the newest first.
  std::vector<std::string> uids;
  for (Case& c : cases) uids.push_back(Queue(queue, *c.film));
  queue.WaitIdle();
  const std::vector<PrintJob> jobs = queue.Jobs();
  for (size_t i = 0; i < uids.size(); ++i) {
    const PrintJob* job = Find(jobs, uids[i]);
    ASSERT_TRUE(job) << cases[i].name;
    EXPECT_EQ(job->state, PRINTJOB_FAILED) << cases[i].name;
    EXPECT_EQ(job->error.code, cases[i].code) << cases[i].name << ": " << job->error.message;
    EXPECT_NE(job->error.message.find(cases[i].says), std::string::npos)
        << cases[i].name << ": " << job->error.message;
    // Besides the in-memory state, each failed job's file must carry the status FAILURE.
    EXPECT_EQ(StoredStatus(folder / uids[i]), "FAILURE") << cases[i].name;
  }
  // No case got as far as sending an image, so the server stored nothing.
  EXPECT_TRUE(scp.Stored("HG_").empty()) << scp.process->Log();
}

TEST(PrintQueuePeer, AFilmLeftWithoutStatusIsPausedAfterARestartAndPrintsWhenStarted) {
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  fs::path folder = MakeTempDir("films");
  std::string uid;
  {
    auto film = MakeFilm(Printer(scp.port), {.frames = 2});
    // The UID is set and used as the file name, so opening the queue over the folder finds this
    // film like one the queue saved itself. No execution status is written.
    uid = SOUtil::GenerateUID();
    film->GetDataset()->SetString(0x00080018, uid);
    ASSERT_TRUE(film->SaveFile((folder / uid).c_str(), false));
  }
  SOPrintQueue queue(folder.string());
  queue.WaitIdle();
  ASSERT_EQ(queue.Jobs().size(), 1u);
  // Without a stored status, the film loads as a paused job counting its two frames instead of
  // printing on its own.
  EXPECT_EQ(queue.Jobs()[0].state, PRINTJOB_PAUSED);
  EXPECT_EQ(queue.Jobs()[0].filmCount, 2);

  // Restart prints the paused job. Each run stores two images, so the server holds two after the
  // first run and four after the second.
  ASSERT_TRUE(queue.Restart(uid));
  queue.WaitIdle();
  EXPECT_EQ(queue.Jobs()[0].state, PRINTJOB_DONE);
  EXPECT_EQ(scp.Stored("HG_").size(), 2u);
  // Printed again: the stored status is written over.
  ASSERT_TRUE(queue.Restart(uid));
  queue.WaitIdle();
  EXPECT_EQ(queue.Jobs()[0].state, PRINTJOB_DONE);
  EXPECT_EQ(scp.Stored("HG_").size(), 4u);
}

// A printer that takes the connection and never answers keeps a job printing for as long as
// the association set-up limit, so the test can act on a printing and a waiting job.
TEST(PrintQueuePeer, APrintingJobCannotBeRestartedOrRemovedButAWaitingOneCanBeRemoved) {
  // Short association limits let the job sent to the silent listener fail within the test's run.
  peer::ScopedLimits limits({.connect = 2, .acse = 3, .dimse = 3, .pdu = 3, .call = 5});
  int silent = 0;
  // Listens on loopback and writes its port to silent; nothing there answers, so a job sent to it
  // stays printing until the limits run out.
  const int listener = orvanta::test::ListenOnLoopback(&silent, 8);
  ASSERT_GE(listener, 0);

  fs::path folder = MakeTempDir("films");
  SOPrintQueue queue(folder.string());
  StateLog log;
  queue.AddListener(&log);
  auto first = MakeFilm(Printer(silent));
  auto second = MakeFilm(Printer(silent));
  const std::string printing = Queue(queue, *first);
  const std::string waiting = Queue(queue, *second);
  // Wait until the first job is printing; the second then waits behind it.
  ASSERT_TRUE(log.WaitFor([&](const std::vector<PrintJob>& jobs) {
    const PrintJob* job = Find(jobs, printing);
    return job && job->state == PRINTJOB_PRINTING;
  }));
  EXPECT_EQ(queue.Jobs().front().uid, waiting);  // newest first

  // Restart refuses both the printing and the waiting job, and Remove refuses the printing job and
  // keeps its file. Remove does take the waiting job, together with its file.
  EXPECT_FALSE(queue.Restart(printing));
  EXPECT_FALSE(queue.Restart(waiting));
  EXPECT_FALSE(queue.Remove(printing));
  EXPECT_TRUE(fs::exists(folder / printing));
  EXPECT_TRUE(queue.Remove(waiting));
  EXPECT_FALSE(fs::exists(folder / waiting));

  queue.WaitIdle();
  // Only the printing job remains, and it ends failed once the limits end the silent association.
  ASSERT_EQ(queue.Jobs().size(), 1u);
  EXPECT_EQ(queue.Jobs()[0].state, PRINTJOB_FAILED);
  // The removed job never logged more than waiting.
  EXPECT_TRUE(log.States(waiting) == std::vector<int>{PRINTJOB_WAITING});  // never printed
  queue.RemoveListener(&log);
  ::close(listener);
}

}  // namespace

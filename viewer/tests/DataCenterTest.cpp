/*
 * Tests the DICOM data centre on CT fixture series written to temporary folders. Files are loaded
 * both synchronously and as queued requests on a loader thread. The tests check the events a
 * callback receives, the study, series and object tree they build, ordering by instance number,
 * clearing, teardown and unregistering. A Recorder callback copies each event under its own mutex
 * and can park the loader thread inside the Nth per-file event until the test releases it, so a
 * test can act at a known point mid-load. The DataCenter holder releases the data centre when the
 * test's scope ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "DicomFixtures.h"
#include "ISODcmDataCenter.h"
#include "TestSupport.h"
#include "ViewerTestUtil.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

// A copy of one load event taken inside the callback, with the object array moved into a vector
// and the id of the delivering thread, so tests can inspect it after the loader has moved on.
struct Event {
  bool finish;
  int id, total, done;
  std::string path;
  uint64_t stamp;
  std::vector<ISODcmObject*> objects;
  std::thread::id thread;
};

// Records every event; can hold the loader thread after a given per-file event.
class Recorder : public ISODcmDataCenterCallback {
 public:
  // Per-file and finish events share Record; only the flag tells them apart later.
  void OnFileLoadedEvent(const SODcmLoadEvent* e) override { Record(false, e); }
  void OnLoadFinishedEvent(const SODcmLoadEvent* e) override { Record(true, e); }
  // The thread is kept so a test can check that the clear notice arrives on the thread that called
  // Clear.
  void OnClearedEvent() override {
    std::lock_guard lock(mutex_);
    clearedOn.push_back(std::this_thread::get_id());
  }

  // Blocks until `count` finish events arrived.
  std::vector<Event> WaitFinished(int count) {
    std::unique_lock lock(mutex_);
    // The 30-second bound turns a missing event into failed assertions instead of a hang; on
    // timeout the returned copy just holds fewer events than expected.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_ >= count; });
    return events;
  }
  // holdAfter_ is read by the loader thread in Record without the lock, so tests set it before
  // starting any load.
  void HoldAfter(int fileEvents) { holdAfter_ = fileEvents; }
  // Returns once the loader thread is parked inside Record, or after 30 seconds.
  void WaitHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  // released_ stays true, so no later hold would block; fileEvents_ only grows, so it matches
  // holdAfter_ only once anyway.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<Event> events;
  std::vector<std::thread::id> clearedOn;

 private:
  // Runs on whichever thread delivers the event, and copies under the lock because the test thread
  // reads `events` after waiting on the same mutex.
  void Record(bool finish, const SODcmLoadEvent* e) {
    std::unique_lock lock(mutex_);
    Event copy{
        finish, e->id, e->total, e->done, e->path ? e->path : "", e->stamp, {}, std::this_thread::get_id()};
    for (int i = 0; i < e->objects.GetLength(); ++i) copy.objects.push_back(e->objects[i]);
    events.push_back(copy);
    if (finish) ++finished_;
    // Only per-file events count toward the hold; with the default -1 the count, which starts at 0
    // and only grows, never matches. With HoldAfter(3) the loader parks inside the third per-file
    // event.
    if (!finish && ++fileEvents_ == holdAfter_) {
      held_ = true;
      changed_.notify_all();
      // The wait gives up the mutex, so the test thread can run WaitHeld, Clear or Release while
      // the loader thread stays stuck in this callback.
      changed_.wait(lock, [&] { return released_; });
    }
    // Wakes WaitFinished after every event, not only finish events.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int finished_ = 0;
  int fileEvents_ = 0;
  int holdAfter_ = -1;
  bool held_ = false;
  bool released_ = false;
};

// Keeps the order of `files`, which the per-file events are checked against.
SOArray<SOString> Paths(const std::vector<fs::path>& files) {
  SOArray<SOString> paths;
  for (const auto& f : files) paths.Add(SOString(f.string()));
  return paths;
}

std::vector<Event> FileEvents(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const auto& e : events)
    if (!e.finish) out.push_back(e);
  return out;
}

// Lets tests call the interface through `dc->` and releases it at scope end, after the test body.
struct DataCenter {
  ISODcmDataCenter* dc = CreateDcmDataCenter();
  ~DataCenter() { ReleaseDcmDataCenter(dc); }
  ISODcmDataCenter* operator->() { return dc; }
};

}  // namespace

TEST(DataCenter, LoadsFilesOnLoaderThreadWithPerFileAndFinishEvents) {
  fs::path dir = orvanta::test::MakeTempDir("dc");
  fx::CtSeriesOptions options;
  options.slices = 10;
  options.rows = options.columns = 32;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);
  std::vector<fs::path> files = series.files;
  // Eleven paths, with the failing one at index 4; it still gets a per-file event, only with no
  // objects.
  files.insert(files.begin() + 4, dir / "missing.dcm");  // a failing file in the middle

  Recorder recorder;
  DataCenter dc;
  dc->RegisterCallback(&recorder);
  // The same callback registered twice; the count of 12 events below shows it is called once per
  // event.
  dc->RegisterCallback(&recorder);
  int id = dc->LoadFilesAsync(Paths(files));
  // The first request of a fresh data centre gets id 1, and its first event carries stamp 1.
  ASSERT_EQ(id, 1);
  std::vector<Event> events = recorder.WaitFinished(1);
  EXPECT_EQ(events.front().stamp, 1u);

  // Eleven per-file events plus one finish event.
  ASSERT_EQ(events.size(), 12u);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(events[i].finish);
    // done counts every file handled, the failing one included: the event for index 4 reports done
    // 5 of 11.
    EXPECT_EQ(events[i].done, i + 1);
    EXPECT_EQ(events[i].total, 11);
    EXPECT_EQ(events[i].path, files[i].string());
    EXPECT_EQ(events[i].objects.size(), i == 4 ? 0u : 1u);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
  }
  const Event& finish = events.back();
  EXPECT_TRUE(finish.finish);
  EXPECT_EQ(finish.done, 0);
  EXPECT_EQ(finish.total, 11);
  EXPECT_TRUE(finish.path.empty());
  // The finish event carries only the ten objects that loaded, in file order, with a done of 0 and
  // no path.
  ASSERT_EQ(finish.objects.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(finish.objects[i]->GetSopInstanceUID(), series.sopUids[i]);

  ASSERT_EQ(dc->GetStudyCount(), 1);
  ISODcmSeries* loaded = dc->FindSeries(series.seriesUid.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetStudy(), dc->GetStudyAt(0));
  ASSERT_EQ(loaded->GetObjectCount(), 10);
  // The series holds its objects sorted by instance number, 1 to 10.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(loaded->GetObjectAt(i)->GetInstanceNumber(), i + 1);
  EXPECT_EQ(dc->FindObject(series.sopUids[3].c_str())->GetSeries(), loaded);
  EXPECT_EQ(dc->FindStudy(series.studyUid.c_str()), dc->GetStudyAt(0));
}

TEST(DataCenter, EmptyFolderGivesOneFinishEventAndNullArgumentsPostNothing) {
  Recorder recorder;
  DataCenter dc;
  dc->RegisterCallback(&recorder);
  // Null arguments, an empty list and a folder that does not exist give 0 and post no event; the
  // Recorder sees only the finish event of the empty folder's request.
  EXPECT_EQ(dc->LoadFileAsync(nullptr), 0);
  EXPECT_EQ(dc->LoadFolderAsync(nullptr), 0);
  EXPECT_EQ(dc->LoadFilesAsync({}), 0);
  EXPECT_EQ(dc->LoadFolderAsync("/no/such/folder"), 0);
  EXPECT_GT(dc->LoadFolderAsync(orvanta::test::MakeTempDir("empty").c_str()), 0);
  std::vector<Event> events = recorder.WaitFinished(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].finish);
  EXPECT_EQ(events[0].total, 0);
}

TEST(DataCenter, DuplicateSopInstanceIsKeptOnceAndReportedAgain) {
  fs::path dir = orvanta::test::MakeTempDir("dup");
  fx::CtSeriesOptions options;
  options.slices = 2;
  options.rows = options.columns = 16;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);
  fs::path copy = dir / "copy.dcm";
  fs::copy_file(series.files[0], copy);

  DataCenter dc;
  SOArray<ISODcmObject*> first, second;
  ASSERT_TRUE(dc->LoadFile(series.files[0].c_str(), first));
  // Loading a copy of a file with the same SOP instance gives back the object already held, so the
  // series keeps one object and that object keeps the first file's path.
  ASSERT_TRUE(dc->LoadFile(copy.c_str(), second));
  ASSERT_EQ(first.GetLength(), 1);
  ASSERT_EQ(second.GetLength(), 1);
  EXPECT_EQ(first[0], second[0]);
  EXPECT_EQ(dc->FindSeries(series.seriesUid.c_str())->GetObjectCount(), 1);
  EXPECT_STREQ(first[0]->GetFilePath(), series.files[0].c_str());
}

TEST(DataCenter, InstanceNumberOrderAndFailures) {
  fs::path dir = orvanta::test::MakeTempDir("order");
  fx::CtSeriesOptions options;
  options.slices = 5;
  options.rows = options.columns = 16;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);
  // Numbers 3, 1, 2, then two 5s: A before B gives B, A (the newer of equal numbers first).
  const int numbers[5] = {3, 1, 2, 5, 5};
  // Each file is given a new UID and the instance number from the table.
  for (int i = 0; i < 5; ++i) viewer_test::Renumber(series.files[i], fx::NewUid(), numbers[i]);

  DataCenter dc;
  std::vector<ISODcmObject*> loaded;
  for (const auto& file : series.files) {
    SOArray<ISODcmObject*> objects;
    ASSERT_TRUE(dc->LoadFile(file.c_str(), objects));
    loaded.push_back(objects[0]);
  }
  ISODcmSeries* s = dc->FindSeries(series.seriesUid.c_str());
  ASSERT_EQ(s->GetObjectCount(), 5);
  // Sorted order: loaded[1] (1), loaded[2] (2), loaded[0] (3), then loaded[4] and loaded[3], the
  // two 5s.
  EXPECT_EQ(s->GetObjectAt(0), loaded[1]);
  EXPECT_EQ(s->GetObjectAt(1), loaded[2]);
  EXPECT_EQ(s->GetObjectAt(2), loaded[0]);
  EXPECT_EQ(s->GetObjectAt(3), loaded[4]);
  EXPECT_EQ(s->GetObjectAt(4), loaded[3]);
  // Indices past the end or below zero give null instead of failing.
  EXPECT_EQ(s->GetObjectAt(5), nullptr);
  EXPECT_EQ(s->GetObjectAt(-1), nullptr);

  SOArray<ISODcmObject*> objects;
  EXPECT_FALSE(dc->LoadFile(nullptr, objects));
  EXPECT_FALSE(dc->LoadFile((dir / "nothing").c_str(), objects));
  EXPECT_FALSE(dc->LoadFile(fx::WriteHostileFile(dir, fx::Hostile::MissingUids).c_str(), objects));
  // Each failing load returns false and adds nothing to the array it was given.
  EXPECT_EQ(objects.GetLength(), 0);
  // Lookups are exact: a prefix or another case finds nothing.
  std::string prefix = series.seriesUid.substr(0, series.seriesUid.size() - 1);
  EXPECT_EQ(dc->FindSeries(prefix.c_str()), nullptr);
  EXPECT_EQ(dc->FindSeries(nullptr), nullptr);

  // Removing another study's series deletes nothing.
  ISODcmStudy* study = dc->GetStudyAt(0);
  // A null series is refused with false.
  EXPECT_FALSE(study->RemoveSeries(nullptr));
  fs::path other = orvanta::test::MakeTempDir("other");
  fx::CtSeriesOptions single;
  single.slices = 1;
  single.rows = single.columns = 8;
  fx::WrittenSeries otherSeries = fx::WriteCtSeries(other, single);
  // `objects` is reused; its contents are not checked after this.
  ASSERT_TRUE(dc->LoadFile(otherSeries.files[0].c_str(), objects));
  ISODcmSeries* foreign = dc->FindSeries(otherSeries.seriesUid.c_str());
  EXPECT_TRUE(study->RemoveSeries(foreign));
  EXPECT_EQ(dc->FindSeries(otherSeries.seriesUid.c_str()), foreign);
  // Removing the study's own series leaves the study with no series.
  EXPECT_TRUE(study->RemoveSeries(s));
  EXPECT_EQ(study->GetSeriesCount(), 0);
}

TEST(DataCenter, ClearDuringLoadStopsFurtherFileEvents) {
  fs::path dir = orvanta::test::MakeTempDir("clear");
  fx::CtSeriesOptions options;
  options.slices = 10;
  options.rows = options.columns = 16;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);

  Recorder recorder;
  // The loader will park inside the third per-file event of the first request, while the second
  // request waits in the queue.
  recorder.HoldAfter(3);
  DataCenter dc;
  dc->RegisterCallback(&recorder);
  int first = dc->LoadFilesAsync(Paths(series.files));
  int queued = dc->LoadFilesAsync(Paths(series.files));
  recorder.WaitHeld();
  // Clear returns even though the loader thread is parked inside a callback, and it is reported on
  // the calling thread.
  dc->Clear();
  recorder.Release();
  std::vector<Event> events = recorder.WaitFinished(2);

  // After Clear no further per-file events arrive. Each request still ends with its own finish
  // event, both with no objects, in request order.
  EXPECT_EQ(FileEvents(events).size(), 3u);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[3].finish);
  EXPECT_EQ(events[3].id, first);
  EXPECT_TRUE(events[3].objects.empty());
  EXPECT_TRUE(events[4].finish);
  EXPECT_EQ(events[4].id, queued);
  EXPECT_TRUE(events[4].objects.empty());
  ASSERT_EQ(recorder.clearedOn.size(), 1u);
  EXPECT_EQ(recorder.clearedOn[0], std::this_thread::get_id());
  EXPECT_EQ(dc->GetStudyCount(), 0);
}

TEST(DataCenter, StampsAndSynchronousFolderLoad) {
  fs::path dir = orvanta::test::MakeTempDir("folder");
  fx::CtSeriesOptions options;
  options.slices = 3;
  options.rows = options.columns = 8;
  fx::WriteCtSeries(dir, options);
  DataCenter dc;
  // Stamps start at 1 and go up by one per call.
  EXPECT_EQ(dc->NextStamp(), 1u);
  EXPECT_EQ(dc->NextStamp(), 2u);
  // A synchronous folder load returns every object it read; a null folder gives an empty array.
  SOArray<ISODcmObject*> objects = dc->LoadFolder(dir.c_str());
  EXPECT_EQ(objects.GetLength(), 3);
  EXPECT_EQ(dc->LoadFolder(nullptr).GetLength(), 0);
}

TEST(DataCenter, DestroyingWithRequestsQueuedIsCleanAndSilent) {
  fs::path dir = orvanta::test::MakeTempDir("destroy");
  fx::CtSeriesOptions options;
  options.slices = 10;
  options.rows = options.columns = 16;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);

  Recorder recorder;
  {
    ISODcmDataCenter* dc = CreateDcmDataCenter();
    dc->RegisterCallback(&recorder);
    // Fifty file loads are queued and the data centre is released at once.
    for (int i = 0; i < 5; ++i) dc->LoadFilesAsync(Paths(series.files));
    ReleaseDcmDataCenter(dc);
  }
  // `events` is read without the lock, since no event is expected once ReleaseDcmDataCenter has
  // returned; the sleep gives a late event the chance to appear.
  size_t seen = recorder.events.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.events.size(), seen);
  EXPECT_LE(seen, 51u);
  // Releasing null is accepted.
  ReleaseDcmDataCenter(nullptr);
}

namespace {

// Unregisters itself from inside its first call.
class SelfRemover : public ISODcmDataCenterCallback {
 public:
  // Unregistering from inside its own call must return at once, since waiting for the call in
  // flight would wait on itself.
  explicit SelfRemover(ISODcmDataCenter* dc) : dc_(dc) {}
  void OnFileLoadedEvent(const SODcmLoadEvent*) override {
    ++calls;
    dc_->UnRegisterCallback(this);
  }
  void OnLoadFinishedEvent(const SODcmLoadEvent*) override { ++calls; }
  void OnClearedEvent() override {}
  std::atomic<int> calls{0};

 private:
  ISODcmDataCenter* dc_;
};

}  // namespace

// Once UnRegisterCallback returns, the callback is neither being called nor called again: it
// waits for a call in flight on the loader thread. A callback that unregisters itself inside
// its own call does not wait for itself.
TEST(DataCenter, UnRegisterWaitsForTheCallInFlight) {
  fx::CtSeriesOptions options;
  options.slices = 4;
  options.rows = options.columns = 8;
  const fx::WrittenSeries series = fx::WriteCtSeries(orvanta::test::MakeTempDir("unregister"), options);
  Recorder held, last;  // outlive the data centre, which reports its clear to `last`
  DataCenter dc;
  SelfRemover self(dc.dc);
  held.HoldAfter(1);
  // Registration order: self, then held, then last. While held is parked, self has already
  // unregistered itself during the first per-file event.
  dc->RegisterCallback(&self);
  dc->RegisterCallback(&held);
  dc->RegisterCallback(&last);
  dc->LoadFilesAsync(Paths(series.files));
  held.WaitHeld();
  std::atomic<bool> returned{false};
  std::thread unregistering([&] {
    dc->UnRegisterCallback(&held);
    returned = true;
  });
  // The 50 ms sleep only shows that UnRegisterCallback has not returned within that time while the
  // call is still in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  held.Release();
  unregistering.join();
  // Four per-file events and one finish event reach `last`.
  EXPECT_EQ(last.WaitFinished(1).size(), 5u);
  EXPECT_EQ(held.events.size(), 1u);
  // self got only its first per-file call: it unregistered inside it, so it sees no finish event
  // either.
  EXPECT_EQ(self.calls, 1);
}

namespace {

// Tells, without a lock, that the loader has finished.
class FinishFlag : public ISODcmDataCenterCallback {
 public:
  void OnFileLoadedEvent(const SODcmLoadEvent*) override {}
  void OnLoadFinishedEvent(const SODcmLoadEvent*) override { finished = true; }
  void OnClearedEvent() override {}
  // Atomic because the test thread polls it in a loop that holds no lock.
  std::atomic<bool> finished{false};
};

}  // namespace

// The UI thread reads a study and its series, holding nothing, while the loader thread files
// new objects into them (out of order, so into the middle) and adds a series. Nothing else
// orders the two threads here, so the sanitizer's thread build sees any unguarded access.
TEST(DataCenter, SeriesAndStudyAreReadableWhileTheLoaderFillsThem) {
  fx::CtSeriesOptions options;
  options.slices = 40;
  options.rows = options.columns = 8;
  const fx::WrittenSeries first = fx::WriteCtSeries(orvanta::test::MakeTempDir("filling"), options);
  options.slices = 5;
  // Sharing the first series' study UID files the five extra slices as a second series of the same
  // study.
  options.studyUid = first.studyUid;
  const fx::WrittenSeries second = fx::WriteCtSeries(orvanta::test::MakeTempDir("added"), options);

  FinishFlag flag;
  DataCenter dc;
  dc->RegisterCallback(&flag);
  SOArray<ISODcmObject*> objects;
  // The first file is loaded synchronously so that the study and series pointers exist before the
  // loader starts adding to them.
  ASSERT_TRUE(dc->LoadFile(first.files[0].c_str(), objects));
  ISODcmStudy* study = dc->GetStudyAt(0);
  ISODcmSeries* series = dc->FindSeries(first.seriesUid.c_str());
  ASSERT_NE(series, nullptr);
  // The remaining 39 files of the first series, then the second series' five.
  std::vector<fs::path> rest(first.files.begin() + 1, first.files.end());
  rest.insert(rest.end(), second.files.begin(), second.files.end());
  ASSERT_GT(dc->LoadFilesAsync(Paths(rest)), 0);

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The 120-second bound ends the loop even if the finish event never arrives; the assertion after
  // the loop then fails.
  while (!flag.finished && std::chrono::steady_clock::now() < giveUp) {
    const int count = series->GetObjectCount();
    // At least one object is always there because of the synchronous load above.
    ASSERT_GE(count, 1);
    // Objects are only added, so the lowest one read later is never above one read before.
    ISODcmObject* high = series->GetObjectAt(count - 1);
    ISODcmObject* low = series->GetObjectAt(0);
    ASSERT_TRUE(low && high);
    EXPECT_LE(low->GetInstanceNumber(), high->GetInstanceNumber());
    // GetSeriesCount and GetSeriesAt are read as the loader adds the second series, and the last
    // index must still give a series.
    ASSERT_NE(study->GetSeriesAt(study->GetSeriesCount() - 1), nullptr);
  }
  ASSERT_TRUE(flag.finished);
  ASSERT_EQ(series->GetObjectCount(), 40);
  // Once loading is done, all 40 objects are in instance-number order whatever order they arrived
  // in.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(series->GetObjectAt(i)->GetInstanceNumber(), i + 1);
  EXPECT_EQ(study->GetSeriesCount(), 2);
  EXPECT_EQ(study->FindSeries(second.seriesUid.c_str())->GetObjectCount(), 5);
}

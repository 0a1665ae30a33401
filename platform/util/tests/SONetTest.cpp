/*
 * Tests SONet::Download against loopback servers. NetServer runs an httplib server for well-framed
 * answers, and ScriptedServer writes raw bytes for answers a server library would not produce. A
 * download is written beside the target as "<target>.part" and is kept only when its body is known
 * to be whole; any other outcome leaves no part file and leaves an earlier target unchanged.
 * Further cases check the progress callback, the size bound for bodies without an announced
 * length, the crawl limit in seconds, and the cancel flag.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "SONet.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Keeps only the most recent progress report and counts the reports; after a whole download, both
// total and done equal the body size.
struct Recorder : INetCallback {
  void OnNetProgress(double t, double d) override {
    total = t;
    done = d;
    ++calls;
  }
  double total = 0, done = 0;
  int calls = 0;
};

// A loopback server: /file (3 MB), /cut (announces 1 MB, ends after half), /missing (404),
// /chunked (3 MB in chunks), /endless (chunks without end).
class NetServer : public testing::Test {
 protected:
  void SetUp() override {
    body.resize(3 * 1024 * 1024);
    // A byte pattern that changes along the body, so comparisons check content and order, not only
    // length.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    server.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    server.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      // The announced length is 1 MB, but the provider returns false once offset reaches 512 KB.
      // The first call writes 512 KB, the second refuses, and the response ends at half of what it
      // promised.
      res.set_content_provider(1024 * 1024, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= 512 * 1024) return false;
                                 sink.write(body.data(), 512 * 1024);
                                 return true;
                               });
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      // Each call writes the 256 KB at offset: 3 MB / 256 KB gives 12 pieces, and the 13th call,
      // at offset 3 MB, calls done, so the chunked body is properly terminated.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          sink.write(body.data() + offset, 256 * 1024);
        } else {
          sink.done();
        }
        return true;
      });
    });
    // Never ends: each call hands one more piece until the client goes.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        // Returning write's result ends the provider once the client has closed the connection.
        return sink.write(body.data(), 64 * 1024);
      });
    });
    // The port is chosen on loopback before listening starts. The wait for is_running keeps a test
    // from sending a request before the server accepts.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dir = orvanta::test::MakeTempDir("net");
  }
  void TearDown() override {
    // listen_after_bind returns only after stop, so the join would block without it.
    server.stop();
    thread.join();
  }
  std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string body;
  fs::path dir;
};

// The first download also checks progress, the rest check failure: a short body, a 404, a non-HTTP
// URL and a target whose folder does not exist.
TEST_F(NetServer, DownloadsWholeFilesAndLeavesNothingOfFailedOnes) {
  Recorder progress;
  const fs::path target = dir / "setup.bin";
  ASSERT_TRUE(SONet::Download(Url("/file").c_str(), target.c_str(), &progress));
  EXPECT_EQ(orvanta::test::FileBytes(target), body);
  EXPECT_FALSE(fs::exists(dir / "setup.bin.part"));
  EXPECT_GT(progress.calls, 0);
  EXPECT_EQ(progress.total, double(body.size()));
  EXPECT_EQ(progress.done, double(body.size()));

  // A failed download leaves an earlier file of the same name as it was.
  for (const char* path : {"/cut", "/missing"}) {
    EXPECT_FALSE(SONet::Download(Url(path).c_str(), target.c_str(), nullptr)) << path;
    EXPECT_EQ(orvanta::test::FileBytes(target), body) << path;
    EXPECT_FALSE(fs::exists(dir / "setup.bin.part")) << path;
  }
  EXPECT_FALSE(SONet::Download("file:///etc/hostname", (dir / "local").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(dir / "local"));
  EXPECT_FALSE(SONet::Download(Url("/file").c_str(), (dir / "no" / "such" / "folder").c_str(), nullptr));
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers every connection with head, then body in pieces of piece bytes a pause apart, then
// closes; for the cases a well-behaved server library never produces.
class ScriptedServer {
 public:
  // The thread polls with a 50 ms timeout so that stop_ is seen within one poll even while no
  // client connects. Each connection's request is read once and not parsed.
  ScriptedServer(std::string head, std::string body, size_t piece, std::chrono::milliseconds pause)
      : head_(std::move(head)), body_(std::move(body)), piece_(piece), pause_(pause) {
    fd_ = orvanta::test::ListenOnLoopback(&port, 4);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        char request[4096];
        [[maybe_unused]] ssize_t got = recv(client, request, sizeof request, 0);
        // MSG_NOSIGNAL makes a send to a client that has gone fail with an error instead of
        // raising SIGPIPE, and the failure ends this connection's loop.
        bool ok = send(client, head_.data(), head_.size(), MSG_NOSIGNAL) == ssize_t(head_.size());
        for (size_t at = 0; ok && at < body_.size() && !stop_; at += piece_) {
          const size_t n = std::min(piece_, body_.size() - at);
          ok = send(client, body_.data() + at, n, MSG_NOSIGNAL) == ssize_t(n);
          // The pause is slept in 10 ms steps so that the destructor waits one step, not a whole
          // pause, for the thread to end.
          for (auto waited = 0ms; waited < pause_ && !stop_; waited += 10ms) std::this_thread::sleep_for(10ms);
        }
        close(client);
      }
    });
  }
  // stop_ is set before the join so the thread leaves its poll or pause loop; the listening socket
  // is closed only after no thread uses it.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/setup.bin"; }
  int port = 0;

 private:
  int fd_ = -1;
  const std::string head_, body_;
  const size_t piece_;
  const std::chrono::milliseconds pause_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Only a properly ended chunked body is kept. A Connection: close body with no length is refused
// even when it holds all of body.
TEST_F(NetServer, OnlyABodyKnownToBeWholeIsKept) {
  // Chunks that end properly are whole; a body that ends where the connection closes is never
  // known to be, whether it was cut or not.
  const fs::path target = dir / "chunked.bin";
  ASSERT_TRUE(SONet::Download(Url("/chunked").c_str(), target.c_str(), nullptr));
  EXPECT_EQ(orvanta::test::FileBytes(target), body);
  const std::string unframed = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  for (size_t size : {body.size() / 2, body.size()}) {
    // A piece as large as the body sends the whole body in one send, so the only difference
    // between the two sizes is how much arrives.
    ScriptedServer server(unframed, body.substr(0, size), size, 0ms);
    EXPECT_FALSE(SONet::Download(server.Url().c_str(), (dir / "unframed.bin").c_str(), nullptr)) << size;
    EXPECT_FALSE(fs::exists(dir / "unframed.bin")) << size;
    EXPECT_FALSE(fs::exists(dir / "unframed.bin.part")) << size;
  }
}

// The largest the partial file grew to; a download running far past any bound is cancelled, so
// a fault ends the test instead of filling the disk.
struct PartWatch : INetCallback {
  // Records the largest part file seen at any progress report. This lets a test check how far the
  // file grew before the download ended.
  explicit PartWatch(fs::path p) : part(std::move(p)) {}
  void OnNetProgress(double, double done) override {
    std::error_code ec;
    const uintmax_t size = fs::file_size(part, ec);
    if (!ec) largest = std::max(largest, size);
    // Cancelling is only a safeguard; each case expects cancel to stay false.
    if (done > 64.0 * 1024 * 1024) cancel = true;
  }
  fs::path part;
  uintmax_t largest = 0;
  std::atomic<bool> cancel{false};
};

// Sets the bound to 1 MB and the scripted body to 8 MB. With no announced length, the bound ends
// the body and nothing is kept. An announced length is followed even when it passes the bound: 3
// MB from /file is kept whole, and 1 MB is kept from a server sending 8 MB.
TEST_F(NetServer, ABodyEndsAtTheLengthAnnouncedOrWithoutOneAtTheBound) {
  constexpr uint64_t kBound = 1 << 20;
  const std::string longer(8 << 20, 'z');
  ScriptedServer unframed("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", longer, 64 << 10, 0ms);
  ScriptedServer announced("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", longer, 64 << 10, 0ms);
  struct Case {
    const char* name;
    std::string url;
    std::string kept;  // what the download keeps; empty: nothing
  } cases[] = {
      {"endless chunks", Url("/endless"), ""},
      {"no length, past the bound", unframed.Url(), ""},
      {"more sent than announced", announced.Url(), longer.substr(0, 1 << 20)},
      {"announced past the bound", Url("/file"), body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / "setup.bin";
    // Removes an earlier case's target so that the existence check reflects only this case.
    fs::remove(target);
    PartWatch watch(target.string() + ".part");
    // The fifth argument, 30, is the crawl limit in seconds, set high enough that only the bound
    // or the announced length ends these downloads.
    EXPECT_EQ(SONet::Download(c.url.c_str(), target.c_str(), &watch, &watch.cancel, 30, kBound), !c.kept.empty());
    // The part file may grow to the bound, or to the kept size when an announced length is larger:
    // 3 MB for /file.
    EXPECT_LE(watch.largest, std::max<uintmax_t>(kBound, c.kept.size()));
    EXPECT_FALSE(watch.cancel.load());
    EXPECT_EQ(fs::exists(target), !c.kept.empty());
    if (!c.kept.empty()) {
      EXPECT_EQ(orvanta::test::FileBytes(target), c.kept);
    }
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
  }
}

TEST(SONetBounds, ACrawlingDownloadEndsAtItsBoundOrWhenCancelledAndAMovingOneIsNeverCut) {
  const fs::path dir = orvanta::test::MakeTempDir("net-bounds");
  // shortBody is 320 KB, so moving sends five 64 KB pieces one second apart. It completes after
  // about four pauses, between the 3.5 and 10 seconds its case allows.
  const std::string body(10 << 20, 'x'), shortBody(320 << 10, 'y');
  auto head = [](const std::string& b) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n";
  };
  // 2 bytes a second: under the crawl limit. 64 KB a second: above it, so the download goes on
  // to its end, well past the crawl bound given here.
  ScriptedServer crawling(head(body), body, 2, 1000ms), moving(head(shortBody), shortBody, 64 << 10, 1000ms);
  std::atomic<bool> cancel{false};
  // lowSpeedSeconds is passed to Download; cancelAfter is when the test sets the flag (0 for
  // never); endsAfter and endsBy bracket the expected run time in seconds; whole says whether the
  // body is kept.
  struct Case {
    const char* name;
    const ScriptedServer& server;
    long lowSpeedSeconds;
    double cancelAfter, endsAfter, endsBy;
    bool whole;
  } cases[] = {
      {"crawl", crawling, 2, 0, 1.5, 4, false},
      {"moving", moving, 2, 0, 3.5, 10, true},
      {"cancel", crawling, 30, 0.5, 0.4, 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cancel = false;
    const fs::path target = dir / c.name;
    const Clock::time_point start = Clock::now();
    std::future<bool> download = std::async(std::launch::async, [&] {
      return SONet::Download(c.server.Url().c_str(), target.c_str(), nullptr, &cancel, c.lowSpeedSeconds);
    });
    if (c.cancelAfter > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(c.cancelAfter));
      cancel = true;
    }
    // The extra five seconds turn a download that never ends into a failed assertion instead of a
    // test that blocks in get.
    ASSERT_EQ(download.wait_for(std::chrono::duration<double>(c.endsBy + 5)), std::future_status::ready);
    EXPECT_EQ(download.get(), c.whole);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(seconds, c.endsAfter);
    EXPECT_LT(seconds, c.endsBy);
    EXPECT_EQ(fs::exists(target), c.whole);
    if (c.whole) {
      EXPECT_EQ(orvanta::test::FileBytes(target), shortBody);
    }
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
  }
}

}  // namespace

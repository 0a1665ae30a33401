#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "Jorvel.h"
#include "JorvelTransport.h"
#include "TestSupport.h"

namespace {

class SettingsScope {
 public:
  explicit SettingsScope(const JorvelSettings& settings) : saved_(Web_GetSettings()) { Web_SetSettings(settings); }
  ~SettingsScope() { Web_SetSettings(saved_); }

 private:
  JorvelSettings saved_;
};

TEST(JorvelTransport, LoopbackUrlsAreRecognised) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080", true},       {"http://127.10.0.3/x", true},  {"http://localhost", true},
      {"http://LOCALHOST:1/api", true},      {"http://[::1]:9000/", true},   {"http://user@127.0.0.1/", true},
      {"http://127.0.0.1.example.org", false}, {"http://128.0.0.1", false},  {"http://127.0.0.256", false},
      {"http://example.org/127.0.0.1", false}, {"http://[::2]", false},      {"127.0.0.1", false},
      {"http://evil.org@", false},
  };
  for (const Case& c : cases) EXPECT_EQ(jorvel::IsLoopbackUrl(c.url), c.loopback) << c.url;
}

// Every failure to reach the service is "20000" and comes at once, never a hang, and is one
// warning of the log, with the message the error keeps.
TEST(JorvelTransport, UnreachableServiceFailsFastWithNetworkCode) {
  int port = orvanta::test::FreeLoopbackPort();
  struct Case {
    std::string url;
  } cases[] = {
      {""},                                              // nothing configured
      {"http://127.0.0.1:" + std::to_string(port)},      // refused port
      {"http://consult.example.org"},                    // plain HTTP beyond loopback
      {"ftp://127.0.0.1:" + std::to_string(port)},       // not HTTP at all
  };
  for (const Case& c : cases) {
    // Time-outs no failure here may wait for: each comes in milliseconds on an idle machine.
    SettingsScope scope({c.url, 60000, 60000});
    auto start = std::chrono::steady_clock::now();
    WebError error;
    std::string mobile = "13800000000";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Web_VerifyCode(&mobile, &error)) << c.url;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, "20000") << c.url;
    EXPECT_EQ(error.result, "fail") << c.url;
    EXPECT_FALSE(error.message.empty());
    if (!std::getenv("ORVANTA_LOG")) {
      EXPECT_EQ(log, "Orvanta warning web service: " + error.message + " (20000)\n") << c.url;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.url;  // not a time-out
    EXPECT_FALSE(GetJorvel()->Login("someone", "secret", &error));
    EXPECT_EQ(error.code, "20000");
    EXPECT_FALSE(GetJorvel()->IsLoggedIn());
  }
  // A missing error record is allowed.
  SettingsScope scope({"", 2000, 5000});
  EXPECT_FALSE(Web_GetCloudStation(nullptr, nullptr));
}

// A cancel ends the calls that run, however long their time-out, and refuses the calls that
// start after it until calls are resumed; those then run to their own time-out.
TEST(JorvelTransport, CancelEndsTheRunningCallsAndHoldsLaterOnesUntilResumed) {
  // A service that takes the connection and never answers.
  int port = 0;
  const int silent = orvanta::test::ListenOnLoopback(&port, 8);
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  using Clock = std::chrono::steady_clock;
  auto call = [] {
    WebError error;
    std::string mobile = "13800000000";
    const bool ok = Web_VerifyCode(&mobile, &error);
    return std::make_pair(ok, error.code);
  };
  // The connection a call made, taken within limit; -1 when none came.
  auto accepted = [silent](int limitMs) {
    pollfd p{silent, POLLIN, 0};
    return poll(&p, 1, limitMs) > 0 ? accept(silent, nullptr, nullptr) : -1;
  };
  std::vector<int> connections;
  {
    // A time-out no call here may reach: the cancel ends them in milliseconds on an idle machine.
    SettingsScope scope({url, 60000, 60000});
    std::vector<std::future<std::pair<bool, std::string>>> running;
    for (int i = 0; i < 3; ++i) running.push_back(std::async(std::launch::async, call));
    for (int i = 0; i < 3; ++i) {
      connections.push_back(accepted(60000));
      ASSERT_GE(connections.back(), 0) << "call " << i << " never connected";
    }
    const Clock::time_point cancelled = Clock::now();
    Web_CancelCalls();
    for (auto& one : running) {
      ASSERT_EQ(one.wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << "not ended by the cancel";
      EXPECT_EQ(one.get(), std::make_pair(false, std::string("20000")));
    }
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(30));
    // A call started after the cancel (a worker going on to its next call) fails without
    // connecting.
    EXPECT_EQ(call(), std::make_pair(false, std::string("20000")));
    EXPECT_LT(accepted(0), 0);
    Web_ResumeCalls();
  }
  SettingsScope scope({url, 2000, 1000});
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(call().first);
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(900));  // its own time-out, not the cancel
  for (int connection : connections) close(connection);
  close(silent);
}

}  // namespace

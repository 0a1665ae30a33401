// The remote-diagnosis plug-in against the consultation service stand-in in process: a member
// of 50 teams holding 10,000 orders logs in; the plug-in window shows every list's first page;
// then 20 orders change and one poll cycle brings them into the lists. The peer, in the same run,
// makes the same login and the same web calls directly one after another: the calls whose
// answers the first pages (or the changed rows) wait for, the teams' white and black lists the
// plug-in began inside its clock (as many as in its last run), and none that the plug-in makes
// after its clock stops. Both logins are inside the clocks. The calls each side made inside its clock
// are counted from the service's log and printed, with any difference. Plug-in and peer alternate
// (A B, B A ...) after a warm-up of each; medians, the ratio's range and the load are printed, and the
// longest stretch the UI thread was busy in one go while the plug-in worked (a 1 ms timer's
// largest gap). The process's first login, which also pays for the first windows, fonts and
// skins of the process, is printed on its own. For scale: the same number of list windows and
// rows made by the skin engine alone, no plug-in logic, no calls.
// Usage: bench_remote_poll [orders=10000] [teams=50] [rounds=5]

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ConsultFixture.h"
#include "Jorvel.h"
#include "LinkManager.h"
#include "LinkWindows.h"
#include "MServer.h"
#include "QuillonWnd.h"
#include "TeamLink.h"
#include "TestSupport.h"
#include "UIlib.h"
#include "WebError.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The largest gap between two ticks of a 1 ms timer on the UI thread while it runs, in wall time,
// with the UI thread's own processor time inside that gap; and the largest such processor time of
// any gap. On a loaded machine a wall gap also holds the time the thread waited for a core.
struct Busy {
  double wall = 0;     // the longest gap
  double wallCpu = 0;  // the thread's processor time inside it
  double cpu = 0;      // the most processor time inside any gap
  void Merge(const Busy& o) {
    if (o.wall > wall) {
      wall = o.wall;
      wallCpu = o.wallCpu;
    }
    cpu = std::max(cpu, o.cpu);
  }
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class BusyProbe {
 public:
  BusyProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = ThreadCpuMs();
      if (started_) {
        const double wall = std::chrono::duration<double, std::milli>(now - last_).count();
        if (wall > worst_.wall) {
          worst_.wall = wall;
          worst_.wallCpu = cpu - lastCpu_;
        }
        worst_.cpu = std::max(worst_.cpu, cpu - lastCpu_);
      }
      started_ = true;
      last_ = now;
      lastCpu_ = cpu;
    });
    timer_.setInterval(1);
  }
  void Start() {
    worst_ = Busy{};
    started_ = false;
    timer_.start();
  }
  Busy Stop() {
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double lastCpu_ = 0;
  bool started_ = false;
  Busy worst_;
};

// Runs the UI thread's events until pred holds, looking after every wake-up (the probe's 1 ms
// timer or a post from a worker), so the time taken is not rounded up to a polling step.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  QTimer wake;  // a wake-up at least every millisecond, whether the probe runs or not
  wake.start(1);
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_remote_poll: %s failed\n", what);
  // The plug-in's objects and threads may be alive: end without the statics' destructors.
  std::fflush(stdout);
  _exit(1);
}

// A bare skinned window showing a list skin, for scale: what the skin engine alone costs to
// make the lists' windows and rows, without the plug-in's logic and without web calls.
class PlainListWindow : public DuiLib::WindowImplBase {
 public:
  explicit PlainListWindow(const wchar_t* skin) : skin_(skin) {}
  const wchar_t* GetWindowClassName() const override { return L"BenchPlainList"; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return skin_; }
  void OnFinalMessage(HWND) override { delete this; }
  DuiLib::CPaintManagerUI& Manager() { return m_PaintManager; }

 private:
  const wchar_t* skin_;
};

// Makes `windows` list windows, then `rows` rows in each from the row skin parsed once, the
// way the plug-in builds them; returns the time in ms. The windows are closed afterwards.
double SkinEngineAlone(HWND parent, int windows, int rows) {
  const auto start = Clock::now();
  std::vector<PlainListWindow*> made;
  DuiLib::CDialogBuilder rowBuilder;
  for (int w = 0; w < windows; ++w) {
    auto* window = new PlainListWindow(w == 0 ? L"remote/main_panel_my.xml" : L"remote/main_panel_team.xml");
    Check(window->Create(parent, L"BenchPlainList", w == 0 ? 0x56000000 : 0x46000000, 0, 0, 0, 1000, 600) !=
              nullptr,
          "plain list window");
    auto* list = dynamic_cast<DuiLib::CListUI*>(window->Manager().FindControl(L"orderList"));
    Check(list != nullptr, "plain list");
    for (int r = 0; r < rows; ++r) {
      DuiLib::CControlUI* row =
          r == 0 && w == 0
              ? rowBuilder.Create(L"remote/list_item_team.xml", (unsigned int)0, nullptr, &window->Manager())
              : rowBuilder.Create(nullptr, &window->Manager());
      Check(row != nullptr && list->Add(row), "plain row");
    }
    made.push_back(window);
  }
  SOWin::PumpEvents(0);
  const double ms = Ms(start);
  for (PlainListWindow* window : made) DestroyWindow(window->GetHWND());
  SOWin::PumpEvents(20);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int orderCount = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int teamCount = argc > 2 ? std::atoi(argv[2]) : 50;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // Every list shows a full first page of 20, and 20 orders change in each poll cycle.
  if (teamCount < 1 || orderCount < 20 * teamCount) {
    std::fprintf(stderr,
                 "usage: bench_remote_poll [orders=10000] [teams=50] [rounds=5]; orders >= 20 x teams\n");
    return 2;
  }
  orvanta::test::InitScratch();
  orvanta::test::EnsureQtApp();
  DuiLib::CPaintManagerUI::SetResourcePath(
      (orvanta::test::ProgramFolder() / "skin").wstring().append(L"/").c_str());

  ConsultFixture service;
  Check(service.Start() > 0, "starting the service");
  Web_SetSettings({service.BaseUrl(), 2000, 20000});
  service.Admin("SetNode", {{"aeTitle", "CONSULT"}, {"host", "127.0.0.1"}, {"port", 9}});
  service.AddUser("reporter", "pw", "13800000002", "Reporter");
  service.AddUser("client", "pw", "13800000001", "Client");
  WebError error;

  // The teams, then the orders spread over them, oldest first.
  const auto setupStart = Clock::now();
  Check(GetJorvel()->Login("reporter", "pw", &error), "login");
  std::vector<TeamRecord> teams(teamCount);
  const std::string mobile = "13800000002";
  for (int t = 0; t < teamCount; ++t) {
    Check(Web_VerifyCode(&mobile, &error), "verify code");
    Check(Web_TeamCreate("Team " + std::to_string(t), "bench", mobile, service.SmsCode(mobile), &teams[t],
                         &error),
          "team creation");
  }
  Check(GetJorvel()->Login("client", "pw", &error), "client login");
  std::vector<std::string> orderIds;
  for (int i = 0; i < orderCount; ++i) {
    service.Admin("SetClock", {{"now", 1765000000 + i}});
    DiagnosticCreateRequest request;
    request.teamId = teams[i % teamCount].id;
    request.patientName = "Patient " + std::to_string(i);
    request.studyUID = "1.2.826.0.9." + std::to_string(i);
    request.seriesUIDs = {request.studyUID + ".1"};
    DiagnosticRecord answer;
    Check(Web_DiagnosticCreate(&request, &answer, &error), "order creation");
    orderIds.push_back(answer.id);
  }
  std::printf("set-up: %d teams, %d orders in %.1f s\n", teamCount, orderCount,
              std::chrono::duration<double>(Clock::now() - setupStart).count());
  // The calls the service saw since its last clearing, by operation.
  auto callsSeen = [&] {
    std::map<std::string, int> calls;
    const nlohmann::json answer = service.Admin("Requests");
    for (const auto& request : answer.at("requests")) ++calls[request.at("operation").get<std::string>()];
    return calls;
  };
  auto total = [](const std::map<std::string, int>& calls) {
    int n = 0;
    for (const auto& [operation, count] : calls) n += count;
    return n;
  };

  // The plug-in: its window, the login, every list's first page shown.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"BenchRemoteHost";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  HWND host = CreateWindowExW(0, L"BenchRemoteHost", L"host", WS_POPUP, 0, 0, 1200, 700, nullptr, nullptr,
                              nullptr, nullptr);
  auto* plugin = new CQuillonWnd;  // lives to the end, as in the program
  Check(plugin->CreateWnd(host, 0, 0, 1200, 700) != nullptr, "plug-in window");
  // Cycles start only through PollNow here, so none of the plug-in's timed cycles runs while the
  // peer's clock does.
  MServer::Instance().SetInterval(24 * 3600 * 1000);
  SOWin::PumpEvents(20);
  auto listsShown = [&] {
    const auto& entries = plugin->Entries();
    if (int(entries.size()) != teamCount + 1) return false;
    for (size_t i = 1; i < entries.size(); ++i)
      if (!entries[i]->window || entries[i]->window->Items().size() != 20) return false;
    return true;
  };
  BusyProbe probe;
  Busy firstBusy, pollBusy;
  std::map<std::string, int> pluginFirstCalls, pluginPollCalls;
  auto pluginFirstPages = [&] {
    service.Admin("ClearRequests");
    probe.Start();
    const auto start = Clock::now();
    Check(GetJorvel()->Login("reporter", "pw", &error), "plug-in login");
    Check(WaitFor(listsShown, 120000), "first pages shown");
    const double ms = Ms(start);
    pluginFirstCalls = callsSeen();  // at once: calls begun after the clock stopped stay out
    firstBusy.Merge(probe.Stop());
    // The rest of the first cycle (calls the lists do not wait for) ends before the next run.
    WaitFor([] { return MServer::Instance().TimerActive(); }, 60000);
    GetJorvel()->Logout();
    SOWin::PumpEvents(50);
    return ms;
  };

  // The peer: the same login and the same calls made directly: those whose answers the first
  // pages wait for, then as many teams' white and black lists as the plug-in began in its clock.
  std::vector<int> stamps(teamCount);
  std::vector<std::string> lastIds(teamCount);
  std::map<std::string, int> rawFirstCalls, rawPollCalls;
  auto rawFirstPages = [&](bool logout) {
    service.Admin("ClearRequests");
    const auto start = Clock::now();
    Check(GetJorvel()->Login("reporter", "pw", &error), "reporter login");
    NotifyIndicator indicator;
    std::vector<TeamRecord> mine;
    std::vector<DiagnosticRecord> records;
    int stamp = 0;
    // As the plug-in's first cycle: only the lists the indicator says hold something.
    Check(Web_GetNotifyIndicator(&indicator, &error), "indicator");
    if (indicator.myOrders != 0)
      Check(Web_DiagnosticListOfMy(&records, "", 20, &stamp, &error), "own orders");
    if (indicator.teams != 0) Check(Web_TeamListOfMine(&mine, &error), "team list");
    for (int t = 0; t < teamCount && indicator.teamOrders != 0; ++t) {
      records.clear();
      Check(Web_DiagnosticListOfTeam(teams[t].id, &records, "", 20, &stamps[t], &error), "team orders");
      lastIds[t] = records.empty() ? std::string() : records.back().id;
    }
    // The teams' white and black lists the plug-in's last first cycle asked for inside its clock
    // (no list waits for them, but they share the service and the processor with the pages).
    const auto asked = pluginFirstCalls.find("TeamWhiteBlackList");
    const int lists = asked == pluginFirstCalls.end() ? 0 : std::min(asked->second, teamCount);
    for (int t = 0; t < lists; ++t) {
      std::vector<TeamListEntry> white, black;
      Check(Web_TeamWhiteBlackList(teams[t].id, &white, &black, &error), "team white and black lists");
    }
    const double ms = Ms(start);
    rawFirstCalls = callsSeen();
    if (logout) {
      GetJorvel()->Logout();
      SOWin::PumpEvents(50);
    }
    return ms;
  };

  // The first login of the process pays for its first windows, fonts and skins: shown on its own.
  const double processFirstPlugin = pluginFirstPages(), processFirstRaw = rawFirstPages(true);
  // Each side's processor time in its clock (every thread of the process, the service stand-in's
  // included): where the wall-time ratio moves from run to run while this stays, the difference
  // is waiting (thread hand-offs, timers), which the machine's load stretches.
  std::vector<double> pluginCpu, rawCpu;
  auto withCpu = [](std::vector<double>& cpu, const std::function<double()>& run) {
    return [&cpu, run] {
      const double c0 = bench::ProcessCpuSeconds();
      const double ms = run();
      cpu.push_back(1000 * (bench::ProcessCpuSeconds() - c0));
      return ms;
    };
  };
  const bench::Comparison first = bench::Compare(rounds, withCpu(pluginCpu, pluginFirstPages),
                                                 withCpu(rawCpu, [&] { return rawFirstPages(true); }));
  const double firstPluginCpu = bench::Median(pluginCpu), firstRawCpu = bench::Median(rawCpu);
  pluginCpu.clear();
  rawCpu.clear();

  // Poll cycles of 20 changed orders (each team's newest ones, so every list shows them). The
  // peer's cycles set REPORTED; the plug-in's alternate WAITING and PROCESSING, so each of its
  // cycles brings a state its lists do not show yet.
  int pluginChanges = 0;
  auto changeOrders = [&](const char* state) {
    for (int k = 0; k < 20; ++k)
      service.Admin("SetOrderState", {{"id", orderIds[orderIds.size() - 1 - k]}, {"state", state}});
  };
  auto pluginPoll = [&] {
    const std::string wanted = pluginChanges++ % 2 ? "WAITING" : "PROCESSING";
    changeOrders(wanted.c_str());
    // The changed orders' objects, found before the clock starts: looking through every list
    // at each wake-up would cost the UI thread more than the poll itself.
    std::vector<std::shared_ptr<OrderObject>> changed;
    for (const auto& link : LinkManager::Instance().Teams())
      for (const auto& order : link->Orders())
        for (int k = 0; k < 20; ++k)
          if (order->Record().id == orderIds[orderIds.size() - 1 - k]) changed.push_back(order);
    Check(changed.size() == 20, "the changed orders listed");
    auto changedShown = [&] {
      for (const auto& order : changed)
        if (order->Record().state != wanted) return false;
      return true;
    };
    service.Admin("ClearRequests");
    probe.Start();
    const auto start = Clock::now();
    MServer::Instance().PollNow();
    Check(WaitFor(changedShown, 60000), "poll cycle");
    SOWin::PumpEvents(0);  // the rows' refreshes posted by the changes
    const double ms = Ms(start);
    pluginPollCalls = callsSeen();
    pollBusy.Merge(probe.Stop());
    WaitFor([] { return MServer::Instance().TimerActive(); }, 60000);  // the cycle's end
    return ms;
  };
  auto rawPoll = [&] {
    changeOrders("REPORTED");
    service.Admin("ClearRequests");
    const auto start = Clock::now();
    NotifyIndicator indicator;
    Check(Web_GetNotifyIndicator(&indicator, &error), "indicator");
    for (int t = 0; t < teamCount; ++t) {
      std::vector<DiagnosticRecord> records;
      int newStamp = 0;
      Check(Web_DiagnosticUpdatedListOfTeam(teams[t].id, &records, lastIds[t], stamps[t], &newStamp, &error),
            "changes");
      stamps[t] = newStamp;
    }
    const double ms = Ms(start);
    rawPollCalls = callsSeen();
    return ms;
  };
  // Both sides poll in the same session, logged in once off the clock.
  rawFirstPages(false);
  Check(WaitFor(listsShown, 120000), "first pages shown before the polls");
  WaitFor([] { return MServer::Instance().TimerActive(); }, 60000);
  const bench::Comparison poll =
      bench::Compare(3 * rounds, withCpu(pluginCpu, pluginPoll), withCpu(rawCpu, rawPoll));
  GetJorvel()->Logout();
  SOWin::PumpEvents(50);
  const double aloneMs = SkinEngineAlone(host, teamCount + 1, 20);

  // The calls of each side's last run, by operation. The plug-in's first cycle goes on, after its
  // last page, to each team's white and black lists, which no list waits for; the peer makes as
  // many as the plug-in's previous run began in its clock, so a difference there is that count's
  // drift between runs; any other difference means the sides did not make the same calls.
  auto printCalls = [&](const char* what, const std::map<std::string, int>& ours,
                        const std::map<std::string, int>& peer) {
    std::map<std::string, int> all = ours;
    for (const auto& [operation, count] : peer) all.emplace(operation, 0);
    std::string differ;
    for (const auto& [operation, count] : all) {
      const int o = ours.count(operation) ? ours.at(operation) : 0,
                p = peer.count(operation) ? peer.at(operation) : 0;
      if (o != p) differ += " " + operation + " " + std::to_string(o) + "/" + std::to_string(p);
    }
    std::printf("  calls in the clock: plug-in %d, peer %d%s%s\n", total(ours), total(peer),
                differ.empty() ? ", the same" : "; differing (plug-in/peer):", differ.c_str());
    (void)what;
  };
  std::printf("orders %d, teams %d; peer: the same login and web calls made directly, one after another\n",
              orderCount, teamCount);
  // The peer makes the calls but builds no window: this ratio is the plug-in against a component of its
  // work. The whole work's peer adds the skin engine alone making the same windows and rows.
  bench::PrintComparison("first pages shown, against the calls alone (a component)", "ms", first);
  printCalls("first pages", pluginFirstCalls, rawFirstCalls);
  std::printf(
      "  processor time per run (medians, whole process): plug-in %.1f ms, peer %.1f ms, ratio %.2f\n",
      firstPluginCpu, firstRawCpu, firstPluginCpu / firstRawCpu);
  std::printf("  at the process's first login: plug-in %.1f ms, peer %.1f ms, ratio %.2f\n",
              processFirstPlugin, processFirstRaw, processFirstPlugin / processFirstRaw);
  bench::PrintComparison("poll cycle, 20 changed orders", "ms", poll);
  printCalls("poll", pluginPollCalls, rawPollCalls);
  std::printf(
      "  processor time per cycle (medians, whole process): plug-in %.1f ms, peer %.1f ms, ratio %.2f; the "
      "plug-in's calls run on its worker threads and its lists learn of the answers through the UI thread's "
      "events (woken at least every 1 ms here), the peer's calls run one after another on one thread\n",
      bench::Median(pluginCpu), bench::Median(rawCpu), bench::Median(pluginCpu) / bench::Median(rawCpu));
  std::printf(
      "for scale, the skin engine alone making %d list windows of 1000x600 and %d rows: %.1f ms "
      "(%.2fx the peer's first pages)\n",
      teamCount + 1, (teamCount + 1) * 20, aloneMs, aloneMs / first.PeerMedian());
  std::printf("first pages, against the same calls and the same windows made by the skin engine alone: %.2f\n",
              first.OursMedian() / (first.PeerMedian() + aloneMs));
  std::printf(
      "UI thread longest busy stretch: first pages %.1f ms (goal <= 50 ms), poll cycles %.1f ms "
      "(goal <= 16 ms per poll), load %.1f\n"
      "  the UI thread's own processor time in those stretches: %.1f and %.1f ms (the rest waited "
      "for a core); the most it used in any one stretch: %.1f and %.1f ms\n",
      firstBusy.wall, pollBusy.wall, bench::LoadAverage(), firstBusy.wallCpu, pollBusy.wallCpu, firstBusy.cpu,
      pollBusy.cpu);

  MServer::Instance().Stop();
  DestroyWindow(host);
  SOWin::PumpEvents(20);
  // The plug-in's objects live to the end of the process, as in the program; the process ends
  // here without running the destructors of the application's statics.
  std::fflush(stdout);
  _exit(0);
}

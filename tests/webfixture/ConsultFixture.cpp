/*
 * Serves a consultation web API over HTTP with cpp-httplib, keeping users, sessions, SMS codes,
 * teams, orders, cases and payments in memory under one mutex. A POST to /api/<Operation> first
 * waits out any delay set by a test. Answer then logs the request and either returns a raw answer
 * queued by ScriptNext or hands it to Serve. Serve looks the operation up in the table the
 * constructor fills and calls its handler; a handler that throws Refusal produces an ok false
 * answer carrying a refusal code. Posts to /admin/<Name>, and Admin calls made in the same
 * process, reach AdminCall, which reads and sets that state, moves the clock and holds answers
 * back. Start binds a port and runs the server on its own thread. Stop releases held answers
 * before stopping the server and joining that thread.
 */
#include "ConsultFixture.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "JorvelJson.h"

using nlohmann::json;

namespace {

// The service's refusal codes.
constexpr const char* kUserExists = "10011";
constexpr const char* kCodeExpired = "10013";
constexpr const char* kCodeInvalid = "10014";
constexpr const char* kBadLogin = "10015";
constexpr const char* kNoTeam = "10017";
constexpr const char* kNoObject = "10018";
// The catch-all code: besides policy refusals, it also covers malformed or missing arguments,
// requests without a session and every failed admin hook.
constexpr const char* kRefused = "10020";
constexpr const char* kTeamBlocked = "10021";
constexpr const char* kNoBalance = "10022";

constexpr int64_t kCodeLifetime = 300;  // seconds an SMS code stays valid
// Answer drops the oldest entry once the log holds this many, so Requests only counts among the
// latest 20000 calls.
constexpr size_t kMaxLoggedRequests = 20000;

// Thrown by Refuse and caught in Serve, which turns it into {"ok": false, "error": {code,
// message}}; AdminCall rethrows it as a runtime_error whose text reads "code: message".
struct Refusal {
  std::string code;
  std::string message;
};

// Being noreturn lets handlers such as TokenByMobile and SearchCloudStation end on a Refuse call
// without returning a value.
[[noreturn]] void Refuse(const char* code, const std::string& message) { throw Refusal{code, message}; }

// One registered user. Login compares password as plain text, and the counters are the notify
// indicator that TouchOrder and TouchTeam raise.
struct Account {
  JorvelUserInfo info;
  std::string password;
  CloudStation station;
  std::vector<JorvelCase> cases;
  NotifyIndicator counters;
};

// id is the membership's own number, separate from userId; MemberSetSignedName and
// MemberSetPermission find a membership by it. edit allows reporting, and verify allows both
// verifying and revising.
struct Member {
  std::string id;
  std::string userId;
  std::string signedName;
  bool edit = false;
  bool verify = false;
};

// An entry of a team's white or black list, with its own id drawn from the shared counter.
struct ListEntry {
  std::string id;
  std::string userId;
};

// members includes the owner, whom TeamCreate adds with both permissions.
struct Team {
  TeamRecord record;  // owner and members are filled on the way out
  std::string ownerId;
  std::vector<Member> members;
  std::vector<ListEntry> white;
  std::vector<ListEntry> black;
};

// Updated order lists compare changed with the stamp the client passes, so an order shows up again
// after any change.
struct Order {
  DiagnosticRecord record;  // team is filled on the way out
  std::string creatorId;
  std::string teamId;
  int changed = 0;  // the stamp of its last change
};

// paid is set only by the MarkPaid hook. credited makes sure PayStatusOrvantaTeam adds amount to
// the team's total once, however often the status is polled.
struct Payment {
  std::string teamId;
  long long amount = 0;
  bool paid = false;
  bool credited = false;
};

// There is one per mobile number, and a new SendCode replaces the earlier code together with its
// expiry.
struct SentCode {
  std::string code;
  int64_t expires = 0;
};

// Amounts are kept in cents and shown as decimal text without trailing zeros.
long long ParseAmount(const std::string& text) {
  // An empty text counts as zero cents, while text with anything after the number, such as "5x",
  // gives -1.
  if (text.empty()) return 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return -1;
  // The added half rounds rather than truncates: "19.99" is 1998.999… in a double, which
  // truncation would turn into 1998, but rounding gives 1999.
  return static_cast<long long>(value * 100.0 + (value >= 0 ? 0.5 : -0.5));
}

// For example, 1500 cents gives "15", 1250 gives "12.50" and then "12.5", and 1205 gives "12.05".
std::string AmountText(long long cents) {
  char text[64];
  if (cents % 100 == 0) {
    std::snprintf(text, sizeof text, "%lld", cents / 100);
  } else {
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, std::llabs(cents % 100));
    // At most one zero can trail here, since two trailing zeros mean cents % 100 == 0, which the
    // branch above handles.
    if (text[std::strlen(text) - 1] == '0') text[std::strlen(text) - 1] = '\0';
  }
  return text;
}

// The output is compact, and the replace handler turns invalid UTF-8 in strings into replacement
// characters instead of letting dump throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An absent or null key reads as an empty text, so callers cannot tell it from "". Any other
// non-text value is refused.
std::string Str(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::string();
  if (!found->is_string()) Refuse(kRefused, std::string("argument ") + key + " is not a text");
  return found->get<std::string>();
}

// Case-insensitive substring match, ASCII only; UserSearch guards against an empty part, which
// would match any text.
bool Contains(const std::string& text, const std::string& part) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

}  // namespace

// Everything the public class holds. Handlers take the caller's user id, which is empty when the
// token names no session, and return the answer without its "ok" field.
struct ConsultFixture::Impl {
  using Handler = json (Impl::*)(const std::string& userId, const json& args);
  struct Operation {
    Handler handler;
    // When true, Serve refuses the call unless the bearer token maps to a session.
    bool needsLogin;
  };

  Impl();

  // Everything below up to the server is guarded by lock.
  std::mutex lock;
  std::map<std::string, Account> users;              // by user id
  std::map<std::string, std::string> sessions;       // token -> user id
  std::map<std::string, std::string> resetTokens;    // password reset token -> user id
  std::map<std::string, SentCode> codes;             // mobile -> last code
  std::map<std::string, Team> teams;                 // by team id
  std::map<long long, Order> orders;                 // by numeric id, oldest first
  std::map<std::string, Payment> payments;           // by trade number
  std::vector<JorvelCase> publicCases;
  std::vector<std::string> feedback;
  // Each entry holds the operation, the parsed args (null when unparsable) and the session's user
  // id; it is trimmed by Answer and read by the Requests hook.
  std::deque<json> requests;
  std::map<std::string, std::deque<std::string>> scripted;  // operation -> raw answers to give next
  // AppTrace returns this to every caller; SetNotice replaces it.
  AppTraceAnswer notice;
  // UpdateCheck offers this unless fileName is empty; SetUpdate replaces it.
  UpdateInfo update;
  // New accounts' cloud stations and new orders' studies point at this node; SetNode changes it.
  std::string nodeAeTitle = "CONSULT";
  std::string nodeHost = "127.0.0.1";
  uint16_t nodePort = 11112;
  int64_t clock = 0;  // 0: the real clock
  int stamp = 0;      // rises with every order change
  // A single counter feeds user, team, member, list entry, order, case and trade numbers, so no
  // two ids of any kind share a number.
  long long nextId = 0;
  // Seeded from random_device, so tokens, codes and station ids differ from run to run.
  std::mt19937_64 random{std::random_device{}()};
  // Filled once by the constructor and only read afterwards.
  std::map<std::string, Operation> operations;

  std::mutex delayLock;  // guards delayMs, toHold and releases, read by the server's threads
  std::condition_variable delayChanged;
  int delayMs = 0;
  std::multiset<std::string> toHold;  // operations whose next answer waits for ReleaseHeld
  uint64_t releases = 0;              // rises at each ReleaseHeld, and at the service's stop
  httplib::Server server;
  std::thread thread;
  // Stays -1 until Start binds; it is atomic because BaseUrl may read it from another thread.
  std::atomic<int> port{-1};

  std::string Answer(const std::string& operation, const std::string& token, const std::string& body);
  json Serve(const std::string& operation, const json& args, const std::string& userId, const std::string& token);
  json AdminCall(const std::string& name, const json& args);

  // Helpers; all run with lock held.
  int64_t Now() const { return clock ? clock : static_cast<int64_t>(std::time(nullptr)); }
  // Pre-increment makes the first id "1".
  std::string NewId() { return std::to_string(++nextId); }
  std::string RandomHex(int digits) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i) text += hex[random() % 16];
    return text;
  }
  // Leading zeros are possible, so callers keep these as text.
  std::string RandomDigits(int digits) {
    std::string text;
    for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  }

  // The reference stays valid while other users are added, because std::map never moves its nodes.
  Account& User(const std::string& userId) {
    auto found = users.find(userId);
    if (found == users.end()) Refuse(kNoObject, "no such user");
    return found->second;
  }
  // A linear, case-sensitive exact match on the login name; the first account in id order wins.
  Account* UserByName(const std::string& userName) {
    for (auto& [id, account] : users)
      if (account.info.userName == userName) return &account;
    return nullptr;
  }
  Team& RequireTeam(const std::string& teamId) {
    auto found = teams.find(teamId);
    if (found == teams.end()) Refuse(kNoTeam, "no such team");
    return found->second;
  }
  // The pointer points into team.members, so it goes stale as soon as that vector grows or
  // shrinks.
  static Member* MemberOf(Team& team, const std::string& userId) {
    for (Member& m : team.members)
      if (m.userId == userId) return &m;
    return nullptr;
  }
  void RequireOwner(const Team& team, const std::string& userId) {
    if (team.ownerId != userId) Refuse(kRefused, "only the team's owner may do this");
  }
  // std::stoll reads a leading number, so "12abc" finds order 12. An empty or non-numeric id
  // throws and becomes the refusal.
  Order& RequireOrder(const json& args) {
    std::string id = Str(args, "id");
    long long key = 0;
    try {
      key = std::stoll(id);
    } catch (const std::exception&) {
      Refuse(kNoObject, "no such order");
    }
    auto found = orders.find(key);
    if (found == orders.end()) Refuse(kNoObject, "no such order");
    return found->second;
  }
  // The code is checked before the expiry, so a right but late code gets kCodeExpired. A wrong try
  // leaves the code in place, while a successful one uses it up.
  void TakeCode(const std::string& mobile, const std::string& code) {
    auto found = codes.find(mobile);
    if (found == codes.end() || code.empty() || found->second.code != code) Refuse(kCodeInvalid, "wrong code");
    if (Now() > found->second.expires) Refuse(kCodeExpired, "the code has expired");
    codes.erase(found);
  }
  // The Now() used for the expiry follows SetClock, so a test can move the clock past
  // kCodeLifetime to expire a code; the SmsCode hook reads the code without using it up.
  void SendCode(const std::string& mobile) {
    if (mobile.empty()) Refuse(kRefused, "no mobile number");
    codes[mobile] = SentCode{RandomDigits(6), Now() + kCodeLifetime};
  }

  // Owner and member details come from the accounts at the moment of answering, so a later
  // nickname change shows in every team answer.
  TeamRecord TeamOut(const Team& team) {
    TeamRecord record = team.record;
    record.owner = users[team.ownerId].info;
    record.members.clear();
    for (const Member& m : team.members)
      record.members.push_back(MemberRecord{m.id, users[m.userId].info, m.signedName, m.edit, m.verify});
    return record;
  }
  // The signed name comes from the listed user's membership of the team and is empty when that
  // user is not a member.
  std::vector<TeamListEntry> ListOut(Team& team, const std::vector<ListEntry>& list) {
    std::vector<TeamListEntry> out;
    for (const ListEntry& e : list) {
      Member* m = MemberOf(team, e.userId);
      out.push_back(TeamListEntry{e.id, users[e.userId].info, m ? m->signedName : std::string()});
    }
    return out;
  }
  // The team goes into the record only while it still exists.
  DiagnosticRecord OrderOut(const Order& order) {
    DiagnosticRecord record = order.record;
    if (auto team = teams.find(order.teamId); team != teams.end()) record.team = TeamOut(team->second);
    return record;
  }
  json OrderAnswer(const Order& order) { return {{"record", OrderOut(order)}}; }

  // Counters: the creator's own list, the lists of the team's members.
  void TouchOrder(Order& order) {
    // One rising stamp covers all orders. The creator's myOrders counter and every current
    // member's teamOrders counter go up, so a creator who is also a member gets both.
    order.changed = ++stamp;
    if (auto u = users.find(order.creatorId); u != users.end()) ++u->second.counters.myOrders;
    if (auto t = teams.find(order.teamId); t != teams.end())
      for (const Member& m : t->second.members) ++users[m.userId].counters.teamOrders;
  }
  void TouchTeam(Team& team) {
    // updatedTime is in epoch seconds as text, and only those who are members at this call get
    // their teams counter raised.
    team.record.updatedTime = std::to_string(Now());
    for (const Member& m : team.members) ++users[m.userId].counters.teams;
  }

  json OrderList(const std::string& userId, const std::string& teamId, const json& args, bool updated);

  // Operations.
  json Login(const std::string&, const json& args) {
    // Each login adds a fresh 32-hex-digit token, and earlier tokens of the same user stay valid.
    Account* account = UserByName(Str(args, "user"));
    if (!account || account->password != Str(args, "password")) Refuse(kBadLogin, "wrong user or password");
    std::string token = RandomHex(32);
    sessions[token] = account->info.id;
    return {{"token", token}, {"user", account->info}};
  }
  // needsLogin is false, so logging out with an unknown token still succeeds; Serve drops the
  // session after this returns.
  json Logout(const std::string&, const json&) { return json::object(); }
  json UpdateNickName(const std::string& userId, const json& args) {
    std::string nick = Str(args, "nickName");
    if (nick.empty()) Refuse(kRefused, "empty nickname");
    Account& account = User(userId);
    account.info.nickName = nick;
    return {{"user", account.info}};
  }
  // Registration reads the number from "phone", while VerifyCode reads it from "mobile".
  json VerifyCodeForRegister(const std::string&, const json& args) {
    SendCode(Str(args, "phone"));
    return json::object();
  }
  json UserRegister(const std::string&, const json& args) {
    std::string name = Str(args, "userName"), password = Str(args, "password"), phone = Str(args, "phone");
    if (name.empty() || password.empty() || phone.empty()) Refuse(kRefused, "missing user name, password or phone");
    // A taken name is refused before the code is checked, which leaves the code usable for another
    // try.
    if (UserByName(name)) Refuse(kUserExists, "the user name is taken");
    TakeCode(phone, Str(args, "verifyCode"));
    AddAccount(name, password, phone, std::string());
    return json::object();
  }
  json UserSearchByUserName(const std::string&, const json& args) {
    Account* account = UserByName(Str(args, "userName"));
    if (!account) Refuse(kNoObject, "no such user");
    return {{"user", account->info}};
  }
  json VerifyCode(const std::string&, const json& args) {
    SendCode(Str(args, "mobile"));
    return json::object();
  }
  // The code is used up before the search, so it is gone even when no account has the number. The
  // token goes into resetTokens, not sessions, and serves one PasswordUpdate.
  json TokenByMobile(const std::string&, const json& args) {
    std::string mobile = Str(args, "mobile");
    TakeCode(mobile, Str(args, "code"));
    for (auto& [id, account] : users) {
      if (account.info.mobile != mobile) continue;
      std::string token = RandomHex(32);
      resetTokens[token] = id;
      return {{"user", account.info}, {"token", token}};
    }
    Refuse(kNoObject, "no user has this mobile number");
  }
  // Existing sessions of the user remain valid after the password changes.
  json PasswordUpdate(const std::string&, const json& args) {
    auto found = resetTokens.find(Str(args, "token"));
    if (found == resetTokens.end()) Refuse(kRefused, "unknown token");
    std::string password = Str(args, "password");
    if (password.empty()) Refuse(kRefused, "empty password");
    User(found->second).password = password;
    resetTokens.erase(found);
    return json::object();
  }
  json Feedback(const std::string&, const json& args) {
    std::string text = Str(args, "text");
    if (text.empty()) Refuse(kRefused, "empty feedback");
    feedback.push_back(text);
    return json::object();
  }
  json AppTrace(const std::string&, const json& args) {
    // A missing "request" key throws from at(), which is also a json exception, so Serve answers
    // "bad arguments".
    args.at("request").get<AppTraceRequest>();  // refused when malformed
    return {{"answer", notice}};
  }
  json UpdateCheck(const std::string&, const json& args) {
    // Versions are only compared for equality, so any version other than the offered one, older or
    // newer, receives the update.
    if (update.fileName.empty() || Str(args, "version") == update.version) return {{"info", UpdateInfo()}};
    return {{"info", update}};
  }

  json GetCloudStation(const std::string& userId, const json&) { return {{"station", User(userId).station}}; }
  json EnableCloudStation(const std::string& userId, const json& args) {
    CloudStation& station = User(userId).station;
    // An absent "on" switches the station off, and a non-boolean one throws and is refused as bad
    // arguments.
    station.enabled = args.value("on", false);
    return {{"station", station}};
  }
  json SearchCloudStation(const std::string&, const json& args) {
    std::string code = Str(args, "code");
    // Station ids are the 9 random digits AddAccount draws; an empty code matches nothing.
    for (auto& [id, account] : users)
      if (!code.empty() && account.station.stationID == code) return {{"station", account.station}};
    Refuse(kNoObject, "no station has this code");
  }

  json GetPublicCase(const std::string&, const json&) { return {{"cases", publicCases}}; }
  json GetPrivateCase(const std::string& userId, const json&) { return {{"cases", User(userId).cases}}; }
  json PrivateCaseAdd(const std::string& userId, const json& args) {
    JorvelCase item = args.at("case").get<JorvelCase>();
    // The client's id is replaced by one from the shared counter.
    item.id = static_cast<int>(++nextId);
    User(userId).cases.push_back(item);
    return {{"case", item}};
  }
  JorvelCase& OwnCase(const std::string& userId, const json& args) {
    // Only the id of the sent case is used to find the stored one.
    int id = args.at("case").get<JorvelCase>().id;
    for (JorvelCase& c : User(userId).cases)
      if (c.id == id) return c;
    Refuse(kNoObject, "no such case");
  }
  json PrivateCaseDelete(const std::string& userId, const json& args) {
    JorvelCase& item = OwnCase(userId, args);
    auto& cases = User(userId).cases;
    // The index comes from the element's place in the vector, which holds because OwnCase returns
    // a reference into that same vector.
    cases.erase(cases.begin() + (&item - cases.data()));
    return json::object();
  }
  json PrivateCaseUpdate(const std::string& userId, const json& args) {
    JorvelCase& item = OwnCase(userId, args);
    int id = item.id;
    // The whole case is replaced by the sent one, then its stored id is put back.
    item = args.at("case").get<JorvelCase>();
    item.id = id;
    return {{"case", item}};
  }

  // "My" lists hold orders the user created; team lists hold orders sent to a team the user
  // belongs to.
  json DiagnosticListOfMy(const std::string& userId, const json& args) {
    return OrderList(userId, std::string(), args, false);
  }
  json DiagnosticUpdatedListOfMy(const std::string& userId, const json& args) {
    return OrderList(userId, std::string(), args, true);
  }
  json DiagnosticListOfTeam(const std::string& userId, const json& args) {
    return OrderList(userId, Str(args, "teamId"), args, false);
  }
  json DiagnosticUpdatedListOfTeam(const std::string& userId, const json& args) {
    return OrderList(userId, Str(args, "teamId"), args, true);
  }
  json DiagnosticCreate(const std::string& userId, const json& args);
  json DiagnosticActivate(const std::string& userId, const json& args) {
    // Only the creator can activate, and only a NEW order. Activation moves it to WAITING and
    // marks the study's transfer as complete.
    Order& order = CreatorOrder(userId, args, {"NEW"});
    order.record.state = "WAITING";
    order.record.study.transferStatus = "COMPLETED";
    TouchOrder(order);
    return OrderAnswer(order);
  }
  json DiagnosticCancel(const std::string& userId, const json& args) {
    Order& order = CreatorOrder(userId, args, {"NEW", "WAITING"});
    order.record.state = "CANCELLED";
    TouchOrder(order);
    return OrderAnswer(order);
  }
  json DiagnosticHaReceive(const std::string& userId, const json& args) {
    // Confirms the creator has fetched the report; DiagnosticRevise clears the flag again.
    Order& order = CreatorOrder(userId, args, {"VERIFIED", "REVISED"});
    order.record.reportReceived = true;
    TouchOrder(order);
    return OrderAnswer(order);
  }
  Order& CreatorOrder(const std::string& userId, const json& args, std::initializer_list<const char*> states) {
    Order& order = RequireOrder(args);
    if (order.creatorId != userId) Refuse(kRefused, "not your order");
    RequireState(order, states);
    return order;
  }
  static void RequireState(const Order& order, std::initializer_list<const char*> states) {
    for (const char* s : states)
      if (order.record.state == s) return;
    Refuse(kRefused, "the order is " + order.record.state);
  }
  // The calling member of the order's team; refused when another member holds the lock.
  Member& TeamMember(const std::string& userId, Order& order) {
    // Only the members list counts, so an owner is a member because TeamCreate adds one.
    auto team = teams.find(order.teamId);
    Member* member = team == teams.end() ? nullptr : MemberOf(team->second, userId);
    if (!member) Refuse(kRefused, "not a member of the order's team");
    // Passes when the order is unlocked or the caller holds the lock.
    if (order.record.locked && order.record.lockOwner.id != userId) Refuse(kRefused, "locked by another member");
    return *member;
  }
  json DiagnosticLock(const std::string& userId, const json& args) {
    Order& order = RequireOrder(args);
    // Any member may lock, even one without edit or verify permission. Locking again as the holder
    // just refreshes the lock.
    TeamMember(userId, order);
    order.record.locked = true;
    order.record.lockOwner = User(userId).info;
    // The first lock of a WAITING order starts its processing.
    if (order.record.state == "WAITING") order.record.state = "PROCESSING";
    TouchOrder(order);
    return OrderAnswer(order);
  }
  json DiagnosticUnLock(const std::string& userId, const json& args) {
    Order& order = RequireOrder(args);
    // Unlocking is open to the holder, or to any member while no one holds the lock.
    TeamMember(userId, order);
    order.record.locked = false;
    order.record.lockOwner = JorvelUserInfo();
    TouchOrder(order);
    return OrderAnswer(order);
  }
  // Report, verification and revision: one text pair each, one time stamp that is also the
  // report's update time.
  json Write(const std::string& userId, const json& args, const char* kind) {
    Order& order = RequireOrder(args);
    Member& member = TeamMember(userId, order);
    // The request is parsed after the membership check and before the permission and state checks.
    DiagnosticReportRequest request = args.at("request").get<DiagnosticReportRequest>();
    DiagnosticRecord& r = order.record;
    int64_t now = Now();
    std::string time = std::to_string(now);
    std::string which = kind;
    // Any kind other than "report" or "verify" is treated as a revision.
    if (which == "report") {
      if (!member.edit) Refuse(kRefused, "no permission to report");
      // The order moves WAITING or PROCESSING → REPORTED → VERIFIED → REVISED, and revising can
      // repeat. Reporting needs no lock, so a WAITING order can be reported directly.
      RequireState(order, {"WAITING", "PROCESSING"});
      r.state = "REPORTED";
      r.reportFinding = request.finding;
      r.reportConclusion = request.conclusion;
      r.reporter = User(userId).info;
      r.reporterSignedName = member.signedName;
      r.reportTime = time;
    } else if (which == "verify") {
      if (!member.verify) Refuse(kRefused, "no permission to verify");
      RequireState(order, {"REPORTED"});
      r.state = "VERIFIED";
      r.verifyFinding = request.finding;
      r.verifyConclusion = request.conclusion;
      r.verifier = User(userId).info;
      r.verifierSignedName = member.signedName;
      r.verifyTime = time;
    } else {
      if (!member.verify) Refuse(kRefused, "no permission to revise");
      RequireState(order, {"VERIFIED", "REVISED"});
      r.state = "REVISED";
      r.reviseFinding = request.finding;
      r.reviseConclusion = request.conclusion;
      r.reviseTime = time;
      r.reportReceived = false;  // the client fetches the revised report again
    }
    r.reportAuthorName = request.author;
    r.reportVerifierName = request.verifier;
    r.study.reportSeriesUID = request.seriesUID;
    // This is the one time kept as a number; the other times above are texts.
    r.reportUpdatedTime = now;
    TouchOrder(order);
    return OrderAnswer(order);
  }
  json DiagnosticReport(const std::string& userId, const json& args) { return Write(userId, args, "report"); }
  json DiagnosticVerify(const std::string& userId, const json& args) { return Write(userId, args, "verify"); }
  json DiagnosticRevise(const std::string& userId, const json& args) { return Write(userId, args, "revise"); }
  json GetNotifyIndicator(const std::string& userId, const json&) {
    // The counters only ever rise, apart from the StartOver hook; a client compares them between
    // polls.
    NotifyIndicator indicator = User(userId).counters;
    indicator.userId = userId;
    return {{"indicator", indicator}};
  }

  json TeamListOfMine(const std::string& userId, const json&) {
    std::vector<TeamRecord> mine;
    // The owner is found too, because the owner is in members.
    for (auto& [id, team] : teams)
      if (MemberOf(team, userId)) mine.push_back(TeamOut(team));
    return {{"teams", mine}};
  }
  json TeamCreate(const std::string& userId, const json& args) {
    std::string name = Str(args, "name");
    if (name.empty()) Refuse(kRefused, "empty team name");
    // Any number with a valid code passes, not only the caller's own.
    TakeCode(Str(args, "mobile"), Str(args, "code"));
    Team team;
    team.record.id = NewId();
    // The searchable sid adds 100000 to the id, so team "7" gets sid "100007".
    team.record.sid = std::to_string(100000 + std::stoll(team.record.id));
    team.record.serviceType = "PUBLIC";
    team.record.state = "NORMAL";
    team.record.name = name;
    team.record.description = Str(args, "description");
    team.record.totalAmount = "0";
    team.record.chargeMode = "FREE";
    team.record.platformFee = "0";
    team.record.createdTime = std::to_string(Now());
    team.ownerId = userId;
    // The member id is drawn after the team id, so the owner's membership is numbered one higher
    // than the team.
    team.members.push_back(Member{NewId(), userId, std::string(), true, true});
    // The team is moved into the map first so that TouchTeam and TeamOut work on the stored copy.
    Team& stored = teams[team.record.id] = std::move(team);
    TouchTeam(stored);
    return {{"team", TeamOut(stored)}};
  }
  json TeamSearch(const std::string&, const json& args) {
    std::string text = Str(args, "text");
    for (auto& [id, team] : teams)
      if (!text.empty() && team.record.sid == text) return {{"team", TeamOut(team)}};
    Refuse(kNoTeam, "no team has this code");
  }
  json UpdateTeamField(const std::string& userId, const json& args, std::string TeamRecord::*field) {
    Team& team = RequireTeam(Str(args, "teamId"));
    RequireOwner(team, userId);
    std::string value = Str(args, "value");
    if (value.empty()) Refuse(kRefused, "empty value");
    // The pointer-to-member comparison picks out the service type field, the only one whose values
    // are limited.
    if (field == &TeamRecord::serviceType && value != "PRIVATE" && value != "PUBLIC")
      Refuse(kRefused, "unknown service type");
    team.record.*field = value;
    TouchTeam(team);
    return {{"team", TeamOut(team)}};
  }
  json TeamUpdateName(const std::string& u, const json& a) { return UpdateTeamField(u, a, &TeamRecord::name); }
  json TeamUpdateDesc(const std::string& u, const json& a) {
    return UpdateTeamField(u, a, &TeamRecord::description);
  }
  json TeamUpdateInstName(const std::string& u, const json& a) {
    return UpdateTeamField(u, a, &TeamRecord::institutionName);
  }
  json TeamUpdateType(const std::string& u, const json& a) {
    return UpdateTeamField(u, a, &TeamRecord::serviceType);
  }
  json TeamMemberAdd(const std::string& userId, const json& args) {
    Team& team = RequireTeam(Str(args, "teamId"));
    RequireOwner(team, userId);
    auto added = args.at("users").get<std::vector<JorvelUserInfo>>();
    // Every user is checked first, so an unknown id refuses the call before anyone is added.
    for (const JorvelUserInfo& user : added) User(user.id);  // all known before any is added
    for (const JorvelUserInfo& user : added) {
      if (MemberOf(team, user.id)) continue;
      team.members.push_back(Member{NewId(), user.id, std::string(), false, false});
      // Adding an existing member again is skipped without an error.
      ++users[user.id].counters.teamOrders;  // the new member sees the team's orders
    }
    TouchTeam(team);
    return {{"team", TeamOut(team)}};
  }
  json TeamMemberDeleteByIds(const std::string& userId, const json& args) {
    Team& team = RequireTeam(Str(args, "teamId"));
    RequireOwner(team, userId);
    auto ids = args.at("userIds").get<std::vector<std::string>>();
    // Ids that name no member are ignored without an error.
    if (std::find(ids.begin(), ids.end(), team.ownerId) != ids.end()) Refuse(kRefused, "the owner stays");
    TouchTeam(team);  // the removed members learn it too
    std::erase_if(team.members,
                  [&](const Member& m) { return std::find(ids.begin(), ids.end(), m.userId) != ids.end(); });
    return {{"team", TeamOut(team)}};
  }
  // Searches every team for the member id; the returned pointers point into teams and that team's
  // members.
  std::pair<Team*, Member*> Membership(const std::string& memberId) {
    for (auto& [id, team] : teams)
      for (Member& m : team.members)
        if (m.id == memberId) return {&team, &m};
    Refuse(kNoObject, "no such member");
  }
  json MemberSetSignedName(const std::string& userId, const json& args) {
    auto [team, member] = Membership(Str(args, "memberId"));
    // A member may set their own signed name, and the owner may set any member's.
    if (team->ownerId != userId && member->userId != userId) Refuse(kRefused, "not the owner or the member");
    member->signedName = Str(args, "signedName");
    TouchTeam(*team);
    return {{"team", TeamOut(*team)}};
  }
  json MemberSetPermission(const std::string& userId, const json& args) {
    auto [team, member] = Membership(Str(args, "memberId"));
    RequireOwner(*team, userId);
    // Missing flags become false, so both permissions are sent together each time.
    member->edit = args.value("editPermit", false);
    member->verify = args.value("verifyPermit", false);
    TouchTeam(*team);
    return {{"team", TeamOut(*team)}};
  }
  json TeamWhiteBlackList(const std::string& userId, const json& args) {
    Team& team = RequireTeam(Str(args, "teamId"));
    if (!MemberOf(team, userId)) Refuse(kRefused, "not a member of the team");
    return {{"white", ListOut(team, team.white)}, {"black", ListOut(team, team.black)}};
  }
  // Adding an entry already on the list, or removing one not on it, changes nothing, but the team
  // is still touched. PRIVATE teams only take orders from their white list, and other teams refuse
  // those on their black list (see DiagnosticCreate).
  json ChangeList(const std::string& userId, const json& args, std::vector<ListEntry> Team::*list, bool add) {
    Team& team = RequireTeam(Str(args, "teamId"));
    RequireOwner(team, userId);
    std::string user = args.at("user").get<JorvelUserInfo>().id;
    User(user);
    auto& entries = team.*list;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ListEntry& e) { return e.userId == user; });
    if (add && found == entries.end()) entries.push_back(ListEntry{NewId(), user});
    if (!add && found != entries.end()) entries.erase(found);
    TouchTeam(team);
    return {{"list", ListOut(team, entries)}};
  }
  json TeamWhiteListAdd(const std::string& u, const json& a) { return ChangeList(u, a, &Team::white, true); }
  json TeamWhiteListDelete(const std::string& u, const json& a) { return ChangeList(u, a, &Team::white, false); }
  json TeamBlackListAdd(const std::string& u, const json& a) { return ChangeList(u, a, &Team::black, true); }
  json TeamBlackListDelete(const std::string& u, const json& a) { return ChangeList(u, a, &Team::black, false); }
  json UserSearch(const std::string&, const json& args) {
    std::string text = Str(args, "text");
    std::vector<JorvelUserInfo> found;
    for (auto& [id, account] : users) {
      const JorvelUserInfo& u = account.info;
      // Names and nicknames match case-insensitively by substring; userID must match exactly.
      if (!text.empty() && (Contains(u.userName, text) || Contains(u.nickName, text) || u.userID == text))
        found.push_back(u);
    }
    return {{"users", found}};
  }

  json PayOrvantaTeam(const std::string& userId, const json& args) {
    Team& team = RequireTeam(Str(args, "teamId"));
    if (!MemberOf(team, userId)) Refuse(kRefused, "not a member of the team");
    std::string amount = Str(args, "amount");
    long long cents = ParseAmount(amount);
    // "abc" parses as -1 and "0" as 0, so both are refused.
    if (amount.empty() || cents <= 0) Refuse(kRefused, "the amount must be positive");
    PayOrderRecord order;
    order.teamId = team.record.id;
    // The amount is normalized before it is shown, so "12.50" appears as "12.5" in both amount and
    // fee.
    order.amount = AmountText(cents);
    // A trade number is "P", a fresh id and six random digits, for example "P42" followed by the
    // digits.
    order.tradeNo = "P" + NewId() + RandomDigits(6);
    order.fee = order.amount;
    order.state = "WAITING";
    order.qrText = "orvanta-pay://" + order.tradeNo + "?fee=" + order.fee;
    payments[order.tradeNo] = Payment{team.record.id, cents, false, false};
    return {{"order", order}};
  }
  json PayStatusOrvantaTeam(const std::string&, const json& args) {
    auto found = payments.find(Str(args, "tradeNo"));
    // The trade number has to belong to the team named in the call.
    if (found == payments.end() || found->second.teamId != Str(args, "teamId")) Refuse(kNoObject, "no such payment");
    Payment& payment = found->second;
    if (!payment.paid) Refuse(kRefused, "not paid yet");
    Team& team = RequireTeam(payment.teamId);
    if (!payment.credited) {
      payment.credited = true;
      // For example, a total of "10" plus a payment of 1250 cents gives 1000 + 1250 = 2250 cents,
      // shown as "22.5".
      team.record.totalAmount = AmountText(ParseAmount(team.record.totalAmount) + payment.amount);
      TouchTeam(team);
    }
    return {{"team", TeamOut(team)}};
  }

  // Shared by UserRegister and the AddUser hook. The public userID adds 10000000 to the id, so id
  // "3" gets "10000003". The station is pointed at the current node, and SetNode later moves every
  // station.
  Account& AddAccount(const std::string& name, const std::string& password, const std::string& mobile,
                      const std::string& nick) {
    std::string id = NewId();
    Account& account = users[id];
    account.info = JorvelUserInfo{id, std::to_string(10000000 + std::stoll(id)), name, nick, mobile};
    account.password = password;
    account.station.stationKey = "S" + id;
    account.station.stationID = RandomDigits(9);
    account.station.aeTitle = "CLOUD" + id;
    account.station.host = nodeHost;
    account.station.port = nodePort;
    return account;
  }
};

json ConsultFixture::Impl::OrderList(const std::string& userId, const std::string& teamId, const json& args,
                                     bool updated) {
  if (!teamId.empty()) {
    Team& team = RequireTeam(teamId);
    if (!MemberOf(team, userId)) Refuse(kRefused, "not a member of the team");
  }
  // An empty text means no bound (-1). Otherwise the whole text has to be digits, unlike
  // RequireOrder, which accepts a numeric prefix.
  auto number = [](const std::string& text) -> long long {
    if (text.empty()) return -1;
    try {
      size_t used = 0;
      long long value = std::stoll(text, &used);
      if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    Refuse(kRefused, "not an order id: " + text);
  };
  std::vector<DiagnosticRecord> records;
  long long from = number(Str(args, updated ? "lastId" : "startId"));
  int since = updated ? args.value("stamp", 0) : 0;
  int count = updated ? 0 : args.value("count", 20);
  // A count of zero or below becomes 20, and anything above 200 becomes 200.
  if (!updated && (count <= 0 || count > 200)) count = count <= 0 ? 20 : 200;
  // Newest first: ids come from a rising counter, so the map's order is creation order.
  for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
    const Order& order = it->second;
    if (teamId.empty() ? order.creatorId != userId : order.teamId != teamId) continue;
    if (updated) {
      // Updated lists cover orders from lastId upward, newest first, keeping only those changed
      // after the client's stamp.
      if (from >= 0 && it->first < from) break;
      if (order.changed <= since) continue;
    } else {
      // startId is an inclusive upper bound. With 30 of the user's orders and a count of 20, the
      // first page holds ids 30 to 11, and startId 10 returns 10 to 1.
      if (from >= 0 && it->first > from) continue;
      if (static_cast<int>(records.size()) == count) break;
    }
    records.push_back(OrderOut(order));
  }
  // The current stamp goes back to the client, which passes it as "stamp" on the next updated
  // list.
  return {{"records", records}, {"stamp", stamp}};
}

json ConsultFixture::Impl::DiagnosticCreate(const std::string& userId, const json& args) {
  DiagnosticCreateRequest request = args.at("request").get<DiagnosticCreateRequest>();
  Team* team = nullptr;
  // A team id takes precedence; only without one is the team looked up by sid.
  if (!request.teamId.empty()) {
    team = &RequireTeam(request.teamId);
  } else {
    for (auto& [id, t] : teams)
      if (!request.teamSid.empty() && t.record.sid == request.teamSid) team = &t;
    if (!team) Refuse(kNoTeam, "no such team");
  }
  if (team->record.state == "BLOCKED") Refuse(kTeamBlocked, "the team is blocked");
  auto listed = [&](const std::vector<ListEntry>& list) {
    return std::any_of(list.begin(), list.end(), [&](const ListEntry& e) { return e.userId == userId; });
  };
  // Private teams take orders only from users on their white list; other teams take them from
  // anyone not on their black list.
  if (team->record.serviceType == "PRIVATE" ? !listed(team->white) : listed(team->black))
    Refuse(kRefused, "the team does not take orders from this user");
  if (request.seriesUIDs.empty()) Refuse(kRefused, "no series");
  // The fee is taken when the order is created, and a balance exactly equal to the fee is enough.
  // For example, a total of "10" and a fee of "2.5" leave 1000 - 250 = 750 cents, shown as "7.5".
  if (team->record.chargeMode == "PAID") {
    long long balance = ParseAmount(team->record.totalAmount), fee = ParseAmount(team->record.platformFee);
    if (balance < fee) Refuse(kNoBalance, "the team's balance is too low");
    team->record.totalAmount = AmountText(balance - fee);
    TouchTeam(*team);
  }

  Order order;
  order.creatorId = userId;
  order.teamId = team->record.id;
  DiagnosticRecord& r = order.record;
  r.id = NewId();
  char number[32];
  // The order number is the id padded to eight digits, so id 42 gives "DX00000042".
  std::snprintf(number, sizeof number, "DX%08lld", std::stoll(r.id));
  r.orderNumber = number;
  r.creator = User(userId).info;
  r.state = "NEW";
  r.extraText = request.modalities;
  r.comments = request.comments;
  r.study.transferKey = "TK" + r.id + "-" + RandomHex(8);
  r.study.patientID = request.patientID;
  r.study.studyUID = request.studyUID;
  r.study.seriesUIDs = request.seriesUIDs;
  // The study is sent to the node configured at creation; a later SetNode does not move existing
  // orders.
  r.study.aeTitle = nodeAeTitle;
  r.study.host = nodeHost;
  r.study.port = nodePort;
  r.patientName = request.patientName;
  r.patientSex = request.patientSex;
  r.patientAge = request.patientAge;
  r.dicomDate = request.studyDate;
  // The sender, which the report editor shows at the end of its title.
  r.titleSuffix = r.creator.nickName.empty() ? r.creator.userName : r.creator.nickName;
  r.infoText = std::to_string(request.imageCount) + " images";
  r.orderTime = Now();
  // The order is keyed by its numeric id, which keeps OrderList's newest-first walk in creation
  // order.
  Order& stored = orders[std::stoll(r.id)] = std::move(order);
  TouchOrder(stored);
  return OrderAnswer(stored);
}

ConsultFixture::Impl::Impl() {
  notice.noticeType = "msg";
// The stringified name is both the URL's operation and the handler's name; the flag says whether a
// session is required.
#define OP(name, login) operations[#name] = Operation{&Impl::name, login}
  OP(Login, false);
  OP(Logout, false);
  OP(UpdateNickName, true);
  OP(VerifyCodeForRegister, false);
  OP(UserRegister, false);
  OP(UserSearchByUserName, false);
  OP(VerifyCode, false);
  OP(TokenByMobile, false);
  OP(PasswordUpdate, false);
  OP(Feedback, false);
  OP(AppTrace, false);
  OP(UpdateCheck, false);
  OP(GetCloudStation, true);
  OP(EnableCloudStation, true);
  OP(SearchCloudStation, true);
  OP(GetPublicCase, false);
  OP(GetPrivateCase, true);
  OP(PrivateCaseAdd, true);
  OP(PrivateCaseDelete, true);
  OP(PrivateCaseUpdate, true);
  OP(DiagnosticListOfMy, true);
  OP(DiagnosticUpdatedListOfMy, true);
  OP(DiagnosticListOfTeam, true);
  OP(DiagnosticUpdatedListOfTeam, true);
  OP(DiagnosticCreate, true);
  OP(DiagnosticActivate, true);
  OP(DiagnosticCancel, true);
  OP(DiagnosticHaReceive, true);
  OP(DiagnosticLock, true);
  OP(DiagnosticUnLock, true);
  OP(DiagnosticReport, true);
  OP(DiagnosticVerify, true);
  OP(DiagnosticRevise, true);
  OP(GetNotifyIndicator, true);
  OP(TeamListOfMine, true);
  OP(TeamCreate, true);
  OP(TeamSearch, true);
  OP(TeamUpdateName, true);
  OP(TeamUpdateDesc, true);
  OP(TeamUpdateInstName, true);
  OP(TeamUpdateType, true);
  OP(TeamMemberAdd, true);
  OP(TeamMemberDeleteByIds, true);
  OP(MemberSetSignedName, true);
  OP(MemberSetPermission, true);
  OP(TeamWhiteBlackList, true);
  OP(TeamWhiteListAdd, true);
  OP(TeamWhiteListDelete, true);
  OP(TeamBlackListAdd, true);
  OP(TeamBlackListDelete, true);
  OP(UserSearch, true);
  OP(PayOrvantaTeam, true);
  OP(PayStatusOrvantaTeam, true);
#undef OP

  // Every answer is a JSON object; refusals are answers too (HTTP 200 with ok false).
  server.Post(R"(/api/([A-Za-z]+))", [this](const httplib::Request& request, httplib::Response& response) {
    {
      // The delay is read once on arrival. Setting it to zero wakes waiting requests at once, but
      // setting a new non-zero value neither lengthens nor shortens a wait already running.
      std::unique_lock<std::mutex> hold(delayLock);
      const int delay = delayMs;
      delayChanged.wait_for(hold, std::chrono::milliseconds(delay), [this] { return delayMs == 0; });
    }
    std::string auth = request.get_header_value("Authorization");
    // The token follows the 7-character "Bearer " prefix; any other header gives an empty token,
    // which matches no session.
    std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
    const std::string operation = request.matches[1];
    // The answer is computed, and any change of state made, before the hold below, so other
    // requests already see the change while this answer waits.
    std::string answer = Answer(operation, token, request.body);
    {
      // Answered as it came, sent only when released: an answer that arrives late.
      std::unique_lock<std::mutex> hold(delayLock);
      // toHold is a multiset, so calling HoldNext twice holds the next two answers. The wait ends
      // at any ReleaseHeld after this point, which frees every answer held at that moment.
      if (auto held = toHold.find(operation); held != toHold.end()) {
        toHold.erase(held);
        const uint64_t release = releases;
        delayChanged.wait(hold, [&] { return releases != release; });
      }
    }
    response.set_content(answer, "application/json");
  });
  server.Post(R"(/admin/([A-Za-z]+))", [this](const httplib::Request& request, httplib::Response& response) {
    // The body is parsed without throwing, and an empty body counts as {}.
    json args = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    json answer;
    try {
      if (args.is_discarded() || !args.is_object()) throw std::runtime_error("the body is not a JSON object");
      answer = AdminCall(request.matches[1], args);
      answer["ok"] = true;
    } catch (const std::exception& e) {
      answer = {{"ok", false}, {"error", {{"code", kRefused}, {"message", e.what()}}}};
      // Hook failures get HTTP 400, unlike API refusals, which are sent with status 200.
      response.status = 400;
    }
    response.set_content(Dump(answer), "application/json");
  });
  server.set_tcp_nodelay(true);  // answers go out at once, not after the peer's delayed ack
  // The keep-alive limit lets a client reuse a single connection for a long test.
  server.set_keep_alive_max_count(100000);
  // The payload limit is 16 MiB.
  server.set_payload_max_length(16u << 20);
  // Enough threads for every kept-alive connection of a busy client plus the hooks.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
}

std::string ConsultFixture::Impl::Answer(const std::string& operation, const std::string& token,
                                         const std::string& body) {
  // A body that fails to parse becomes a discarded value, which is logged as null and refused by
  // Serve.
  json args = json::parse(body, nullptr, false);
  std::lock_guard<std::mutex> hold(lock);
  std::string userId;
  if (auto session = sessions.find(token); session != sessions.end()) userId = session->second;
  // A pop before each push keeps the log at kMaxLoggedRequests entries at most.
  if (requests.size() == kMaxLoggedRequests) requests.pop_front();
  requests.push_back({{"operation", operation}, {"args", args.is_discarded() ? json() : args}, {"user", userId}});
  // A scripted answer is sent as given, skipping Serve: no login check is made and no state
  // changes, though the request is still logged.
  if (auto script = scripted.find(operation); script != scripted.end() && !script->second.empty()) {
    std::string answer = std::move(script->second.front());
    script->second.pop_front();
    return answer;
  }
  return Dump(Serve(operation, args, userId, token));
}

json ConsultFixture::Impl::Serve(const std::string& operation, const json& args, const std::string& userId,
                                 const std::string& token) {
  try {
    if (args.is_discarded() || !args.is_object()) Refuse(kRefused, "the request is not a JSON object");
    auto found = operations.find(operation);
    if (found == operations.end()) Refuse(kRefused, "unknown operation " + operation);
    if (found->second.needsLogin && userId.empty()) Refuse(kRefused, "login required");
    json answer = (this->*found->second.handler)(userId, args);
    // The session is erased only after the handler succeeds, so the token stays valid while Logout
    // itself runs.
    if (operation == "Logout") sessions.erase(token);
    answer["ok"] = true;
    return answer;
  } catch (const Refusal& refusal) {
    return {{"ok", false}, {"error", {{"code", refusal.code}, {"message", refusal.message}}}};
  } catch (const json::exception& e) {
    return {{"ok", false}, {"error", {{"code", kRefused}, {"message", std::string("bad arguments: ") + e.what()}}}};
  }
}

json ConsultFixture::Impl::AdminCall(const std::string& name, const json& args) {
  // Hooks take lock, and some of them take delayLock while holding it. The API handler never holds
  // both mutexes at once, so the two cannot deadlock.
  std::lock_guard<std::mutex> hold(lock);
  try {
    // The code is only read, so the client can still use it.
    if (name == "SmsCode") {
      auto found = codes.find(Str(args, "mobile"));
      if (found == codes.end()) throw std::runtime_error("no code was sent to this number");
      return {{"code", found->second.code}};
    }
    if (name == "AddUser") {
      std::string userName = Str(args, "userName");
      // Only the user name is checked; the password may be empty.
      if (userName.empty() || UserByName(userName)) throw std::runtime_error("empty or taken user name");
      Account& account = AddAccount(userName, Str(args, "password"), Str(args, "mobile"), Str(args, "nickName"));
      return {{"user", account.info}};
    }
    if (name == "MarkPaid") {
      auto found = payments.find(Str(args, "tradeNo"));
      if (found == payments.end()) throw std::runtime_error("no such payment");
      found->second.paid = true;
      return json::object();
    }
    if (name == "SetOrderState") {
      Order& order = RequireOrder(args);
      // Any text is accepted and no transition is checked, which lets a test put an order in a
      // state the operations would not reach.
      order.record.state = Str(args, "state");
      TouchOrder(order);
      return {{"record", OrderOut(order)}};
    }
    if (name == "SetTeam") {
      Team& team = RequireTeam(Str(args, "teamId"));
      // Only the keys present are set. A present key whose value is not a text makes Str refuse,
      // which comes back as a failed hook.
      for (auto [key, field] : {std::pair{"serviceType", &TeamRecord::serviceType}, {"state", &TeamRecord::state},
                                {"chargeMode", &TeamRecord::chargeMode}, {"totalAmount", &TeamRecord::totalAmount},
                                {"platformFee", &TeamRecord::platformFee}})
        if (args.contains(key)) team.record.*field = Str(args, key);
      TouchTeam(team);
      return {{"team", TeamOut(team)}};
    }
    if (name == "StartOver") {
      // As a service that restarts on its stored data: sessions and records stay, the change
      // stamps and counters begin again.
      stamp = 0;
      // Orders go back to change 0, so a client with an older, higher stamp sees none of them in
      // updated lists until they change again.
      for (auto& [id, order] : orders) order.changed = 0;
      for (auto& [id, account] : users) {
        account.counters.myOrders = account.counters.teamOrders = account.counters.teams = 0;
      }
      return json::object();
    }
    if (name == "SetClock") {
      // Zero returns to the real clock; code expiry and every time stamp follow this value.
      clock = args.value("now", int64_t{0});
      return json::object();
    }
    if (name == "SetDelay") {
      {
        std::lock_guard<std::mutex> hold(delayLock);
        delayMs = args.value("ms", 0);
      }
      // The notify wakes requests waiting in their delay, so setting zero lets them go on at once.
      delayChanged.notify_all();
      return json::object();
    }
    if (name == "HoldNext") {
      std::lock_guard<std::mutex> hold(delayLock);
      // Only the operation's next answer is held, and holds for the same operation add up.
      toHold.insert(Str(args, "operation"));
      return json::object();
    }
    if (name == "ReleaseHeld") {
      {
        std::lock_guard<std::mutex> hold(delayLock);
        // Each waiting answer compares this counter with the value it saw when it began to wait.
        ++releases;
      }
      delayChanged.notify_all();
      return json::object();
    }
    if (name == "SetNode") {
      nodeAeTitle = Str(args, "aeTitle");
      nodeHost = Str(args, "host");
      // An absent port becomes 0. Every account's station moves to the new node, while existing
      // orders keep the old one.
      nodePort = args.value("port", uint16_t{0});
      for (auto& [id, account] : users) {
        account.station.host = nodeHost;
        account.station.port = nodePort;
      }
      return json::object();
    }
    if (name == "SetNotice") {
      notice.noticeType = Str(args, "noticeType");
      notice.noticeContent = Str(args, "noticeContent");
      return json::object();
    }
    if (name == "SetUpdate") {
      update = args.at("info").get<UpdateInfo>();
      return json::object();
    }
    if (name == "AddPublicCase") {
      JorvelCase item = args.at("case").get<JorvelCase>();
      item.id = static_cast<int>(++nextId);
      publicCases.push_back(item);
      return {{"case", item}};
    }
    if (name == "ScriptNext") {
      // Raw answers are given per operation in the order they were queued.
      scripted[Str(args, "operation")].push_back(Str(args, "body"));
      return json::object();
    }
    // Returns a copy of the whole log, at most kMaxLoggedRequests entries.
    if (name == "Requests") return {{"requests", json(requests)}};
    if (name == "ClearRequests") {
      requests.clear();
      return json::object();
    }
    if (name == "Feedback") return {{"texts", feedback}};
  } catch (const Refusal& refusal) {
    // Refusals from the shared helpers, such as RequireOrder or Str, become hook failures with
    // their code in the text.
    throw std::runtime_error(refusal.code + ": " + refusal.message);
  }
  throw std::runtime_error("unknown hook " + name);
}

ConsultFixture::ConsultFixture() : impl_(std::make_unique<Impl>()) {}

ConsultFixture::~ConsultFixture() { Stop(); }

int ConsultFixture::Start(int port, const std::string& host) {
  // Stopping first lets a test start the same fixture again.
  Stop();
  // Port 0 lets the system choose, and bind_to_any_port returns the chosen port or -1; a given
  // port is returned as is when binding succeeds.
  int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return -1;
  impl_->port = bound;
  // The flag lets the wait below end if listen_after_bind returns before the server runs; the
  // shared_ptr keeps it alive for the thread.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl_->thread = std::thread([this, ended] {
    impl_->server.listen_after_bind();
    *ended = true;
  });
  // Stop only takes effect once the server runs.
  while (!impl_->server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void ConsultFixture::Stop() {
  // Held answers are released first, so no request thread stays blocked in the hold wait while the
  // server shuts down and the thread is joined.
  impl_->AdminCall("ReleaseHeld", json::object());
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ConsultFixture::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port.load()); }

// Calls the hook directly, not over HTTP; failures arrive as a thrown runtime_error instead of an
// ok false answer.
json ConsultFixture::Admin(const std::string& name, const json& args) { return impl_->AdminCall(name, args); }

json ConsultFixture::AddUser(const std::string& userName, const std::string& password, const std::string& mobile,
                             const std::string& nickName) {
  // Returns the new user's info, including the id and userID given by AddAccount.
  return Admin("AddUser", {{"userName", userName}, {"password", password}, {"mobile", mobile}, {"nickName", nickName}})
      .at("user");
}

int ConsultFixture::Requests(const std::string& operation) {
  // Only the capped log is counted, and the ClearRequests hook empties it.
  const json log = Admin("Requests");
  int n = 0;
  for (const auto& r : log.at("requests")) n += r.at("operation") == operation;
  return n;
}

std::string ConsultFixture::SmsCode(const std::string& mobile) {
  // Throws when no code was sent to the number, because the hook fails.
  return Admin("SmsCode", {{"mobile", mobile}}).at("code").get<std::string>();
}

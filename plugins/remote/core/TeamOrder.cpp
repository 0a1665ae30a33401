/*
 * Carries a team member's side of a consultation order: the order's study store is opened by its
 * AE title, the order is locked and unlocked on the web service, and the consultation SR is built,
 * versioned, stored and submitted. SubmitReport ties these together. It loads the file
 * GetReportPath finds, marks that version unsent in the store and sends it through the network
 * store. It then calls the service and, only on success, clears the mark, stamps the report series
 * with the service's time and applies the answered record. StoreReportFile and FindReport set
 * teamReportPath_ under reportMutex_, and GetReportPath falls back to it when the base's fetched
 * path has no file. Names and permissions that come from the team go through a weak TeamLink, so
 * once the link is gone they answer empty or false.
 */
#include "TeamOrder.h"

#include <algorithm>
#include <filesystem>

#include "Gossamy.h"
#include "IArchiveDB.h"
#include "IKelvast.h"
#include "InstanceRecord.h"
#include "Jorvel.h"
#include "OrderStates.h"
#include "RemoteRecords.h"
#include "RemoteSession.h"
#include "SODcmDataset.h"
#include "SODcmSR.h"
#include "SODcmUtil.h"
#include "SOUtil.h"
#include "TeamLink.h"
#include "WebError.h"

namespace {

constexpr unsigned long kSeriesNumber = 0x00200011;
constexpr unsigned long kInstitutionName = 0x00080080;
constexpr unsigned long kPrivateCreator = 0x07390010;
constexpr unsigned long kReportKind = 0x07391000;
constexpr unsigned long kSopClassUID = 0x00080016;
constexpr unsigned long kSopInstanceUID = 0x00080018;
constexpr unsigned long kSeriesInstanceUID = 0x0020000E;
constexpr unsigned long kInstanceNumber = 0x00200013;
const char kConsultationReport[] = "TYPE_DIAG";

// Shared by every TeamOrder; SetClock replaces it for all of them at once.
std::mutex g_clockMutex;
std::function<std::time_t()> g_clock;  // guarded by g_clockMutex; empty: the computer's clock

// The clock is read under the mutex so a SetClock on another thread cannot swap it mid-call.
std::time_t Now() {
  std::lock_guard<std::mutex> guard(g_clockMutex);
  return g_clock ? g_clock() : std::time(nullptr);
}

// An empty path answers false without touching the filesystem; the error_code overload makes a
// filesystem error answer false instead of throwing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// Only spaces are skipped, then digits are read up to the first non-digit: " 25120301a" gives
// 25120301, while "" or "abc" gives -1, which matches no candidate number.
int LeadingNumber(const std::string& text) {
  int value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  return any ? value : -1;
}

std::string Utf8(const std::wstring& text) {
  return SOUtil::W2UTF8Str(text.c_str());
}

// The store's value naming the version of a report series that is being, or failed to be, sent.
std::string UnsentKey(const std::string& seriesUID) {
  return "Unsent:" + seriesUID;
}

}  // namespace

// An empty function makes Now fall back to the computer's clock.
void TeamOrder::SetClock(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> guard(g_clockMutex);
  g_clock = std::move(clock);
}

int TeamOrder::NextReportSeriesNumber(const std::vector<std::string>& seriesNumbers, int year, int month,
                                      int day) {
  // For 2025-12-03 this gives 25*1000000 + 12*10000 + 3*100 + 1 = 25120301.
  int number = (year % 100) * 1000000 + month * 10000 + day * 100 + 1;
  bool raised = true;
  // The scan restarts after every raise, so the order of the list does not matter. With
  // {"25120302", "25120301"}, the first pass raises to 25120302 on the second entry, the next pass
  // raises to 25120303 on the first entry, and a third pass finds no match.
  while (raised) {
    raised = false;
    for (const std::string& text : seriesNumbers) {
      if (!text.empty() && LeadingNumber(text) == number) {
        ++number;
        raised = true;
      }
    }
  }
  return number;
}

std::shared_ptr<TeamOrder> TeamOrder::Create(const std::shared_ptr<TeamLink>& team,
                                             const DiagnosticRecord& record) {
  // The AE title comes from the service and names a store folder.
  if (!RemoteRecords::IsSafeAETitle(record.study.aeTitle)) return nullptr;
  // A null store makes Create answer null, so an order never exists without its store.
  IKelvast* store = Gossamy::ArchiveDB()->OpenStore(record.study.aeTitle.c_str(), nullptr);
  if (!store) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<TeamOrder> order(new TeamOrder(team, store));
  // The record is applied without notifying, since no observer can be attached yet.
  order->OrderObject::Update(record, false);
  return order;
}

TeamOrder::TeamOrder(const std::shared_ptr<TeamLink>& team, IKelvast* store)
    : OrderObject(store), teamLink_(team) {}

TeamOrder::~TeamOrder() {
  // Unregisters from the network store before the store is handed back to the archive.
  RemoteSession::NetworkStore()->RemoveCallback(this);
  if (store_) Gossamy::ArchiveDB()->ReleaseStore(store_);
}

// The path fetched by the base wins; the team's own path, set by StoreReportFile or FindReport, is
// used only when that file is gone. No store search is made here.
bool TeamOrder::GetReportPath(std::string& path) {
  std::string fetched = ReportPath();
  if (FileExists(fetched)) {
    path = fetched;
    return true;
  }
  std::lock_guard<std::mutex> guard(reportMutex_);
  if (!FileExists(teamReportPath_)) return false;
  path = teamReportPath_;
  return true;
}

// On a refused call the local record is left unchanged. On success the answered record replaces it
// with notification, so GetLockState reflects the lock.
bool TeamOrder::Lock() {
  DiagnosticRecord answer;
  WebError error;
  if (!Web_DiagnosticLock(Record().id, &answer, &error)) return false;
  Update(answer, true);
  return true;
}

bool TeamOrder::UnLock() {
  DiagnosticRecord answer;
  WebError error;
  if (!Web_DiagnosticUnLock(Record().id, &answer, &error)) return false;
  Update(answer, true);
  return true;
}

bool TeamOrder::Report(WebError* error) {
  return SubmitReport(Submit::Report, error);
}
bool TeamOrder::Verify(WebError* error) {
  return SubmitReport(Submit::Verify, error);
}
bool TeamOrder::Revise(WebError* error) {
  return SubmitReport(Submit::Revise, error);
}

bool TeamOrder::SubmitReport(Submit kind, WebError* error) {
  WebError local;
  // Callers may pass null; failures then still write to a local WebError that is dropped.
  if (!error) error = &local;
  std::string path;
  // Without a report file nothing is marked or sent, the service is not called, and no error code
  // is set.
  if (!GetReportPath(path)) return false;
  SODcmSR sr;
  if (!sr.LoadFile(path.c_str(), true)) {
    // Without a code the caller would show an empty message.
    error->code = "20001";
    return false;
  }
  std::wstring finding, conclusion, author, verifier;
  sr.GetFinding(finding);
  sr.GetConclusion(conclusion);
  sr.GetAuthorObserverName(author);
  sr.GetVerifyingObserverName(verifier);
  // A verified document that names no verifier (Verifying Observer Name may not be empty)
  // names the user it is verified under.
  if (kind != Submit::Report && verifier.empty() && sr.IsVerified()) {
    const std::string name = GetMyVerifyingName();
    if (!sr.SetVerifyingObserverName(SOUtil::UTF82WStr(name.c_str()).c_str()) ||
        !sr.SaveFile(path.c_str(), true)) {
      error->code = "20001";
      return false;
    }
  }
  std::string sopClass, sopInstance, seriesUID;
  SODcmDataset* dataset = sr.GetDataset();
  dataset->GetString(kSopClassUID, sopClass);
  dataset->GetString(kSopInstanceUID, sopInstance);
  dataset->GetString(kSeriesInstanceUID, seriesUID);

  // Marked before it leaves, cleared once the service took it: a version whose send failed, or
  // was cut short, opens later as what it is. The mark only serves that later opening, so a mark
  // the store could not keep does not hold the send; one left behind opens a sent version as a
  // draft, to be sent again.
  const std::string unsent = UnsentKey(seriesUID);
  store_->SetValue(unsent.c_str(), sopInstance.c_str());
  DiagnosticRecord record = Record();
  DCMUpload upload;
  FillTransfer(record, upload);
  upload.files.push_back({sopClass, sopInstance, path});
  if (!RemoteSession::NetworkStore()->SendNow(upload)) {
    error->code = "20001";
    return false;
  }
  // The SR's wide strings are turned into UTF-8 for the service, along with the report's series
  // UID.
  DiagnosticReportRequest request{Utf8(author), Utf8(verifier), Utf8(finding), Utf8(conclusion), seriesUID};
  DiagnosticRecord answer;
  bool ok = false;
  switch (kind) {
    case Submit::Report:
      ok = Web_DiagnosticReport(record.id, &request, &answer, error);
      break;
    case Submit::Verify:
      ok = Web_DiagnosticVerify(record.id, &request, &answer, error);
      break;
    case Submit::Revise:
      ok = Web_DiagnosticRevise(record.id, &request, &answer, error);
      break;
  }
  // On a refused call `error` holds the service's code, and the unsent mark stays, so
  // IsUnsentVersion keeps answering true for this instance.
  if (!ok) return false;
  store_->SetValue(unsent.c_str(), "");
  // The time the service gave for this kind of submission.
  const std::string& stamp = kind == Submit::Report   ? answer.reportTime
                             : kind == Submit::Verify ? answer.verifyTime
                                                      : answer.reviseTime;
  // Keyed by the answered record's report series UID, the store keeps the time of this submission.
  store_->SetValue(answer.study.reportSeriesUID.c_str(), stamp.c_str());
  Update(answer, true);
  return true;
}

// The series number is computed even when no image is found. An empty or unloadable study yields
// the day's first number and false.
bool TeamOrder::FindReportSource(std::string& imagePath, int& seriesNumber) {
  PatientRecord study;
  LoadLocalStudy(study);
  std::time_t now = Now();
  std::tm local{};
  // The local date, not UTC, picks the number's yyMMdd part.
  localtime_r(&now, &local);
  std::vector<std::string> numbers;
  for (const SeriesRecord& series : study.series) numbers.push_back(series.seriesNumber);
  seriesNumber = NextReportSeriesNumber(numbers, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Series are tried in the record's order, and the first instance whose file exists is the source
  // image.
  for (const std::string& uid : Record().study.seriesUIDs) {
    for (const SeriesRecord& series : study.series) {
      if (series.seriesUID != uid) continue;
      for (const InstanceRecord& instance : series.instances) {
        if (FileExists(instance.storePath)) {
          imagePath = instance.storePath;
          return true;
        }
      }
    }
  }
  return false;
}

bool TeamOrder::CreateReportSR(SODcmSR& sr) {
  std::string imagePath;
  int seriesNumber = 0;
  if (!FindReportSource(imagePath, seriesNumber)) return false;
  if (!SODcmUtil::CreateSR(sr, imagePath.c_str())) return false;
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  SODcmDataset* dataset = sr.GetDataset();
  dataset->SetString(kSeriesNumber, std::to_string(seriesNumber));
  // The institution is left empty when the team link is gone.
  dataset->SetString(kInstitutionName, team ? team->Team().institutionName : std::string());
  // The creator goes first so the private element is read back under it.
  dataset->SetString(kPrivateCreator, "Orvanta01");
  dataset->SetString(kReportKind, kConsultationReport);
  return true;
}

void TeamOrder::NewReportVersion(SODcmSR& sr) {
  SODcmDataset* dataset = sr.GetDataset();
  std::string seriesUID, number;
  dataset->GetString(kSeriesInstanceUID, seriesUID);
  dataset->GetString(kInstanceNumber, number);
  // A non-numeric Instance Number in the document counts as 0, not -1.
  int highest = std::max(LeadingNumber(number), 0);
  std::vector<InstanceRecord> instances;
  store_->GetSeriesInstanceRecords({seriesUID}, instances);
  for (const InstanceRecord& instance : instances)
    highest = std::max(highest, LeadingNumber(instance.instanceNumber));
  // Example: a document numbered 2 whose series holds 1, 2 and 3 gets 4 and a fresh SOP Instance
  // UID on every call.
  dataset->SetString(kSopInstanceUID, SODcmUtil::GenerateUID());
  dataset->SetString(kInstanceNumber, std::to_string(highest + 1));
}

bool TeamOrder::StoreReportFile(SODcmFile* file, std::string* why) {
  InstanceRecord instance;
  if (!store_->StoreFile(file, &instance)) {
    if (why) {
      // The store's text is written for the log, under its name.
      *why = store_->GetError().message;
      const std::string tag = "Kelvast: ";
      if (why->rfind(tag, 0) == 0) why->erase(0, tag.size());
    }
    return false;
  }
  {
    // The team path is set before SetReportPath and RefreshAnswers, so the refreshed answers and
    // the observers notified after them see the new report.
    std::lock_guard<std::mutex> guard(reportMutex_);
    teamReportPath_ = instance.storePath;
  }
  SetReportPath(instance.storePath);
  RefreshAnswers();
  Notify(&IOrderObjectCallback::OnStudyFilesStored);
  return true;
}

bool TeamOrder::IsUnsentVersion(SODcmFile& version) {
  std::string seriesUID, sopInstance, value;
  SODcmDataset* dataset = version.GetDataset();
  // A missing series UID or an empty instance UID answers false, so a cleared mark (the empty
  // value) can never match.
  if (!dataset->GetString(kSeriesInstanceUID, seriesUID) ||
      !dataset->GetString(kSopInstanceUID, sopInstance) || sopInstance.empty())
    return false;
  // Only the instance marked last in the series matches; earlier versions answer false.
  return store_->GetValue(UnsentKey(seriesUID).c_str(), value) && value == sopInstance;
}

void TeamOrder::AskStore(const DiagnosticRecord& record, LocalAnswers& answers) {
  using OrderStates::Remember;
  // Each lambda queries the store only if the record's state calls for that answer.
  OrderStates::TeamDisplayState(
      0, record.state, Remember(answers.needsImageDownload, [this] { return NeedsImageDownload(); }),
      Remember(answers.hasReport, [this] { return FindReport(); }),
      Remember(answers.needsReportDownload, [this] { return NeedsReportDownload(); }));
}

// The cached path answers first. Otherwise SR series are scanned, and each existing file is loaded
// to check its report kind; the first match is cached for later calls.
bool TeamOrder::FindReport() {
  {
    std::lock_guard<std::mutex> guard(reportMutex_);
    if (FileExists(teamReportPath_)) return true;
  }
  PatientRecord study;
  LoadLocalStudy(study);
  for (const SeriesRecord& series : study.series) {
    if (series.modality != "SR") continue;
    // Newest version first: the instances come in Instance Number order.
    for (auto it = series.instances.rbegin(); it != series.instances.rend(); ++it) {
      const InstanceRecord& instance = *it;
      if (!FileExists(instance.storePath)) continue;
      SODcmFile file;
      std::string kind;
      if (file.LoadFile(instance.storePath.c_str(), true) &&
          file.GetDataset()->GetString(kReportKind, kind) && kind == kConsultationReport) {
        std::lock_guard<std::mutex> guard(reportMutex_);
        teamReportPath_ = instance.storePath;
        return true;
      }
    }
  }
  return false;
}

// The pointer points into `members`, so callers keep their TeamRecord copy alive while they use
// it.
const MemberRecord* TeamOrder::FindMember(const std::vector<MemberRecord>& members,
                                          const std::string& userId) const {
  for (const MemberRecord& member : members) {
    if (member.user.id == userId) return &member;
  }
  return nullptr;
}

// The record's signed name comes first, then the member's signed name in the team, then the user's
// display name.
std::string TeamOrder::MemberName(const std::string& signedName, const JorvelUserInfo& user) const {
  if (!signedName.empty()) return signedName;
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  if (team) {
    TeamRecord record = team->Team();
    const MemberRecord* member = FindMember(record.members, user.id);
    if (member && !member->signedName.empty()) return member->signedName;
  }
  return RemoteRecords::DisplayName(user);
}

std::string TeamOrder::GetMySignedName() const {
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  return team ? team->Me().signedName : std::string();
}

std::string TeamOrder::GetMyVerifyingName() const {
  const std::string signedName = GetMySignedName();
  // A member with no signed name, or an order whose link is gone, verifies under the account's
  // display name.
  return signedName.empty() ? RemoteRecords::DisplayName(RemoteSession::CurrentUser()) : signedName;
}

std::string TeamOrder::GetInstitutionName() const {
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  return team ? team->Team().institutionName : std::string();
}

std::string TeamOrder::GetReporterName() const {
  DiagnosticRecord record = Record();
  return MemberName(record.reporterSignedName, record.reporter);
}

std::string TeamOrder::GetVerifierName() const {
  DiagnosticRecord record = Record();
  return MemberName(record.verifierSignedName, record.verifier);
}

std::string TeamOrder::GetLockOwnerName() const {
  DiagnosticRecord record = Record();
  // An unlocked order names no owner. A lock carries no signed name of its own, so the team's
  // signed name or the display name is used.
  if (!record.locked) return std::string();
  return MemberName(std::string(), record.lockOwner);
}

bool TeamOrder::CanEdit() const {
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  // False when the team link is gone or the current user is not a member of the team.
  if (!team) return false;
  TeamRecord record = team->Team();
  const MemberRecord* member = FindMember(record.members, RemoteSession::CurrentUser().id);
  return member && member->editPermit;
}

bool TeamOrder::CanVerify() const {
  std::shared_ptr<TeamLink> team = teamLink_.lock();
  // False when the team link is gone or the current user is not a member of the team.
  if (!team) return false;
  TeamRecord record = team->Team();
  const MemberRecord* member = FindMember(record.members, RemoteSession::CurrentUser().id);
  return member && member->verifyPermit;
}

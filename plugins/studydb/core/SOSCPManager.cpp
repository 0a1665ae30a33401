/*
 * Runs the toolkit's receiving service on its own thread and passes each callback on to the
 * registered listeners, calling them from a copy of the list taken under mutex_. Store and state
 * calls run under callMutex_; commitment calls are counted in asking_ instead, and RemoveListener
 * waits out both. A commitment request holds a place in reports_, its node's or its host's.
 * placed_ keeps that place by association until OnCommitAnswer queues the answer or frees the
 * place.
 */
#include "SOSCPManager.h"

#include "SOCommitSCU.h"

#include "ArchiveConfig.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "SOLog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// Whether address, a caller's, is one of those of host, a node's configured host name or address.
bool IsHostOf(const std::string& host, std::string address) {
  // An IPv4 peer seen on an IPv6 socket comes as an IPv4-mapped address; dropping the seven
  // characters of "::ffff:" lets it match IPv4 text.
  if (address.rfind("::ffff:", 0) == 0) address.erase(0, 7);
  if (host == address) return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host or a failed lookup counts as another host.
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool same = false;
  for (const addrinfo* a = found; a && !same; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = a->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    // Entries of other families are never compared; each address is turned to text by inet_ntop
    // and compared verbatim, and the loop stops at the first match.
    same = (a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
           ::inet_ntop(a->ai_family, bytes, text, sizeof text) && address == text;
  }
  ::freeaddrinfo(found);
  return same;
}

}  // namespace

SOSCPManager& SOSCPManager::Instance() {
  static SOSCPManager* manager = [] {
    // Static initialisation builds the manager once, even under concurrent first calls; the
    // captureless atexit lambda reads manager when it runs.
    auto* made = new SOSCPManager(ArchiveConfig::Instance());
    // The manager lives until the process ends, but its service must not: its threads use
    // DCMTK's globals, which the end of the process destroys. Handlers registered now run
    // before those (constructed earlier) are destroyed.
    std::atexit([] { manager->Stop(); });
    return made;
  }();
  return *manager;
}

SOSCPManager::SOSCPManager(ArchiveConfig& config)
    : config_(config),
      port_(config.Port()),
      aeTitle_(config.AETitle()),
      reports_([this](const RemoteNode& node, const std::vector<SODcmCommitResult>& results) {
        return SOCommitSCU::SendReports(node.ip.c_str(), node.port, node.aeTitle.c_str(),
                                        config_.AETitle().c_str(), results);
      }) {}

SOSCPManager::~SOSCPManager() { Stop(); }

bool SOSCPManager::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (scp_.IsRunning()) return false;
    // A service that could not bind has ended its thread already.
    if (thread_.joinable()) thread_.join();
    port_ = config_.Port();
    aeTitle_ = config_.AETitle();
    scp_.InitSCP(aeTitle_.c_str(), port_);
    scp_.SetTransferFormat(SODcmTransferFormat_All);
    scp_.SetCallback(this);
    scp_.SetSpillFolder(Gossamy::GetStorePath());
    {
      std::lock_guard<std::mutex> state(stateMutex_);
      told_ = false;
    }
    thread_ = std::thread([this] { scp_.StartSCP(); });
  }
  // Binding takes moments; the bound only keeps a stuck start from holding the UI thread.
  std::unique_lock<std::mutex> state(stateMutex_);
  // Whether the wait timed out is ignored: true only means a start was made, and IsRunning tells
  // the outcome.
  stateTold_.wait_for(state, std::chrono::seconds(5), [this] { return told_; });
  return true;
}

bool SOSCPManager::ApplyCommitListener() {
  if (!config_.CommitEnabled()) {
    SOCommitSCU::StopStationListener();
    return true;
  }
  const std::string aeTitle = config_.CommitAETitle();
  const int port = config_.CommitPort();
  if (SOCommitSCU::StationListenerPort() == port && SOCommitSCU::StationListenerAETitle() == aeTitle) return true;
  return SOCommitSCU::StartStationListener(aeTitle.c_str(), port);
}

bool SOSCPManager::IsCommitListenerRunning() { return SOCommitSCU::StationListenerPort() != 0; }

void SOSCPManager::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scp_.Stop();
    // The thread is taken out under mutex_ and joined outside it, since the service's callbacks
    // take mutex_ through Listeners and would block its end.
    thread.swap(thread_);
  }
  if (thread.joinable()) thread.join();
  reports_.Stop();
}

void SOSCPManager::AddListener(ISCPManagerCallback* listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void SOSCPManager::RemoveListener(ISCPManagerCallback* listener) {
  // callMutex_ is taken before mutex_, the order OnStore and the others use, so a store or state
  // call under way finishes first; the wait then releases mutex_ until no commitment call to the
  // listener remains.
  std::lock_guard<std::mutex> calls(callMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  asked_.wait(lock, [&] { return !asking_.count(listener); });
}

std::vector<ISCPManagerCallback*> SOSCPManager::Listeners() {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_;
}

bool SOSCPManager::OnStore(SODcmAssociationParams& params, SODcmFile* file) {
  std::lock_guard<std::mutex> calls(callMutex_);
  std::vector<ISCPManagerCallback*> listeners = Listeners();
  // Nobody kept it unless somebody listened and every listener succeeded.
  bool kept = !listeners.empty();
  // The call comes before && so every listener gets the file even after one fails; with no
  // listeners the result is false.
  for (ISCPManagerCallback* listener : listeners) kept = listener->OnFileReceived(params, file) && kept;
  return kept;
}

void SOSCPManager::OnStoreEnd(SODcmAssociationParams& params) {
  std::lock_guard<std::mutex> calls(callMutex_);
  for (ISCPManagerCallback* listener : Listeners()) listener->OnStoreEnd(params);
}

void SOSCPManager::OnStateChanged(bool running) {
  {
    // Start is woken before listeners are told, so a slow listener cannot hold its wait.
    std::lock_guard<std::mutex> state(stateMutex_);
    told_ = true;
  }
  stateTold_.notify_all();
  std::lock_guard<std::mutex> calls(callMutex_);
  for (ISCPManagerCallback* listener : Listeners()) listener->OnStateChanged(running);
}

bool SOSCPManager::AskCommit(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) {
  for (ISCPManagerCallback* listener : Listeners()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A listener removed since the copy was taken is skipped; the count is raised under the lock
      // RemoveListener waits with, so removal cannot slip between this check and the call.
      if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
      ++asking_[listener];
    }
    const bool answered = listener->OnCommitRequested(refs, result);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--asking_[listener] == 0) asking_.erase(listener);
    }
    asked_.notify_all();
    if (answered) return true;
  }
  return false;
}

bool SOSCPManager::OnCommit(SODcmAssociationParams& params, const std::vector<SODcmReferencedSOP>& refs,
                            SODcmCommitResult& result) {
  const std::vector<RemoteNode> nodes = config_.Remotes();
  auto named = std::find_if(nodes.begin(), nodes.end(),
                            [&](const RemoteNode& n) { return n.aeTitle == params.callingAE; });
  Placed placed;
  placed.node = named != nodes.end() && IsHostOf(named->ip, params.peerHost);
  if (named != nodes.end() && !placed.node)
    SOLog::Warning("Storage commitment: request under the AE title %s of node %s from %s, not the node's host %s: "
                   "answered on its own association",
                   params.callingAE.c_str(), named->name.c_str(), params.peerHost.c_str(), named->ip.c_str());
  // A stranger's places are its host's, whatever AE titles it calls with.
  placed.places = placed.node ? *named : RemoteNode{"", "", params.peerHost, 0};
  // Taken before the store is asked, so a flood of requests costs no lookups.
  if (!reports_.Reserve(placed.places)) {
    SOLog::Warning("Storage commitment: request of %s from %s refused: %zu of its requests are under way already",
                   params.callingAE.c_str(), params.peerHost.c_str(), CommitReportQueue::kMaxWaiting);
    return false;
  }
  if (!AskCommit(refs, result)) {
    // No listener answered, so the place taken above is given back.
    reports_.Release(placed.places);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  placed_[&params] = std::move(placed);
  return true;
}

bool SOSCPManager::OnCommitAnswer(SODcmAssociationParams& params, const SODcmCommitResult& result) {
  Placed placed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = placed_.find(&params);
    if (found == placed_.end()) return false;
    placed = std::move(found->second);
    placed_.erase(found);
  }
  // A stranger's answer goes back on its request's association, now.
  if (!placed.node) {
    // The place is freed at once; false leaves the answer to the request's own association.
    reports_.Release(placed.places);
    return false;
  }
  // Sent by the node's sender, after the request's association may have ended, as such a
  // requester expects; the service's events go on meanwhile.
  reports_.Queue(placed.places, result);
  return true;
}

bool SOReceiveToStore::OnFileReceived(SODcmAssociationParams&, SODcmFile* file) {
  return store_ && file && store_->QueueFile(file);
}

void SOReceiveToStore::OnStoreEnd(SODcmAssociationParams&) {
  // Files queued during the association are written once it ends.
  if (store_) store_->CommitQueue();
}

bool SOReceiveToStore::OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) {
  return store_ && store_->CheckCommitment(refs, result);
}

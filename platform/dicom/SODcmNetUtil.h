#pragma once

// Shared plumbing of the network services: peer settings with their checks, the limits every
// peer is held to, and the transport layers that enforce them and let another thread end a
// blocked call or a running service.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>

#include <pthread.h>

#include "DcmInternal.h"
#include "OrvantaDicomExport.h"
#include "SOCommitSCU.h"
#include "SODcmNetError.h"
#include "SOError.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DcmDataset;

namespace sodcm {

// How long a peer may take (seconds). Whole PDUs and whole association set-ups are bounded,
// not single reads, so a peer that trickles bytes is dropped like a silent one.
//
// Every call also has a deadline for the whole call, sized to its work, so that a node that
// answers each step just in time cannot hold it for the sum of the step limits:
//   call + perObject x objects + perMegabyte x megabytes moved,
// and a call that earns nothing more for ceiling seconds is cut (within twice that), whatever it
// had earned; a call that goes on earning is never cut by the ceiling, however long it runs.
// Objects are those the call stores, prints (films and image boxes) or asks to have committed,
// and those a C-GET fetches as they arrive, up to as many as the node said it would send (one
// before it said). Megabytes (2^20 bytes) are those the call sends, counted as they pass, so
// compressed files sent decompressed are paid for as they go; of the bytes the node sends, only
// a C-GET's earn time: those of the objects that arrived whole and up to inFlight megabytes of
// the one arriving. A node cannot buy time by sending what nobody asked for. With the defaults a
// call is never cut while the node averages 5 s an object or better and the link 64 KB/s (half
// a megabit) or better. A storage commitment that waits for its answer gets its wait on top.
// C-ECHO has no work: its deadline is the fixed part alone.
struct NetLimits {
  int connect = 10;  // to open the TCP connection
  int acse = 30;     // from the connection to the whole association request or answer
  // The receiving services: from the connection to the whole association request. A request is
  // a few hundred bytes sent as the peer connects; a connection that says nothing holds a thread.
  int request = 5;
  int dimse = 30;           // a peer's silence between PDUs
  int pdu = 30;             // one PDU from its first byte to its last; one write of ours
  double call = 60;         // the fixed part of a whole call
  double perObject = 5;     // added for each object of the call
  double perMegabyte = 16;  // added for each megabyte the call moves
  double inFlight = 16;     // megabytes of a fetched object not yet whole that earn time
  double ceiling = 3600;    // no call runs longer without earning time
  // The receiving service: an association silent this long gives its place to a new sender
  // when no place is free for it.
  double held = 5;
  // The receiving service: the largest object it takes, in bytes as received and, for a
  // deflated one, as inflated; a sender past it loses its association.
  uint64_t objectBytes = uint64_t(4) << 30;
  // The receiving service: objects are refused while the filesystem of its spill folder (the
  // store's) has less free space than this, in bytes.
  uint64_t freeSpaceReserve = uint64_t(256) << 20;
};
// The limits every service and call of the process uses from its next connection on.
ORVANTADICOM_EXPORT NetLimits Limits();
ORVANTADICOM_EXPORT void SetLimits(const NetLimits& limits);

// The largest PDU this side takes; peers send their data in PDUs of up to this size.
constexpr unsigned kMaxReceivePdu = 16384;
// The largest command set a peer may send: commands are a few hundred bytes; one that runs on
// is junk and ends the association. Each command is read through the door before DCMTK reads it
// (its stack bound stops some 700 levels deep), and a call reads the node's commands on the
// caller's thread: 16 KB of nothing but nested sequences of defined length go 16 bytes a level,
// 1,024 levels, which take DCMTK 3.6.7 about 1.4 MB of stack, within any thread's default.
constexpr uint64_t kMaxCommandBytes = 16 << 10;
// After a cancel, how long the running exchange may still finish on its own before the
// connection is cut.
constexpr int kCancelGraceSeconds = 3;

bool ValidPort(int port);
// 1 to 16 characters of the default repertoire without backslash, not all spaces.
bool ValidAETitle(const char* ae);

// Where an SCU talks to; valid only after Set succeeded.
struct PeerSettings {
  std::string host;
  uint16_t port = 0;
  std::string calledAE;
  std::string callingAE;
  bool valid = false;

  // Refuses (and forgets any earlier peer) on an empty host, a bad port or AE title.
  bool Set(const char* host, int port, const char* calledAE, const char* callingAE);
  // Host, port, AE titles and the limits onto a DCMTK SCU.
  void ApplyTo(DcmSCU& scu) const;
};

// The two uncompressed little-endian transfer syntaxes every node takes, explicit first.
OFList<OFString> UncompressedSyntaxes();
// Proposes sopClass in those syntaxes.
void OfferUncompressed(DcmSCU& scu, const char* sopClass);
// The compressed syntaxes the program takes, as the receiving service takes them and a retrieve
// offers them: of images lossless, of images lossy, and of video.
const std::vector<const char*>& LosslessImageSyntaxes();
const std::vector<const char*>& LossyImageSyntaxes();
const std::vector<const char*>& VideoSyntaxes();

// The association DCMTK keeps to an SCU or SCP of its own (3.6.7 gives it no accessor): the data
// sets received on it go through the door (DcmObjectSink), where DCMTK would read them straight
// into memory with no judge. Null while none is open.
T_ASC_Association* AssociationOf(DcmSCU& scu);
T_ASC_Association* AssociationOf(DcmSCP& scp);

// The storage commitment datasets (Transaction UID, Referenced / Failed SOP Sequence).
// ReadCommitRequest is false when the transaction UID or the sequence is missing.
bool ReadCommitRequest(DcmDataset& request, std::string& transactionUID,
                       std::vector<SODcmReferencedSOP>& refs);
void WriteCommitRequest(const std::string& transactionUID, const std::vector<SODcmReferencedSOP>& refs,
                        DcmDataset& request);
// The event report of a result; returns its event type (1 all committed, 2 some failed).
uint16_t WriteCommitResult(const SODcmCommitResult& result, DcmDataset& report);
void ReadCommitResult(DcmDataset& report, SODcmCommitResult& result);

// One connection of the receiving service as other threads see it: its peer's address, whether
// it is still setting up (no answer to its request sent yet), how long it has been silent both
// ways, and a way to cut it. It outlives its connection; once the connection has closed, Cut does
// nothing (the socket's number may be another connection's by then).
class ServiceLink {
 public:
  ServiceLink(DcmNativeSocketType socket, std::string host);
  const std::string& Host() const { return host_; }
  bool SettingUp() const { return settingUp_.load(); }
  // Setting up and going nowhere: its peer has sent nothing a moment after it connected (nothing
  // came, nothing waits to be read), or it has been setting up for longer than a request takes on
  // any network (a second).
  bool Stalled();
  std::chrono::steady_clock::time_point Opened() const { return opened_; }
  double IdleSeconds() const;
  void Cut();
  // The connection's own thread: traffic either way; bytes from the peer.
  void Touch();
  void Heard() { heard_.store(true, std::memory_order_relaxed); }
  void Answered() { settingUp_ = false; }
  void Closed();
  // The connection's own thread: a command of the peer's could not be read (why), and the
  // connection ended before DCMTK read it. Empty while none.
  void CommandRefused(std::string why);
  std::string CommandFault();

 private:
  const DcmNativeSocketType socket_;
  const std::string host_;
  const std::chrono::steady_clock::time_point opened_;
  std::atomic<bool> settingUp_{true};
  std::atomic<bool> heard_{false};
  std::atomic<std::chrono::steady_clock::rep> last_;  // steady clock ticks of the last traffic
  std::mutex mutex_;  // guards closed_, commandFault_ and the cutting against the close
  bool closed_ = false;
  std::string commandFault_;
};
// The link of an association's connection when it came through a ServiceLayer, else null.
std::shared_ptr<ServiceLink> LinkOf(T_ASC_Association* assoc);

// Who a receiving service serves: at most kWorking associations at once and at most kPerHost of
// them from one host address (whatever AE titles it calls with), and a host that holds a place
// leaves the last free one to a host that holds none. A request over those limits takes the place
// of the association that has been silent longest, when that one has been silent for the held
// limit (Limits()), among the host's own when the host is at its share, else among all; that
// association is cut. So associations held open and idle never keep a new sender out. Thread-safe.
class Admission {
 public:
  static constexpr size_t kWorking = 8;
  static constexpr size_t kPerHost = 4;

  // False when no place is free or can be freed; owner names the place for Leave.
  bool Enter(const void* owner, const std::string& host, std::shared_ptr<ServiceLink> link);
  // Gives back owner's place, unless it was taken for another.
  void Leave(const void* owner);

 private:
  struct Place {
    const void* owner;
    std::string host;
    std::shared_ptr<ServiceLink> link;
  };
  std::mutex mutex_;  // guards places_
  std::vector<Place> places_;
};

// The receiving service's connections: Nagle's algorithm off (DCMTK as built here leaves it
// on unless the environment says otherwise, and then every small DIMSE response waits for a
// delayed ACK), every PDU and write bounded by Limits(), and all of them ended at once by Stop.
// Receive lets several threads take association requests: one thread waits for the next
// connection at a time, and hands the wait on as soon as its connection is accepted, so a peer
// that is slow with its request holds only its own thread. A host is admitted before its request
// is read: it may have Admission::kPerHost connections setting up at once; past those, its oldest
// stalled ones (ServiceLink::Stalled) give up within a fraction of a second, as many as it has
// over its share, while a burst of requests each on its way is served. So connections that say
// nothing hold at most that many threads for long, each for at most the request limit, and keep
// neither another host out nor a sender of their own host.
class ServiceLayer : public DcmTransportLayer {
 public:
  ServiceLayer();
  ~ServiceLayer() override;
  ServiceLayer(const ServiceLayer&) = delete;
  ServiceLayer& operator=(const ServiceLayer&) = delete;

  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

  // Waits up to about a second for an association request on network (whose transport layer
  // is this one). DUL_NOASSOCIATIONREQUEST when none came or the layer is stopped.
  OFCondition Receive(T_ASC_Network* network, T_ASC_Association** assoc, unsigned long maxPdu);

  // Any thread: every wait, read and write of the layer's connections ends now, and so do
  // the ones that come later.
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  // A connection of the layer's own, setting up: whether it gives its place up to the others of
  // its host (see above).
  bool Crowded(ServiceLink& link);

 private:
  // The turn to wait for the next connection, held by one thread at a time.
  void PassTurn();

  std::mutex turnMutex_;  // guards turnTaken_ and the writing of stopped_
  std::condition_variable turnFree_;
  bool turnTaken_ = false;
  int wake_[2] = {-1, -1};  // a pipe that turns readable on Stop
  std::atomic<bool> stopped_{false};
  std::mutex linksMutex_;                          // guards links_
  std::vector<std::weak_ptr<ServiceLink>> links_;  // the connections made, cut by Stop
};

// On a thread that serves associations, after each command and its data set: once the thread has
// touched kGiveBackBytes of fresh memory since it last gave back (its page faults, counted by the
// system), what the allocator holds free goes back to the system. Each thread allocates from an
// arena of its own, which keeps what an object cost for the thread's next one; over many threads
// that would ratchet up to the worst object each ever took (a data set of empty elements costs
// about 26 times its size).
constexpr uint64_t kGiveBackBytes = 16 << 20;
ORVANTADICOM_EXPORT void GiveBackMemory();

// The stack of a thread that serves associations: room for the deepest command (see
// kMaxCommandBytes) and for a data set's read up to the bound its byte source keeps, with a wide
// margin whatever the process's stack limit says. The pages are only reserved; a thread touches
// what it uses.
constexpr size_t kServiceStackBytes = size_t(16) << 20;

// A listening port served by a pool of threads, each taking an association request through a
// ServiceLayer and serving that association to its end, so a slow or hostile peer holds one
// thread and never the others. The threads share DCMTK's network and the negotiation settings;
// serve is called on each thread for each association it takes.
class ServicePool {
 public:
  using Serve = std::function<void(T_ASC_Association* assoc)>;

  explicit ServicePool(size_t threads) : threads_(threads) {}
  ~ServicePool();
  ServicePool(const ServicePool&) = delete;
  ServicePool& operator=(const ServicePool&) = delete;

  // Settings for the handlers (DcmThreadSCP::setSharedConfig); set before Open.
  DcmSharedSCPConfig& Config() { return config_; }
  // Listens on the configured port; false when it cannot.
  bool Open();
  // Starts the threads (on kServiceStackBytes stacks), each serving with serve until Stop;
  // false when they cannot be made (none runs then).
  bool Start(Serve serve);
  // Any thread: associations under way are cut and the threads end; Join waits for them.
  void Stop();
  void Join();

 private:
  void Work();

  const size_t threads_;
  Serve serve_;
  DcmSharedSCPConfig config_;
  ServiceLayer layer_;
  T_ASC_Network* network_ = nullptr;
  std::vector<pthread_t> running_;
};

// Transport layer of our calls, in place of DCMTK's plain TCP one: its connections hold the peer
// to the limits as the service's do, and it remembers the socket of the running call so that
// Cancel, from any thread, can cut it after a grace period when the call does not end by
// itself, and the whole-call deadline (see NetLimits) cuts it too. One call at a time:
// Begin ... End on the calling thread.
class CallGuard : public DcmTransportLayer {
 public:
  CallGuard() = default;
  ~CallGuard() override;

  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

  // Starts a call of objects objects, its whole-call deadline sized by Limits(). fetches: the
  // call is a C-GET, whose objects come in.
  void Begin(size_t objects, bool fetches = false);
  void End();
  // The calling thread, while the call runs: more work found on the way (a wait the caller
  // asked for), which moves the deadline on.
  void AddSeconds(double seconds);
  // A C-GET: the node says it sends this many objects in all; one of them arrived whole.
  void ObjectsAnnounced(size_t total);
  void ObjectArrived();
  // Any thread. Ignored while no call runs. The running exchange may finish on its own for
  // graceSeconds before the connection is cut.
  void Cancel(int graceSeconds = kCancelGraceSeconds);
  bool Cancelled() const { return cancelled_.load(); }
  // The last call ran past its whole-call deadline and was cut.
  bool DeadlinePassed() const { return deadlinePassed_.load(); }
  // The last call was cancelled or cut: whatever it answered does not count.
  bool Interrupted() const { return Cancelled() || DeadlinePassed(); }
  // The whole-call time the last call had earned when it ended or was cut, in seconds.
  double SecondsAllowed();

  // The node answered the last association request of the call with an acceptance (whatever
  // DCMTK made of the rest of its answer).
  bool Accepted() const { return accepted_.load(); }
  // A TCP connection to the node was made during the call.
  bool Connected() const { return connected_.load(); }
  // A read or write of the call waited past its limit.
  bool TimedOut() const { return timedOut_.load(); }
  // The node's A-ASSOCIATE-RJ or A-ABORT on the call's last connection, in words; empty when it
  // sent none.
  // rejected: the PDU was a rejection.
  std::string Refusal(bool& rejected);

  // Called by the guarded connections: bytes sent, bytes received; the first PDU from the
  // node arrived; the socket closes.
  void Sent(size_t bytes) { sent_ += bytes; }
  void FirstAnswer(unsigned char pduType);
  void Received(size_t bytes) { received_ += bytes; }
  void Forget(DcmNativeSocketType socket);
  void LimitPassed() { timedOut_ = true; }
  // An A-ASSOCIATE-RJ or A-ABORT came whole: its type and the four bytes of its body.
  void Refused(unsigned char pduType, const unsigned char* body);
  // A command of the node's could not be read (why), and the connection ended before DCMTK read
  // it; CommandFault gives the last call's, empty when none.
  void CommandRefused(std::string why);
  std::string CommandFault();

 private:
  void Watch();
  // The whole-call time and deadline as earned so far; mutex_ held.
  double Seconds() const;
  std::chrono::steady_clock::time_point Due() const;

  // mutex_ guards socket_ and the fields below up to cancelled_; the watchdog waits on cv_.
  std::mutex mutex_;
  std::condition_variable cv_;
  DcmNativeSocketType socket_ = -1;
  bool running_ = false;
  bool done_ = false;
  bool cut_ = false;  // a deadline passed: connections of this call are cut as they come
  std::chrono::steady_clock::time_point start_;
  double perObject_ = 0, perByte_ = 0, ceiling_ = 0;
  double earned_ = 0;  // seconds: the fixed part, the objects and the added waits
  // When the watchdog last found the call had earned more time, and what it had earned then.
  std::chrono::steady_clock::time_point progressAt_;
  double progressSeen_ = 0;
  uint64_t inFlight_ = 0;               // bytes of an object not yet whole that earn time
  uint64_t receivedEarning_ = 0;        // received bytes that may earn time now
  size_t announced_ = 0, arrived_ = 0;  // a C-GET's objects
  bool cancelDueSet_ = false;
  std::chrono::steady_clock::time_point cancelDue_;
  std::atomic<uint64_t> sent_{0}, received_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> deadlinePassed_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> timedOut_{false};
  unsigned char refusal_[5] = {};  // guarded by mutex_: the PDU type (0: none) and its body
  std::string commandFault_;       // guarded by mutex_
  std::thread watchdog_;
};

// A DCMTK SCU whose connections go through a CallGuard. DCMTK takes a layer
// only between initNetwork and the negotiation, hence Associate.
template <class Base>
class LayeredSCU : public Base {
 public:
  explicit LayeredSCU(CallGuard& guard) : guard_(guard) {}

  OFCondition Associate() {
    OFCondition cond = this->initNetwork();
    if (cond.good()) cond = this->useSecureConnection(&guard_);
    if (cond.good()) cond = this->negotiateAssociation();
    return cond;
  }

  // Ends the association after a failure without waiting on the peer (the connection reads
  // nothing more once it sent A-ABORT).
  void Abort() {
    if (this->isConnected()) this->abortAssociation();
  }

 private:
  CallGuard& guard_;
};

// A C-FIND requester whose answers come through the door (DCMTK reads them into memory with no
// judge): an answer the door refuses fails the query, which would otherwise end short of it.
class FindSCU : public LayeredSCU<DcmSCU> {
 public:
  explicit FindSCU(CallGuard& guard) : LayeredSCU(guard) {}

  OFCondition sendFINDRequest(T_ASC_PresentationContextID presID, DcmDataset* keys,
                              OFList<QRResponse*>* responses) override;
  // One query of a study at the image level (study root) on presID: every instance the node
  // lists is added to found; status is the query's final status, 0xFFFF when none came.
  OFCondition FindInstances(T_ASC_PresentationContextID presID, const std::string& studyUID,
                            std::vector<SODcmReferencedSOP>& found, uint16_t& status);
  // The same query at the image level with key matching value (one UID or a list of them).
  OFCondition FindInstances(T_ASC_PresentationContextID presID, const DcmTagKey& key,
                            const std::string& value, std::vector<SODcmReferencedSOP>& found,
                            uint16_t& status);

 private:
  Uint16 messageID_ = 0;
};

// Scope of one call on a guard: Begin now, End on every way out, and the call's last error.
// The error is cleared when the call begins and keeps the call's first failure, written to the
// log once: what the connection saw (a cancel, the whole-call deadline, the node's rejection or
// abort, a limit passed) before what DCMTK made of it. A call cut or cancelled that recorded no
// failure gets its error as the scope ends. DCMTK's own lines about the call are left out of the
// log: the kept error says it once.
class CallScope {
 public:
  CallScope(CallGuard& guard, SOError& error, const char* what, const PeerSettings& peer, size_t objects = 0,
            bool fetches = false);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The call failed where DCMTK answered cond.
  void Fail(OFCondition cond);
  // The node answered request with a failure status.
  void FailStatus(const char* request, uint16_t status);
  // Any other failure, in words.
  void Fail(const char* code, const std::string& reason, SOLog::Level level = SOLog::Level::Error);
  // What Fail(cond) would keep, without keeping it: the reason, its code and log level.
  std::string Explain(OFCondition cond, const char*& code, SOLog::Level& level) const;
  // Runs the call's exchange and gives what it returns. DCMTK reads the node's commands itself,
  // after the connection has had each read through the door; should it still throw on one, that
  // fails the call with its reason instead of ending the program.
  template <class Exchange>
  auto Run(Exchange exchange) -> decltype(exchange()) {
    try {
      return exchange();
    } catch (const std::exception&) {
      Fail(SODcmNetError::kNetwork, "the node's answer could not be read: the toolkit failed on it");
      return {};
    }
  }

 private:
  CallGuard& guard_;
  SOError& error_;
  const char* what_;
  const PeerSettings& peer_;
  bool failed_ = false;
  DcmQuietLog quiet_;
};

// A call refused before it began (no valid node set, a request that cannot be sent): false,
// with error kept and logged.
bool RefuseCall(SOError& error, const char* what, const char* reason);

}  // namespace sodcm

#pragma once

#include "CommitReportQueue.h"
#include "SODcmSCP.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ArchiveConfig;
class IKelvast;

// Listeners of the receiving service, told on the service's threads: one call at a time, but for
// OnCommitRequested, which may come on several threads at once and beside the others.
class ISCPManagerCallback {
 public:
  virtual ~ISCPManagerCallback() = default;
  // One object arrived; the file is the service's and valid during the call. False when the
  // object could not be kept: the sender is then answered with a failure status.
  virtual bool OnFileReceived(SODcmAssociationParams& params, SODcmFile* file) { return true; }
  // A sending peer's association ended, released or aborted.
  virtual void OnStoreEnd(SODcmAssociationParams& params) {}
  virtual void OnStateChanged(bool running) {}
  // A node asks which of refs this station holds: sorts them into result, false when it
  // cannot tell.
  virtual bool OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) {
    return false;
  }
};

// The workstation's receiving service: the toolkit's service provider on a thread of its own,
// with the port and AE title of archive.xml as they were when it started. It takes objects and
// answers storage commitment; queries and retrievals are refused, as the toolkit refuses them,
// so nothing of the store is served to whoever reaches the port.
class SOSCPManager : public ISODcmSCPCallback {
 public:
  // The module's object on ArchiveConfig::Instance(); never freed.
  static SOSCPManager& Instance();

  explicit SOSCPManager(ArchiveConfig& config);
  ~SOSCPManager() override;
  SOSCPManager(const SOSCPManager&) = delete;
  SOSCPManager& operator=(const SOSCPManager&) = delete;

  // Starts the service thread with the configuration's current values and waits (bounded) until
  // it listens or has failed to, so IsRunning tells the outcome; false when it already runs. A
  // port that cannot be bound is told through OnStateChanged(false).
  bool Start();
  // Ends the service and waits for its thread.
  void Stop();
  bool IsRunning() const { return scp_.IsRunning(); }
  // The port and AE title of the last start (the configuration's until then).
  int Port() const { return port_; }
  const std::string& AETitle() const { return aeTitle_; }

  // The listener for the commitment answers that nodes send on associations of their own,
  // started, restarted or stopped as the configuration now says; false when it should run
  // but cannot listen.
  bool ApplyCommitListener();
  static bool IsCommitListenerRunning();

  // Added once; null ignored.
  void AddListener(ISCPManagerCallback* listener);
  // Waits for a call under way to that listener, so it may be destroyed afterwards.
  void RemoveListener(ISCPManagerCallback* listener);

  bool OnStore(SODcmAssociationParams& params, SODcmFile* file) override;
  void OnStoreEnd(SODcmAssociationParams& params) override;
  void OnStateChanged(bool running) override;
  // A request under a remote node's AE title is the node's only when it comes from the node's
  // configured host; any other is a stranger's, answered on its own association (and a request
  // under a node's title from elsewhere is logged). A node's request is refused while the node
  // has as many answers waiting as it may, a stranger's while as many of its host's are being
  // answered (CommitReportQueue's places).
  bool OnCommit(SODcmAssociationParams& params, const std::vector<SODcmReferencedSOP>& refs,
                SODcmCommitResult& result) override;
  // A remote node gets its answer on an association of its own, to the node's address, from the
  // node's queue; a stranger on its request's association.
  bool OnCommitAnswer(SODcmAssociationParams& params, const SODcmCommitResult& result) override;

 private:
  std::vector<ISCPManagerCallback*> Listeners();
  // The first listener that can answer sorts refs into result; false when none can.
  bool AskCommit(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result);

  // The places a request holds: its node's, or those of a stranger's host.
  struct Placed {
    RemoteNode places;
    bool node = false;  // the answer goes to the node
  };

  ArchiveConfig& config_;
  SODcmSCP scp_;
  int port_ = 0;
  std::string aeTitle_;
  std::mutex mutex_;  // guards listeners_, thread_, placed_ and asking_
  std::vector<ISCPManagerCallback*> listeners_;
  std::mutex callMutex_;  // held while listeners are told, but for commitment (asking_)
  // Commitment requests each listener is answering now, which RemoveListener waits out.
  std::map<ISCPManagerCallback*, int> asking_;
  std::condition_variable asked_;
  std::thread thread_;
  // The places held for the request an association is on, by the association's parameters
  // (one request at a time per association; the service raises OnCommitAnswer after every
  // request OnCommit accepted, so no entry outlives its association).
  std::map<const SODcmAssociationParams*, Placed> placed_;
  CommitReportQueue reports_;
  std::mutex stateMutex_;  // guards told_
  std::condition_variable stateTold_;
  bool told_ = false;  // the service has reported a state since the last Start
};

// What the study database does with received objects: each is saved into the store and
// queued; the queue is written when the association ends, so a study appears whole.
class SOReceiveToStore : public ISCPManagerCallback {
 public:
  explicit SOReceiveToStore(IKelvast* store) : store_(store) {}
  bool OnFileReceived(SODcmAssociationParams& params, SODcmFile* file) override;
  void OnStoreEnd(SODcmAssociationParams& params) override;
  bool OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) override;

 private:
  IKelvast* store_;
};

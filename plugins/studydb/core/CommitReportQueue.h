#pragma once

#include "ArchiveConfig.h"
#include "SOCommitSCU.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The storage commitment answers owed to remote nodes, each sent on an association of the
// station's own to the node that asked. A node has at most one sender at a time, which takes
// every answer waiting for the node onto one association; a node that asks faster than it takes
// answers is held to kMaxWaiting of them, so a flood of requests costs neither a thread nor a
// connection per request.
//
// A request is first given a place (Reserve), before it is accepted, and its answer then fills
// that place (Queue). Thread-safe.
class CommitReportQueue {
 public:
  static constexpr size_t kMaxWaiting = 64;

  // Delivers the answers to one node on one association; how many the node took, in order.
  using Sender = std::function<size_t(const RemoteNode& node, const std::vector<SODcmCommitResult>& results)>;

  explicit CommitReportQueue(Sender sender) : sender_(std::move(sender)) {}
  // Stop.
  ~CommitReportQueue();
  CommitReportQueue(const CommitReportQueue&) = delete;
  CommitReportQueue& operator=(const CommitReportQueue&) = delete;

  // A place for one more answer to the node; false while kMaxWaiting hold places already.
  bool Reserve(const RemoteNode& node);
  // Fills a place Reserve gave for the node with its answer, for the node's sender.
  void Queue(const RemoteNode& node, SODcmCommitResult result);
  // Gives back a place Reserve gave whose answer will not come.
  void Release(const RemoteNode& node);
  // Answers not sent yet are dropped (with a log line), and the senders under way waited for;
  // the queue then takes answers again.
  void Stop();

 private:
  // One node's answers; its key is the node's AE title, host and port.
  struct Node {
    size_t places = 0;  // reserved and queued, not yet handed to the sender
    std::deque<SODcmCommitResult> waiting;
    bool sending = false;
    std::thread sender;  // the last one started; joined before the next starts
  };
  static std::string KeyOf(const RemoteNode& node);
  void Send(RemoteNode node, const std::string& key);

  const Sender sender_;
  std::mutex mutex_;  // guards nodes_ and stopped_
  std::map<std::string, Node> nodes_;
  bool stopped_ = false;
};

/*
 * Keeps, per node key and under one mutex, a count of places and a deque of answers. Reserve takes
 * a place, Queue fills it and starts the node's sender thread when none runs, and Release returns
 * an unfilled place. A sender takes the whole deque as one batch, frees its places, sends it
 * outside the lock and loops until nothing waits.
 */
#include "CommitReportQueue.h"

#include "SOLog.h"

#include <system_error>

CommitReportQueue::~CommitReportQueue() {
  Stop();
}

std::string CommitReportQueue::KeyOf(const RemoteNode& node) {
  return node.aeTitle + "@" + node.ip + ":" + std::to_string(node.port);
}

bool CommitReportQueue::Reserve(const RemoteNode& node) {
  std::lock_guard<std::mutex> hold(mutex_);
  Node& waiting = nodes_[KeyOf(node)];
  if (stopped_ || waiting.places >= kMaxWaiting) return false;
  ++waiting.places;
  return true;
}

void CommitReportQueue::Release(const RemoteNode& node) {
  std::lock_guard<std::mutex> hold(mutex_);
  Node& waiting = nodes_[KeyOf(node)];
  // Only a place beyond the answers already waiting is given back.
  if (waiting.places > waiting.waiting.size()) --waiting.places;
}

void CommitReportQueue::Queue(const RemoteNode& node, SODcmCommitResult result) {
  const std::string key = KeyOf(node);
  std::lock_guard<std::mutex> hold(mutex_);
  Node& waiting = nodes_[key];
  if (stopped_) {
    if (waiting.places > 0) --waiting.places;
    return;
  }
  waiting.waiting.push_back(std::move(result));
  if (waiting.sending) return;
  // Assigning to a joinable std::thread would terminate the process, hence the join.
  if (waiting.sender.joinable()) waiting.sender.join();  // ended: it found nothing more
  try {
    waiting.sender = std::thread([this, node, key] { Send(node, key); });
    waiting.sending = true;
  } catch (const std::system_error&) {
    // Sent by the next answer's sender.
    SOLog::Error("Storage commitment: no thread to send the answers to %s; they wait for the next request",
                 node.aeTitle.c_str());
  }
}

void CommitReportQueue::Send(RemoteNode node, const std::string& key) {
  for (;;) {
    std::vector<SODcmCommitResult> batch;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      Node& waiting = nodes_[key];
      // sending is cleared under the same lock as this check, so a Queue just after it starts a
      // new sender.
      if (stopped_ || waiting.waiting.empty()) {
        waiting.sending = false;
        return;
      }
      while (!waiting.waiting.empty()) {
        batch.push_back(std::move(waiting.waiting.front()));
        waiting.waiting.pop_front();
      }
      // Their places are free again once they are taken: the node is sent to, not flooded.
      waiting.places -= batch.size();
    }
    const size_t taken = sender_(node, batch);
    if (taken < batch.size())
      SOLog::Error("Storage commitment: %zu of %zu answers to %s at %s:%u were not delivered",
                   batch.size() - taken, batch.size(), node.aeTitle.c_str(), node.ip.c_str(),
                   unsigned(node.port));
  }
}

void CommitReportQueue::Stop() {
  std::vector<std::thread> senders;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
    for (auto& [key, node] : nodes_) {
      if (!node.waiting.empty())
        SOLog::Warning("Storage commitment: %zu answers to %s dropped as the service stops",
                       node.waiting.size(), key.c_str());
      node.places -= node.waiting.size();
      node.waiting.clear();
      if (node.sender.joinable()) senders.push_back(std::move(node.sender));
    }
  }
  // Joined outside the lock, since each sender needs mutex_ to see stopped_ and return.
  for (std::thread& sender : senders) sender.join();
  std::lock_guard<std::mutex> hold(mutex_);
  stopped_ = false;
}

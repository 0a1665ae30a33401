/*
 * Runs one queued upload at a time on the worker. A first storage commitment over all files
 * removes those the node already holds, the rest are sent through storeSCU_, and a second
 * commitment over what arrived decides success. Run keeps finish_ current and reports start,
 * progress and finish to the manager, with OnProgress answering storeSCU_ only while Run has it
 * registered. Failures go to standard output as texts with no newline.
 */
#include "UploadThread.h"

#include <iostream>
#include <unordered_map>
#include <unordered_set>

namespace {
// Flushed at once, so the texts appear in order and tests can capture them as one string.
void Print(const char* text) {
  std::cout << text << std::flush;
}
}  // namespace

UploadThread::UploadThread(UploadBlockingQueue* queue, IUploadThreadCallback* manager)
    : TransferThread<DCMUpload>(queue), manager_(manager) {}

UploadThread::~UploadThread() {
  // Called here, before storeSCU_, current_ and finish_ are destroyed, because Run and
  // CancelTransfer may use them until the worker ends.
  Shutdown();
}

bool UploadThread::Commit(const DCMUpload& item, SODcmCommitResult& result, int& unansweredSeconds) {
  std::vector<SODcmReferencedSOP> refs;
  refs.reserve(item.files.size());
  for (const DCMUploadFile& file : item.files) refs.push_back({file.sopClassUID, file.sopInstanceUID});
  auto call = std::make_shared<CommitCall>(
      CommitPeer{item.host, item.port, item.calledAE, item.callingAE, item.extra}, std::string(),
      std::move(refs));
  const bool ok = WaitCommit(call, result);
  // The wait time is kept only when the node took the request but left it unanswered; success or
  // any other failure gives 0.
  unansweredSeconds = !ok && call->Unanswered() ? call->WaitSeconds() : 0;
  return ok;
}

void UploadThread::Run(DCMUpload& item) {
  BeginItem(item.key);
  current_ = std::make_unique<DCMUpload>(item);
  finish_ = DCMFinish{0, 0, static_cast<int>(item.files.size())};
  manager_->OnStarted(current_.get());

  std::vector<DCMUploadFile>& files = current_->files;
  if (!files.empty()) {
    if (!current_->skipFirstCommit) {
      SODcmCommitResult held;
      int unanswered = 0;  // costs nothing here: everything is sent then
      if (Commit(*current_, held, unanswered)) {
        // Each committed entry takes out the first file left with its UID.
        std::unordered_map<std::string, int> committed;
        // Counting handles duplicates: two files with one UID and one committed entry lose only
        // the first of them.
        for (const SODcmReferencedSOP& sop : held.success) ++committed[sop.sopInstanceUID];
        std::erase_if(files, [&](const DCMUploadFile& file) {
          auto it = committed.find(file.sopInstanceUID);
          return it != committed.end() && it->second-- > 0;
        });
      } else if (!Cancelled()) {
        Print("First Commit Failed!");
      }
    }
    // Files the node already holds count as done: 5 files, 2 committed and 3 left give done 2.
    finish_.done = finish_.total - static_cast<int>(files.size());

    if (files.empty()) {
      finish_.success = 1;
    } else {
      std::vector<std::string> paths;
      paths.reserve(files.size());
      for (const DCMUploadFile& file : files) paths.push_back(file.path);
      std::vector<std::string> sent;
      bool stored = false;
      if (!Cancelled() &&
          storeSCU_.InitSCU(current_->host.c_str(), current_->port, current_->calledAE.c_str(),
                            current_->callingAE.c_str(), nullptr)) {
        // Registered only around the send, so progress callbacks refer to this item's files alone.
        storeSCU_.RegisterCallback(this);
        stored = storeSCU_.SendFiles(paths, sent, true);
        storeSCU_.RegisterCallback(nullptr);
      }
      if (stored && !Cancelled()) {
        // Commitment is asked for what arrived; an upload of which the node refused some files
        // is not complete, whatever it commits.
        DCMUpload arrived = *current_;
        const std::unordered_set<std::string> sentPaths(sent.begin(), sent.end());
        std::erase_if(arrived.files, [&](const DCMUploadFile& file) { return !sentPaths.count(file.path); });
        SODcmCommitResult kept;
        // With nothing arrived no commitment is asked, and all below then starts false, since
        // files is never empty in this branch.
        if (arrived.files.empty() || Commit(arrived, kept, finish_.unansweredSeconds)) {
          // Every instance sent must be committed; extra or repeated entries prove nothing.
          std::unordered_set<std::string> committed;
          for (const SODcmReferencedSOP& sop : kept.success) committed.insert(sop.sopInstanceUID);
          // A refused file fails the upload even if everything that arrived is committed: 6 files
          // left and 5 sent make all false from the start.
          bool all = arrived.files.size() == files.size();
          for (const DCMUploadFile& file : arrived.files)
            all = all && committed.count(file.sopInstanceUID) > 0;
          if (all)
            finish_.success = 1;
          else
            Print("Some File Upload Failed!");
        } else {
          Print("Second Commit Failed!");
        }
      } else {
        Print("Store Error!");
      }
      // Added on every outcome: 0 held and 5 of 6 sent give done 5.
      finish_.done += static_cast<int>(sent.size());
    }
  }

  manager_->OnFinished(current_.get(), &finish_);
  // Reset before EndItem, so a late OnProgress finds no item and reports nothing.
  current_.reset();
  EndItem();
}

void UploadThread::OnProgress(void*, int sent, int) {
  if (!current_) return;
  // Counts what was already done plus this send: done 2 and sent 1 give progress 3 of 5.
  DCMProgress progress{sent + finish_.done, finish_.total};
  manager_->OnProgress(current_.get(), &progress);
}

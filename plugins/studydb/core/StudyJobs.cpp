#include "StudyJobs.h"

#include "IKelvast.h"
#include "SODcmFile.h"
#include "SOLog.h"
#include "SOUtil.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

TransferProgress MakeTransferProgress(int done, int total) {
  TransferProgress progress;
  if (total > 0) progress.percent = static_cast<uint16_t>(std::clamp(done, 0, total) * 100LL / total);
  progress.text = SOUtil::Format("%d/%d", done, total);
  return progress;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

}  // namespace

void RunImport(const std::vector<std::string>& files, IKelvast* store, const StatusText& status) {
  if (status) status("");
  int count = static_cast<int>(files.size());
  int refused = 0;
  std::string firstWhy;
  for (int i = 0; i < count; ++i) {
    const std::string& path = files[i];
    SODcmFile file;
    std::string why;
    if (!store) {
      why = "no store is open";
    } else if (!file.LoadFile(path.c_str(), true)) {
      why = file.LastRead().why.empty() ? "it does not load as DICOM" : file.LastRead().why;
    } else {
      std::string target;
      const bool queued = store->GetStoreFilePath(&file, target) && SameFile(path, target)
                              ? store->QueueFilePath(path.c_str())
                              : store->QueueFile(&file);
      if (!queued) why = "the store did not take it";
    }
    if (!why.empty()) {
      SOLog::Warning("Import: %s not imported: %s", path.c_str(), why.c_str());
      if (refused++ == 0) firstWhy = fs::path(path).filename().string() + ": " + why;
    }
    if (status) status(SOUtil::Format("Importing %d/%d", i + 1, count));
  }
  if (store) store->CommitQueue();
  if (status) status(ImportStatusText(refused, count, firstWhy));
}

std::string ImportStatusText(int refused, int total, const std::string& why) {
  std::string text = "Import finished!";
  if (refused <= 0) return text;
  text += SOUtil::Format(" %d/%d not imported", refused, total);
  if (!why.empty()) text += ", " + why;
  return text;
}

const char* SendDoneText(bool ok) { return ok ? "Send finish!" : "Send fail!"; }

std::string SendStatusText(bool ok, int sent, int total, const std::string& why) {
  if (ok) return SendDoneText(true);
  std::string text = SOUtil::Format("%s %d/%d", SendDoneText(false), sent, total);
  if (!why.empty()) text += " " + why;
  return text;
}

StudySender::StudySender(ISendEvents* events) : events_(events) { scu_.RegisterCallback(this); }

void StudySender::RunSend(const SendJob& job, const std::string& callingAE, const StatusText& status) {
  finished_ = false;
  finishedOk_ = false;
  bool ready = scu_.InitSCU(job.host.c_str(), job.port, job.calledAE.c_str(), callingAE.c_str(), nullptr);
  if (status) status("");
  if (events_) events_->OnSendStart();
  std::vector<std::string> sent;
  const bool ok = ready && scu_.SendFiles(job.files, sent, false) && finished_ && finishedOk_;
  // The client reports its end through OnFinish; a send that ended without it, or one the
  // client calls failed after it, is told once, as a failure, with the first file it did not
  // store and why.
  std::string why;
  if (!ok) {
    const std::vector<SOStoreSCU::Failure>& failures = scu_.GetFailures();
    // A file that failed on its own is named; files left untried by a failed call are not.
    if (!failures.empty() && failures.front().reason != scu_.GetError().message)
      why = fs::path(failures.front().path).filename().string() + ": " + failures.front().reason;
    else
      why = scu_.GetError().message;
  }
  if (events_)
    events_->OnSendDone(
        ok, SendStatusText(ok, static_cast<int>(sent.size()), static_cast<int>(job.files.size()), why));
}

void StudySender::OnProgress(void*, int sent, int total) {
  if (events_) events_->OnSendProgress(MakeTransferProgress(sent, total));
}

void StudySender::OnFinish(int sent, int total) {
  finished_ = true;
  finishedOk_ = sent == total;
}

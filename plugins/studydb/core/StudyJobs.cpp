#include "StudyJobs.h"

#include "IKelvast.h"
#include "SODcmFile.h"
#include "SODcmTags.h"
#include "SOLog.h"
#include "SOUtil.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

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

bool HasDicomMarker(const std::string& path) {
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  return in.seekg(128) && in.read(magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
}

// A CD's DICOMDIR, README or viewer files lie beside its images: they are not counted as
// images the store refused, so that the refusals name only images.
bool IsNotAnImage(const std::string& path, SODcmFile& file, bool loaded) {
  if (!loaded) return !HasDicomMarker(path);
  // A DICOMDIR, or text that happened to parse: neither a class nor pixels.
  const SODcmDataset& dataset = *file.GetDataset();
  return !dataset.TagExistsWithValue(dcmtag::SOPClassUID) && !dataset.TagExists(dcmtag::PixelData);
}

// The store's reason without the library's name, for the status line.
std::string StoreWhy(IKelvast* store) {
  std::string why = store->GetError().message;
  if (why.rfind("Kelvast: ", 0) == 0) why.erase(0, 9);
  return why.empty() ? "the store did not take it" : why;
}

}  // namespace

void RunImport(const std::vector<std::string>& files, IKelvast* store, const StatusText& status) {
  if (status) status("");
  ImportOutcome outcome;
  outcome.total = static_cast<int>(files.size());
  for (int i = 0; i < outcome.total; ++i) {
    const std::string& path = files[i];
    SODcmFile file;
    std::string why;
    if (!store) {
      why = "no store is open";
    } else if (const bool loaded = file.LoadFile(path.c_str(), true); IsNotAnImage(path, file, loaded)) {
      SOLog::Info("Import: %s left out: it is not a DICOM image", path.c_str());
      ++outcome.notImages;
    } else if (!loaded) {
      why = file.LastRead().why.empty() ? "it does not load as DICOM" : file.LastRead().why;
    } else {
      std::string target;
      const bool queued = store->GetStoreFilePath(&file, target) && SameFile(path, target)
                              ? store->QueueFilePath(path.c_str())
                              : store->QueueFile(&file);
      if (queued)
        ++outcome.taken;
      else
        why = StoreWhy(store);
    }
    if (!why.empty()) {
      SOLog::Warning("Import: %s not imported: %s", path.c_str(), why.c_str());
      if (outcome.refused++ == 0) outcome.firstWhy = fs::path(path).filename().string() + ": " + why;
    }
    if (status) status(SOUtil::Format("Importing %d/%d", i + 1, outcome.total));
  }
  if (store && !store->CommitQueue()) outcome.unlistedWhy = StoreWhy(store);
  if (status) status(ImportStatusText(outcome));
}

std::string ImportStatusText(const ImportOutcome& outcome) {
  std::string text = "Import finished!";
  if (outcome.refused > 0) {
    text += SOUtil::Format(" %d/%d not imported", outcome.refused, outcome.total - outcome.notImages);
    if (!outcome.firstWhy.empty()) text += ", " + outcome.firstWhy;
    text += ".";
  }
  if (!outcome.unlistedWhy.empty())
    text += SOUtil::Format(" %d taken, not all listed: ", outcome.taken) + outcome.unlistedWhy + ".";
  if (outcome.notImages == 1) text += " 1 file is not a DICOM image.";
  if (outcome.notImages > 1) text += SOUtil::Format(" %d files are not DICOM images.", outcome.notImages);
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

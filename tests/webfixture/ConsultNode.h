#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SODcmSCP.h"

// The DICOM node of the consultation service stand-in, for tests and hand tries: it keeps what
// stations send (C-STORE) as files in a folder, answers storage commitment for what it keeps,
// lists a study's instances (C-FIND at image level) and sends instances back (C-GET by study,
// series or image level), to any caller. Answers to commitment go back on the request's
// association, so a station needs no declaring.
class ConsultNode : public ISODcmSCPCallback {
 public:
  // The files go into folder (created when missing).
  ConsultNode(std::string aeTitle, std::filesystem::path folder);
  ~ConsultNode() override;
  ConsultNode(const ConsultNode&) = delete;
  ConsultNode& operator=(const ConsultNode&) = delete;

  // Listens on port on a thread of its own; false when the port cannot be bound.
  bool Start(int port);
  void Stop();
  const std::string& AETitle() const { return aeTitle_; }
  int Port() const { return port_; }
  // The files it keeps, in the order they came.
  std::vector<std::filesystem::path> Files() const;

  bool OnStore(SODcmAssociationParams& params, SODcmFile* file) override;
  void OnStateChanged(bool running) override;
  bool OnCommit(SODcmAssociationParams& params, const std::vector<SODcmReferencedSOP>& refs,
                SODcmCommitResult& result) override;
  bool OnFindMatches(SODcmAssociationParams& params, SODcmDataset* keys,
                     std::vector<SODcmFindMatch>& matches) override;
  bool OnGetFiles(SODcmAssociationParams& params, SODcmDataset* keys,
                  std::vector<std::string>& files) override;

  struct Kept {
    std::string studyUID, seriesUID, sopClassUID, sopInstanceUID;
    std::filesystem::path file;
  };

 private:
  std::vector<Kept> Held() const;

  const std::string aeTitle_;
  const std::filesystem::path folder_;
  int port_ = 0;
  SODcmSCP scp_;
  std::thread thread_;
  mutable std::mutex mutex_;  // guards kept_, told_ and running_
  std::condition_variable stateTold_;
  std::vector<Kept> kept_;
  bool told_ = false;
  bool running_ = false;
};

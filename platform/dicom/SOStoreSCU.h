#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvantaDicomExport.h"
#include "SODcmNetError.h"

namespace sodcm {
class CallGuard;
struct PeerSettings;
}  // namespace sodcm

// Told by SOStoreSCU on the thread that runs SendFiles.
class ISODcmStoreSCUCallback {
 public:
  virtual ~ISODcmStoreSCUCallback() = default;
  // After each file: sent = files stored so far (success or warning), total = files given.
  virtual void OnProgress(void* reserved, int sent, int total) = 0;
  // Once, when SendFiles is done with the files.
  virtual void OnFinish(int sent, int total) = 0;
};

// C-STORE of DICOM files to one node.
class ORVANTADICOM_EXPORT SOStoreSCU {
 public:
  SOStoreSCU();
  ~SOStoreSCU();
  SOStoreSCU(const SOStoreSCU&) = delete;
  SOStoreSCU& operator=(const SOStoreSCU&) = delete;

  // reserved is not used. False (and no peer kept) on an empty host, a port outside
  // 1-65535 or an invalid AE title.
  bool InitSCU(const char* host, int port, const char* calledAE, const char* callingAE, const char* reserved);
  // Not owned; null for none.
  void RegisterCallback(ISODcmStoreSCUCallback* callback);

  // Sends the files in order and returns when the association(s) ended. Each file is
  // offered in its own transfer syntax and in explicit and implicit VR little endian; a file
  // the node takes in its own syntax is sent as its data set stands in the file, byte for
  // byte, and one the node takes only uncompressed is decoded and sent so. sent receives the
  // paths the node stored, in order. checkValues: refuse files whose SOP Class, SOP Instance or
  // transfer syntax UID is invalid. A file that cannot be read or decoded, that the node takes
  // in no offered syntax or refuses, or on which the association broke, misses from sent and
  // is listed in GetFailures with its reason; the send goes on with the next file, on a new
  // association when the node ended the old one (not after it fell silent). A file found
  // shortened while it is sent fails too, and its association is aborted so that the node
  // drops what came of it. False when an association could not be made or the node broke it,
  // or the send was cancelled or cut; the files not tried then are failed with the call's
  // reason.
  bool SendFiles(const std::vector<std::string>& files, std::vector<std::string>& sent, bool checkValues);

  struct Failure {
    std::string path;
    std::string reason;
  };
  // The files the last SendFiles did not store, in the order they failed, each with why.
  const std::vector<Failure>& GetFailures() const { return failures_; }

  // Any thread: the running SendFiles stops after the object in transfer.
  void Cancel();
  // Why the last call failed (SODcmNetError codes); empty after a call that stored every file.
  const SOError& GetError() const { return error_; }

 private:
  std::unique_ptr<sodcm::PeerSettings> peer_;
  std::unique_ptr<sodcm::CallGuard> guard_;
  ISODcmStoreSCUCallback* callback_ = nullptr;
  SOError error_;
  std::vector<Failure> failures_;
};

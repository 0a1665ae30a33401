#pragma once

#include "OrvantaDicomExport.h"
#include "SOCommitSCU.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SODcmNetError.h"

class SODcmFile;
class SODcmDataset;

namespace sodcm {
class CallGuard;
class CallScope;
class SpillFolder;
struct PeerSettings;
}  // namespace sodcm

// Sub-operation counters of a C-GET response; warnings count as completed.
struct SODcmGetProgress {
  int remaining = 0;
  int completed = 0;
  int failed = 0;
};

// Told by SOGetSCU on the thread that runs RequestGet.
class ISODcmGetSCUCallback {
 public:
  virtual ~ISODcmGetSCUCallback() = default;
  // 0: after each response of the node that carries counters.
  virtual void OnProgress(void* reserved, const SODcmGetProgress* counters) = 0;
  // 1: one object arrived; the file is the client's and valid during the call. False when the
  // object could not be kept: its sub-operation then fails at the node, so the node does not
  // count it as delivered, and it is left out of the received list.
  virtual bool OnFileReceived(SODcmFile* file) = 0;
};

// Query/retrieve information models; each names the C-GET SOP class used.
enum SODcmQueryRetrieveModel {
  SODcmQRModel_PatientRoot = 1,       // 1.2.840.10008.5.1.4.1.2.1.3
  SODcmQRModel_StudyRoot = 2,         // 1.2.840.10008.5.1.4.1.2.2.3
  SODcmQRModel_PatientStudyOnly = 3,  // 1.2.840.10008.5.1.4.1.2.3.3
};

// C-GET: the node sends the matching objects back over the same association.
class ORVANTADICOM_EXPORT SOGetSCU {
 public:
  SOGetSCU();
  ~SOGetSCU();
  SOGetSCU(const SOGetSCU&) = delete;
  SOGetSCU& operator=(const SOGetSCU&) = delete;

  // reserved is not used. False (and no peer kept) on an empty host, a port outside
  // 1-65535 or an invalid AE title.
  bool Init(const char* host, int port, const char* calledAE, const char* callingAE, const char* reserved);
  // Not owned; null for none.
  void SetCallback(ISODcmGetSCUCallback* callback);

  // Sends keys as the identifier, exactly as given, in the model (a SODcmQueryRetrieveModel
  // value), and receives the objects until the node's final response. received lists each
  // object that arrived, in arrival order. True when every object the node named (in its
  // counters or its listing) arrived and the node ended with success or a warning; false when
  // no association could be made, the node refused or failed, the association broke, the
  // request was cancelled, or only some objects came (error kPartial: how many of how many).
  // Keys at the study, series or image level that name their UIDs are first asked of the node
  // (C-FIND at the image level) to learn the storage classes of the instances; each of those the
  // receiving service takes is offered uncompressed and in each compression of its kind (image or
  // video), a context each. When they need more than one association's 128 contexts, each
  // association asks for the instances of its own classes (image level, by SOP Instance UID).
  // Keys that name nothing the node can be asked about, or a node that lists nothing, get a wide
  // offer on one association: the common image and video classes in their compressions and
  // other classes uncompressed.
  // Every object arrives through the door: one refused (in a syntax not offered, nested too
  // deep, torn) is answered 0xC000 with a log line and never reaches the callback.
  bool RequestGet(int model, SODcmDataset* keys, std::vector<SODcmReferencedSOP>& received);

  // Any thread: asks the node to stop (C-CANCEL) and cuts the association when it does not
  // end within a few seconds.
  void Cancel();
  // Why the last call failed (SODcmNetError codes); empty after a call that succeeded.
  const SOError& GetError() const { return error_; }

 private:
  // How one C-GET ended: the node's final status (0xFFFF: none came) and how many objects its
  // final counters named; base is what the call's other associations add to its counters.
  struct GetOutcome {
    SODcmGetProgress base;  // given: the counters of the call's other associations
    uint16_t status = 0xFFFF;
    size_t named = 0;
  };
  // The instances the node lists for what the keys name (studies, series or instances), of the
  // storage classes the receiving service takes, asked at the image level on an association of
  // their own; none when the keys name none of those or the node takes no query or fails it.
  // False when the call failed on the way (scope has why).
  bool ClassesNamed(SODcmDataset& keys, sodcm::CallScope& scope, std::vector<SODcmReferencedSOP>& named);
  // One association offering the storage classes given (classes: with the compressions of
  // their kind beside the uncompressed syntaxes; plain: uncompressed only) and one C-GET on it.
  // False when the call broke, was cancelled or found no context (scope has why); a failure
  // status the node answered is in outcome.
  bool GetOnce(const char* sopClass, SODcmDataset& keys, const std::vector<std::string>& classes,
               const std::vector<std::string>& plain, sodcm::SpillFolder& spill, sodcm::CallScope& scope,
               std::vector<SODcmReferencedSOP>& received, GetOutcome& outcome);

  std::unique_ptr<sodcm::PeerSettings> peer_;
  std::unique_ptr<sodcm::CallGuard> guard_;
  ISODcmGetSCUCallback* callback_ = nullptr;
  SOError error_;
};

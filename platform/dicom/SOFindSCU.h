#pragma once

#include "OrvantaDicomExport.h"
#include "SOCommitSCU.h"

#include <memory>
#include <string>
#include <vector>

#include "SODcmNetError.h"

namespace sodcm {
class CallGuard;
struct PeerSettings;
}  // namespace sodcm

// C-FIND (study root, IMAGE level): which instances a node holds of a study.
class ORVANTADICOM_EXPORT SOFindSCU {
 public:
  SOFindSCU();
  ~SOFindSCU();
  SOFindSCU(const SOFindSCU&) = delete;
  SOFindSCU& operator=(const SOFindSCU&) = delete;

  // False (and no peer kept) on an empty host, a port outside 1-65535 or an invalid AE title.
  bool Init(const char* host, int port, const char* calledAE, const char* callingAE);
  // Adds to found every instance the node lists for the studies, one query each; false when
  // the node refused, a query did not end with success or an answer could not be read (each
  // answer comes through DcmDoor).
  bool FindInstances(const std::vector<std::string>& studyUIDs, std::vector<SODcmReferencedSOP>& found);
  // Why the last call failed (SODcmNetError codes); empty after a call that succeeded.
  const SOError& GetError() const { return error_; }

 private:
  std::unique_ptr<sodcm::PeerSettings> peer_;
  std::unique_ptr<sodcm::CallGuard> guard_;
  SOError error_;
};

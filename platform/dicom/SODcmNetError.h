#pragma once

#include "SOError.h"

// The codes of the last error (SOError) that the network calls keep: SOStoreSCU, SOFindSCU,
// SOGetSCU, SOEchoSCU, SOCommitSCU and SODcmPrint. The message names the call, the node and
// the reason in the node's or the system's words.
namespace SODcmNetError {
inline constexpr const char* kInvalid = "invalid";        // no valid node, or a request unfit to send
inline constexpr const char* kCannotConnect = "connect";  // no TCP connection to the node
inline constexpr const char* kRejected = "rejected";      // the node rejected the association
inline constexpr const char* kNoContext = "no-context";   // the node takes none of what was offered
inline constexpr const char* kAborted = "aborted";        // the node aborted the association
inline constexpr const char* kTimeout = "timeout";        // the node was silent or slow past a limit
inline constexpr const char* kCancelled = "cancelled";    // the call was cancelled
inline constexpr const char* kStatus = "status";          // the node answered a failure status
inline constexpr const char* kPartial = "partial";        // a retrieve brought only some objects
inline constexpr const char* kNetwork = "network";        // the exchange broke for another reason
}  // namespace SODcmNetError

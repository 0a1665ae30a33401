#pragma once

#include <string>

// How a read of DICOM bytes from outside the program ended.
enum class DcmVerdict {
  kRead,        // parsed whole
  kRefused,     // cannot be followed, contradicts its transfer syntax, or nests too deep
  kTorn,        // the bytes end before the data set's last element
  kUnreadable,  // the file cannot be opened or read: nothing is known of its bytes
  kTooLarge,    // past a memory or inflated-size limit: a refusal for want of resources
};

struct DcmReadOutcome {
  DcmVerdict verdict = DcmVerdict::kRefused;
  std::string why;  // one line for the log; empty when read
};

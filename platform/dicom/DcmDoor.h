#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"

class DcmDataset;
class DcmInflater;
class DcmTagOrder;

// Every DICOM byte that comes from outside the program reaches DCMTK's parser through here: data
// sets received over the network, whole, and files (SODcmFile::LoadFile). The bytes are judged
// whole before the parser sees them, by the toolkit's own reading rules; what cannot be followed
// is refused with one reason, and an exception the toolkit throws while reading is a refusal too.
class ORVANTADICOM_EXPORT DcmDoor {
 public:
  // A data set received whole, as the payloads of its PDVs in order, encoded in xfer (deflated
  // included). Null, with outcome saying why, when refused.
  static std::unique_ptr<DcmDataset> ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome);

  // The judgement of one data set's bytes fed in order as they were sent, in pieces of any size:
  // followed by DcmTagOrder, inflated first when deflated; more than limit bytes sent, or
  // inflated, are too large. Bytes after the end of a deflate stream are refused unless
  // bytesAfterDeflate (DCMTK's file reading passes them).
  class ORVANTADICOM_EXPORT Judge {
   public:
    Judge(E_TransferSyntax xfer, uint64_t limit, bool bytesAfterDeflate = false);
    ~Judge();
    Judge(const Judge&) = delete;
    Judge& operator=(const Judge&) = delete;

    void Feed(const char* bytes, size_t n);
    // More bytes may still change the verdict.
    bool Wants() const;
    // Bytes the next Feed would pass unread (none of a deflated data set); Pass skips them.
    uint64_t ValueLeft() const;
    void Pass(uint64_t n);
    DcmTagOrder& Order() { return *order_; }
    // The verdict on what was fed as the whole data set; elements out of order are not judged.
    DcmReadOutcome Verdict() const;

   private:
    const E_TransferSyntax xfer_;
    const uint64_t limit_;
    const bool bytesAfterDeflate_;
    std::unique_ptr<DcmTagOrder> order_;
    std::unique_ptr<DcmInflater> inflater_;  // for a deflated data set
    uint64_t received_ = 0, inflated_ = 0;
  };
};

#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"

class DcmDataset;

// Every DICOM byte that comes from outside the program reaches DCMTK's parser through here: data
// sets received over the network, whole, and files. The bytes are judged whole before the parser
// sees them, by the toolkit's own reading rules; what cannot be followed is refused with one
// reason, and an exception the toolkit throws while reading is a refusal too.
class ORVANTADICOM_EXPORT DcmDoor {
 public:
  // A data set received whole, as the payloads of its PDVs in order, encoded in xfer (deflated
  // included). Null, with outcome saying why, when refused.
  static std::unique_ptr<DcmDataset> ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome);
};

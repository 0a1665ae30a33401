#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"

class DcmDataset;
class DcmItem;
class DcmReadBound;

// A file of a data set's inflated bytes in the inflating spill folder, removed when the last
// holder lets it go (what a kill leaves is removed by the next run's spill folder).
struct ORVANTADICOM_EXPORT DcmSpill {
  explicit DcmSpill(std::filesystem::path file) : path(std::move(file)) {}
  ~DcmSpill();
  DcmSpill(const DcmSpill&) = delete;
  DcmSpill& operator=(const DcmSpill&) = delete;
  const std::filesystem::path path;
};

// Every DICOM byte that comes from outside the program reaches DCMTK's parser through a producer
// of ours that bounds the toolkit's read from inside (DcmReadBound): data sets received over the
// network, whole, here, and files in SODcmFile::LoadFile. Nothing of ours judges the bytes before:
// the toolkit reads them by its own rules, a bound passed ends its read, and what it built is then
// held to the limits below. A refusal has one reason; an exception the toolkit throws is one too.
class ORVANTADICOM_EXPORT DcmDoor {
 public:
  // Real objects nest sequences a few levels deep, structured reports a few tens.
  static constexpr size_t kMaxNesting = 256;
  // Elements and items of one object, all levels together: real ones have up to some hundred
  // thousand, and each costs the toolkit a few hundred bytes.
  static constexpr uint64_t kMaxElements = 1'000'000;
  // Private creators of one data set or item: real ones have a few, and the toolkit looks each
  // private element's creator up among them one by one.
  static constexpr size_t kMaxCreators = 1024;

  // A data set received whole, as the payloads of its PDVs in order, encoded in xfer (deflated
  // included: read as ReadDeflated reads it, its values all in memory; with `inflated` the pieces
  // are a deflated data set inflated already). Null, with outcome saying why, when refused.
  static std::unique_ptr<DcmDataset> ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome,
                                                 bool inflated = false);

  // Reads a plain data set's bytes into dataset as ReadDataset does; with `inflated` they are a
  // deflated data set's, inflated, which the data set then says it was read in.
  static DcmReadOutcome ReadInto(DcmDataset& dataset, const std::vector<std::span<const char>>& pieces,
                                 E_TransferSyntax xfer, bool inflated = false);

  // A deflated data set's bytes inflated by us, once, and read as the plain data set they hold,
  // which dataset then says it was read deflated: kept in memory within sodcm::kInMemoryLimit,
  // past it written to a file of the inflating spill folder and read through the bounded file
  // stream; refused past the object limit. With `spill` a spilled data set's large values stay in
  // that file, which *spill holds; without, they are all read and the file goes at once.
  // bytesAfterEnd: as for Inflate.
  static DcmReadOutcome ReadDeflated(DcmDataset& dataset, const std::vector<std::span<const char>>& deflated,
                                     bool bytesAfterEnd, std::shared_ptr<const DcmSpill>* spill = nullptr);

  // The outcome of a toolkit read through a bounded producer that ended with result; atEnd: its
  // bytes were all taken.
  static DcmReadOutcome Outcome(const OFCondition& result, const DcmReadBound& bound, bool atEnd);
  // The limits above, checked on what the toolkit built, without recursion; read when they hold
  // (what it built of bytes cut short is held to them too: a refusal says more than torn).
  static DcmReadOutcome CheckTree(DcmItem& top, const DcmReadOutcome& read = {DcmVerdict::kRead, {}});

  // Inflates a deflated data set's bytes, whole, handing out what comes out (false from out ends
  // it); false with outcome saying why when they are no whole deflate stream or inflate past limit
  // bytes. Bytes after the end of the stream are refused unless bytesAfterEnd (DCMTK's file reading
  // passes them).
  static bool Inflate(const std::vector<std::span<const char>>& pieces, uint64_t limit,
                      const std::function<bool(const char*, size_t)>& out, DcmReadOutcome& outcome,
                      bool bytesAfterEnd = false);
};

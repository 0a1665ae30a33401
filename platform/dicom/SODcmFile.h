#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"
#include "SODcmDataset.h"

class DcmFileFormat;
class DcmDataset;
struct DcmSpill;

// A DICOM file: the file meta information and the dataset.
class ORVANTADICOM_EXPORT SODcmFile {
 public:
  SODcmFile();
  virtual ~SODcmFile();
  SODcmFile(const SODcmFile&) = delete;
  SODcmFile& operator=(const SODcmFile&) = delete;

  // Parses a DICOM file (Part 10, or a bare dataset in any transfer syntax). Large values (pixel
  // data above all) stay on disk and are read when asked for, so a file must stay where it is while
  // this object reads from it (frames of a file changed or replaced since are refused); with
  // `loadAll` every value is read into memory now and the file may then change or vanish. A
  // deflated data set past the memory limit is inflated to a temporary file, which this object
  // keeps its large values in until it loads or takes another. False, with the previous content
  // kept, when the file cannot be parsed.
  virtual bool LoadFile(const char* path, bool loadAll = false);
  // How the last LoadFile ended: read, or why not (a torn file, one that cannot be opened or read,
  // bytes refused).
  const DcmReadOutcome& LastRead() const { return lastRead_; }

  // Writes the file meta information and the dataset to `path`, replacing a file there atomically
  // (a temporary file in the same folder, then a rename): a failed save leaves the old file intact.
  // With `keepTransferSyntax` the dataset keeps its transfer syntax; without it the file is
  // written in Explicit VR Little Endian, decompressed first when the pixel data are encapsulated
  // (when they cannot be decompressed the original transfer syntax is kept). With kAlways the
  // data are on disk before the rename; with kWhenReplacing only a file that replaces one is
  // flushed before its rename, and the caller syncs a batch of new files at once. With
  // kWhenReplacing a dataset whose encoding would be the very bytes it was received as
  // (SetReceivedBytes) is saved from those bytes, and a new file is then written under its own
  // name at once (a failed save removes it; a kill during the save may leave it torn, which a
  // later save over it replaces).
  // kAlwaysNewInPlace flushes as kAlways, and writes a new file under its own name at once, made
  // with its mode (a failed save removes it; a kill during the save may leave it torn, which a
  // later save over it replaces); a file already there is replaced as with kAlways.
  // With ownerOnly the file is readable and writable by its owner alone. size, when given, gets
  // the saved file's size.
  enum class Flush { kAlways, kAlwaysNewInPlace, kWhenReplacing };
  bool SaveFile(const char* path, bool keepTransferSyntax, Flush flush = Flush::kAlways,
                bool ownerOnly = false, uint64_t* size = nullptr);
  // The same with the transfer syntax kept.
  bool SaveFile(const char* path);

  // Re-encodes the texts of the dataset to UTF-8 (see SODcmDataset::ConvertToUTF8).
  bool ConvertToUTF8();

  // The path the file was loaded from or last saved to; "" for objects that never had one.
  const char* GetFilePath() const;
  SODcmDataset* GetDataset();
  const SODcmDataset* GetDataset() const;

  // The DCMTK file object, for the toolkit's own classes; never null.
  DcmFileFormat* GetFileFormat() const;
  // Takes over a dataset (received over the network, for example); the object has no path then.
  void TakeDataset(DcmDataset* dataset);
  // Replaces this file's content by a deep copy of `other`; the path is not taken.
  void CopyFrom(const SODcmFile& other);
  // The bytes the dataset arrived as, in order; the caller keeps them alive and unchanged until
  // this object is saved or goes, and loading or taking another dataset forgets them.
  void SetReceivedBytes(std::vector<std::span<const char>> pieces);
  // A data set received over the network in the syntax with this UID from sender, as the store
  // keeps it: taken over, with the file meta information a file received straight to disk
  // would carry and, unless empty, the bytes it came as (SetReceivedBytes).
  void TakeReceived(DcmDataset* dataset, const char* syntaxUid, const char* sender,
                    std::vector<std::span<const char>> pieces);

 protected:
  // What a save writes: null writes this file as it is; a subclass that must leave something out
  // of every written file returns a corrected copy, and this object keeps what it holds.
  virtual std::unique_ptr<DcmFileFormat> FileToWrite() const;

 private:
  void Rebind();
  bool SaveReceived(const std::string& target, const std::string& head, mode_t mode);

  std::unique_ptr<DcmFileFormat> fileFormat_;
  SODcmDataset dataset_;
  std::string path_;
  std::string source_;  // the file that values not yet read come from; empty when all are in memory
  std::shared_ptr<const DcmSpill> spill_;  // the file a deflated data set was inflated to, while source_
  std::vector<std::span<const char>> received_;  // see SetReceivedBytes
  DcmReadOutcome lastRead_;
};

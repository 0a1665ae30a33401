#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DcmInflater.h"
#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"

class DcmDataset;
class SODcmFile;

namespace sodcm {

// Received bytes are held in blocks of kBlockSize, so that growing never copies them; a
// receiver keeps its blocks from one data set to the next.
using Blocks = std::vector<std::unique_ptr<char[]>>;

// Data sets up to this size (inflated, for a deflated one) are received in memory; a larger
// object goes to a temporary file, and any other larger data set ends its association.
constexpr size_t kInMemoryLimit = 16 << 20;

// A folder for the temporary files of large received objects: their names, and whether its
// filesystem is short of free space (NetLimits::freeSpaceReserve) before an object, looked at
// afresh at most every 100 ms: a look is a system call, which objects arriving a few hundred
// microseconds apart need not each pay, and a disk that fills meanwhile fails the saves of
// those objects instead. Thread-safe.
class SpillFolder {
 public:
  // shortWhy: how a refusal for want of its disk's space is told.
  SpillFolder(std::filesystem::path dir, const char* shortWhy) : dir_(std::move(dir)), shortWhy_(shortWhy) {}

  const std::filesystem::path& Dir() const { return dir_; }
  const char* ShortWhy() const { return shortWhy_; }
  std::filesystem::path NextFile() { return dir_ / ("rx-" + std::to_string(++counter_) + ".dcm"); }
  bool Low();

 private:
  const std::filesystem::path dir_;
  const char* const shortWhy_;
  std::atomic<unsigned long> counter_{0};
  std::atomic<int64_t> checked_{std::numeric_limits<int64_t>::min()};  // steady clock ticks of the last look
  std::atomic<bool> low_{false};
};

// A folder of this process's own under parent (mkdtemp: a name nobody can guess, mode 0700),
// made with its parents; empty when it cannot be made.
std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent, const char* prefix);

// A folder for temporary files, held (an flock on it) while it lives: parent/name, or a private
// folder beside it (name-XXXXXX) while another live one holds that one. A run cut short (killed)
// leaves its folder and what it was writing behind; whatever such folders nobody holds is removed
// first, so they never pile up. Dir() is empty when no folder can be had.
class SpillPlace {
 public:
  SpillPlace(const std::filesystem::path& parent, const char* name);
  ~SpillPlace();
  SpillPlace(const SpillPlace&) = delete;
  SpillPlace& operator=(const SpillPlace&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int fd_ = -1;
};

// The spill folder of data sets this process inflates from files (orvanta-inflate under the
// system's temporary folder), made when first asked for; null when none can be had.
ORVANTADICOM_EXPORT SpillFolder* InflateSpill();

// Where the bytes of one data set received over an association go, kept as they came: in
// blocks while the data set stays within kInMemoryLimit, past it (an object only) in a temporary
// file with file meta information; a deflated one is inflated as it comes, once, and kept so.
// Nothing parses them while they arrive: once the last one came, the toolkit reads them through
// the door, whole, bounded from inside its read. A data
// set past its size limit, as received or inflated, ends the read (and cuts a service's
// connection). One refused (in a transfer syntax its context was never proposed in, or by the
// caller) is read to its end and dropped, so the association goes on.
class DcmObjectSink : public DcmConsumer {
 public:
  // A C-STORE's object, spilling to a file of spill past the memory limit, and refused from the
  // start while spill is short of space.
  DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                const T_DIMSE_C_StoreRQ& req, SpillFolder& spill);
  // Any other data set (an identifier, an answer, a report), held in memory only.
  DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID);
  ~DcmObjectSink() override;
  DcmObjectSink(const DcmObjectSink&) = delete;
  DcmObjectSink& operator=(const DcmObjectSink&) = delete;

  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  OFBool isFlushed() const override { return !file_ || file_->isFlushed(); }
  offile_off_t avail() const override;
  void flush() override;
  offile_off_t write(const void* buf, offile_off_t length) override;

  // Receives the data set that follows the command on the sink's context. Bad when the
  // association cannot go on (broken, past the size limit, the data on another context).
  OFCondition Receive(T_DIMSE_BlockingMode mode, int timeout);

  // The data set is not kept: what came and what comes is dropped.
  void Refuse(DcmVerdict verdict, std::string why);
  // kRead while nothing refused the data set, else the refusal.
  const DcmReadOutcome& Outcome() const { return outcome_; }

  // The received object, for a listener: the kept bytes read whole through the door, or the
  // temporary file loaded with its large values left on disk (valid until Discard). False when
  // refused, Outcome saying why.
  bool Load(SODcmFile& file);
  // A data set held in memory, read whole through the door; null when refused (Outcome).
  std::unique_ptr<DcmDataset> Read();

  // Drops what was received and the temporary file.
  void Discard();

 private:
  DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                uint64_t maxBytes);
  void Keep(const char* bytes, size_t n);
  void Forget();
  bool WriteFile(const char* bytes, size_t n);
  // Plain bytes kept: in memory within the limit, then in the temporary file.
  bool Take(const char* bytes, size_t n);
  // A deflated data set's stream inflated whole (refused otherwise); true for a plain one.
  bool DeflatedWhole();
  std::vector<std::span<const char>> Pieces() const;

  Blocks& blocks_;
  size_t size_ = 0;        // bytes kept in blocks_
  uint64_t received_ = 0;  // bytes of the data set so far
  uint64_t inflated_ = 0;  // the same, inflated, of a deflated data set
  T_ASC_Association* assoc_;
  T_ASC_PresentationContextID presID_;
  const T_DIMSE_C_StoreRQ* req_ = nullptr;  // an object's, which may spill
  SpillFolder* spill_ = nullptr;            // with req_
  std::filesystem::path path_;              // the temporary file, once spilled
  E_TransferSyntax xfer_ = EXS_Unknown;
  const uint64_t maxBytes_;
  std::unique_ptr<DcmOutputFileStream> file_;
  bool spilled_ = false;
  std::unique_ptr<DcmInflater> inflater_;  // for a deflated data set
  DcmReadOutcome outcome_{DcmVerdict::kRead, {}};
  OFCondition status_ = EC_Normal;
};

// The status a C-STORE is answered with when its object was refused: 0xC000 (cannot understand)
// for bytes that cannot be read or contradict their syntax, 0xA700 (out of resources) for want
// of memory, disk or places only.
Uint16 StoreStatus(DcmVerdict verdict);

// The data set that follows a command on presID (an identifier, an answer, a report), received
// in memory and read through the door. Null when refused, with outcome saying why: it was read to
// its end and the association goes on. cond is bad when the association cannot go on.
std::unique_ptr<DcmDataset> ReceiveDataset(T_ASC_Association* assoc, T_DIMSE_BlockingMode mode, int timeout,
                                           T_ASC_PresentationContextID presID, DcmReadOutcome& outcome,
                                           OFCondition& cond);

}  // namespace sodcm

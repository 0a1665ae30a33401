#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DcmReadOutcome.h"
#include "OrvantaDicomExport.h"

// Follows a data set's encoded bytes as they arrive, in pieces of any size, by DCMTK's own
// reading rules: the length field an explicit VR has (unknown VRs included) as DcmVR tells it,
// the VR of an implicit element from the dictionary (a private one through its creator), and
// which elements of undefined length DCMTK reads as sequences (UN among them, whose content is
// implicit VR little endian) or as encapsulated pixel data. Values are skipped unread, but for
// private creators. It tells how deep sequences nest (DCMTK reads each level by recursion, so a
// deep enough nesting ends its thread's stack), whether the bytes end the data set exactly, and
// counts the elements that come after an element of a higher or equal tag in the same data set
// or item (DCMTK takes time in the square of a data set's size to read those). Where the bytes
// cannot be followed by those rules it stops and says why. A deflated data set is fed inflated.
class ORVANTADICOM_EXPORT DcmTagOrder {
 public:
  // Real objects nest sequences a few levels deep, structured reports a few tens; a data set
  // nested deeper than this is refused before DCMTK reads it.
  static constexpr size_t kMaxNesting = 256;
  // Real objects have none or a few elements out of order; more than this is refused.
  static constexpr size_t kMaxBackward = 64;

  // Encapsulated pixel data is followed as fragments; without `encapsulated` it contradicts the
  // syntax and stops the reading.
  DcmTagOrder(bool explicitVR, bool bigEndian, bool encapsulated = true);
  // The encoding of the data set in xfer, inflated when deflated.
  explicit DcmTagOrder(E_TransferSyntax xfer);

  void Feed(const unsigned char* bytes, size_t n);
  // Elements out of order so far.
  size_t Backward() const { return backward_; }
  // The bytes stopped making sense as DCMTK reads them; nothing after that is counted.
  bool Lost() const { return lost_ != nullptr; }
  // Why, when Lost.
  const char* WhyLost() const { return lost_ ? lost_ : ""; }
  // Sequences nest deeper than kMaxNesting; nothing after that is followed.
  bool TooDeep() const { return deepest_ > kMaxNesting; }
  // Neither lost nor too deep: what was fed was followed.
  bool Following() const { return !Lost() && !TooDeep(); }
  // The bytes fed so far are a whole data set: every value, item and sequence they open is
  // complete, and nothing follows its last element (or the data set ended at EndAtZeros or at
  // the end of the meta information; at zeros, or with CloseAtEnd, only a sequence or item of
  // undefined length must be complete).
  bool Whole() const;
  // From offset `at` on every byte is zero: an element or item that would start there or after
  // ends the data set instead, as the file reader stops at a zero-filled tail.
  void EndAtZeros(uint64_t at) { zerosFrom_ = at; }
  // The end of the bytes closes the sequences and items of defined length still open, where it
  // falls between elements, as DCMTK's reading of bytes it has whole takes it.
  void CloseAtEnd() { closeAtEnd_ = true; }
  // A top-level element whose group is not 0002 ends the data set: the file meta information.
  void EndAtGroupOtherThanMeta() { metaOnly_ = true; }
  // The data set ended at zeros or at the end of the meta information; what is fed after is not
  // looked at.
  bool Ended() const { return endedAtZeros_ || endedMeta_; }
  // The verdict on what was fed as the whole of a data set: read (whole), refused (too deep, or
  // lost) or torn (it ends before its last element does).
  DcmReadOutcome Verdict() const;
  // Value bytes the next Feed passes unread; a reader may Pass them instead of feeding them.
  uint64_t ValueLeft() const { return capture_ ? 0 : skip_; }
  void Pass(uint64_t n);

 private:
  enum class Kind { Elements, Items, Fragments };
  struct Level {
    Kind kind;
    uint64_t end;       // offset past the level, kUndefined when a delimiter ends it
    uint32_t last = 0;  // the last element's tag, for Elements; the sequence's own, for Items
    // Encoded in implicit VR little endian whatever the data set's syntax: the value of an
    // element of VR UN and undefined length, and what it holds.
    bool implicitLE = false;
    // The private creators of an item or data set read in implicit VR, first of each block:
    // (group << 8 | block, creator).
    std::vector<std::pair<uint32_t, std::string>> creators = {};
  };
  static constexpr uint64_t kUndefined = ~uint64_t(0);

  uint16_t Read16(const unsigned char* p) const;
  uint32_t Read32(const unsigned char* p) const;
  uint32_t Tag(const unsigned char* p) const { return uint32_t(Read16(p)) << 16 | Read16(p + 2); }
  // The header in header_ is whole (headerNeed_ bytes) or needs more (headerNeed_ grows).
  void Header();
  void Element(uint32_t tag, uint16_t evr, uint32_t length, bool implicitVR);
  void Close(uint64_t at);
  void Push(Level level);
  void Pop();
  void Lose(const char* why) {
    if (!lost_) lost_ = why;
  }
  void Captured();

  const bool explicit_;
  const bool big_;
  const bool encapsulated_;
  uint64_t offset_ = 0;  // bytes fed so far
  uint64_t skip_ = 0;    // value bytes still to pass
  unsigned char header_[12];
  size_t headerHave_ = 0, headerNeed_ = 8;
  std::vector<Level> levels_;
  size_t backward_ = 0;
  size_t sequences_ = 0;  // open sequences: the levels of kind Items
  size_t deepest_ = 0;
  const char* lost_ = nullptr;
  uint64_t zerosFrom_ = kUndefined;
  bool endedAtZeros_ = false;
  bool metaOnly_ = false;
  bool endedMeta_ = false;
  bool closeAtEnd_ = false;
  // A private creator's value being read, and the key it is kept under.
  bool capture_ = false;
  uint32_t captureKey_ = 0;
  std::string captured_;
};

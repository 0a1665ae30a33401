#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrvantaDicomExport.h"

// Follows a data set's encoded bytes as they arrive, in pieces of any size, and counts the
// elements that come after an element of a higher or equal tag in the same data set or item.
// DCMTK takes time in the square of a data set's size to read its elements in descending order,
// so a receiver counts them before it parses. Sequences, items and encapsulated pixel data are
// followed; values are skipped unread. A deflated data set is fed as inflated. It also tells
// how deep sequences nest (DCMTK reads each level by recursion, so a deep enough nesting ends
// its thread's stack) and whether the bytes end the data set exactly.
class ORVANTADICOM_EXPORT DcmTagOrder {
 public:
  // Real objects nest sequences a few levels deep, structured reports a few tens; a data set
  // nested deeper than this is refused before DCMTK reads it.
  static constexpr size_t kMaxNesting = 256;

  DcmTagOrder(bool explicitVR, bool bigEndian);

  // Whether an explicit VR (its two letters) has a 4-byte length.
  static bool LongVR(const unsigned char* vr);

  void Feed(const unsigned char* bytes, size_t n);
  // Elements out of order so far.
  size_t Backward() const { return backward_; }
  // The bytes stopped making sense as elements; nothing after that is counted.
  bool Lost() const { return lost_; }
  // Sequences nest deeper than kMaxNesting; nothing after that is followed.
  bool TooDeep() const { return deepest_ > kMaxNesting; }
  // The bytes fed so far are a whole data set: every value, item and sequence they open is
  // complete, and nothing follows its last element.
  bool Whole() const;
  // Value bytes the next Feed passes unread; a reader may Pass them instead of feeding them.
  uint64_t ValueLeft() const { return skip_; }
  void Pass(uint64_t n);

 private:
  enum class Kind { Elements, Items, Fragments };
  struct Level {
    Kind kind;
    uint64_t end;       // offset past the level, kUndefined when a delimiter ends it
    uint32_t last = 0;  // the last element's tag, for Elements
    // Encoded in implicit VR little endian whatever the data set's syntax: the value of an
    // element of VR UN and undefined length, and what it holds.
    bool implicitLE = false;
  };
  static constexpr uint64_t kUndefined = ~uint64_t(0);

  uint16_t Read16(const unsigned char* p) const;
  uint32_t Read32(const unsigned char* p) const;
  uint32_t Tag(const unsigned char* p) const { return uint32_t(Read16(p)) << 16 | Read16(p + 2); }
  // The header in header_ is whole (headerNeed_ bytes) or needs more (headerNeed_ grows).
  void Header();
  void Close(uint64_t at);
  void Push(Level level);
  void Pop();

  const bool explicit_;
  const bool big_;
  uint64_t offset_ = 0;       // bytes fed so far
  uint64_t skip_ = 0;         // value bytes still to pass
  unsigned char header_[12];
  size_t headerHave_ = 0, headerNeed_ = 8;
  std::vector<Level> levels_;
  size_t backward_ = 0;
  size_t sequences_ = 0;  // open sequences: the levels of kind Items
  size_t deepest_ = 0;
  bool lost_ = false;
};

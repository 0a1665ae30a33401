#include "DcmTagOrder.h"

#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kItem = 0xFFFEE000;
constexpr uint32_t kDirectoryRecordSequence = 0x00041220;
constexpr uint32_t kItemEnd = 0xFFFEE00D;
constexpr uint32_t kSequenceEnd = 0xFFFEE0DD;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
// Private creators longer than this name no dictionary entry: they change no VR.
constexpr uint32_t kMaxCreator = 256;

// What DcmVR makes of the two letters of an explicit VR, asked once for each pair: the VR, and
// whether two reserved bytes and a 4-byte length follow (DCMTK gives every unknown VR of two
// capital letters that length).
struct VRBytes {
  DcmEVR evr;
  bool extended;
};

VRBytes ReadVR(unsigned char first, unsigned char second) {
  static std::atomic<uint16_t> known[65536];  // 0 until asked, then 0x8000 | extended << 8 | evr
  const size_t key = size_t(first) << 8 | second;
  uint16_t entry = known[key].load(std::memory_order_relaxed);
  if (entry == 0) {
    const char name[3] = {char(first), char(second), '\0'};
    const DcmVR vr(name);
    entry = uint16_t(0x8000 | (vr.usesExtendedLengthEncoding() ? 0x100 : 0) | (vr.getEVR() & 0xFF));
    known[key].store(entry, std::memory_order_relaxed);
  }
  return {DcmEVR(entry & 0xFF), (entry & 0x100) != 0};
}

// DcmItem's own choice of the element it reads for a tag, VR and length.
struct ElementMaker : DcmItem {
  static std::unique_ptr<DcmElement> Make(DcmTag& tag, Uint32 length) {
    DcmElement* element = nullptr;
    OFBool readAsUN = OFFalse;
    if (DcmItem::newDicomElement(element, tag, length, nullptr, readAsUN).bad()) {
      delete element;
      return nullptr;
    }
    return std::unique_ptr<DcmElement>(element);
  }
};

}  // namespace

DcmTagOrder::DcmTagOrder(bool explicitVR, bool bigEndian, bool encapsulated)
    : explicit_(explicitVR), big_(bigEndian), encapsulated_(encapsulated) {
  levels_.push_back({Kind::Elements, kUndefined});
}

DcmTagOrder::DcmTagOrder(E_TransferSyntax xfer)
    : DcmTagOrder(DcmXfer(xfer).isExplicitVR(), DcmXfer(xfer).getByteOrder() == EBO_BigEndian,
                  DcmXfer(xfer).isEncapsulated()) {}

uint16_t DcmTagOrder::Read16(const unsigned char* p) const {
  return big_ && !levels_.back().implicitLE ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t DcmTagOrder::Read32(const unsigned char* p) const {
  return big_ && !levels_.back().implicitLE
             ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void DcmTagOrder::Feed(const unsigned char* bytes, size_t n) {
  while (n > 0 && Following() && !Ended()) {
    if (skip_ > 0) {
      const size_t take = size_t(std::min<uint64_t>(skip_, n));
      if (capture_) captured_.append(reinterpret_cast<const char*>(bytes), take);
      skip_ -= take;
      offset_ += take;
      bytes += take;
      n -= take;
      if (capture_ && skip_ == 0) Captured();
      continue;
    }
    // The file reader stops at the zeros wherever the next element would start, however few
    // bytes are left for its header.
    if (headerHave_ == 0 && offset_ >= zerosFrom_) {
      endedAtZeros_ = true;
      return;
    }
    const size_t take = std::min(n, headerNeed_ - headerHave_);
    std::memcpy(header_ + headerHave_, bytes, take);
    headerHave_ += take;
    offset_ += take;
    bytes += take;
    n -= take;
    if (headerHave_ == headerNeed_) Header();
  }
}

void DcmTagOrder::Pass(uint64_t n) {
  if (capture_) return;
  n = std::min(n, skip_);
  skip_ -= n;
  offset_ += n;
}

bool DcmTagOrder::Whole() const {
  if (!Following()) return false;
  if (endedMeta_) return true;
  if (!endedAtZeros_ && (skip_ > 0 || headerHave_ > 0)) return false;
  // Where the bytes end, DCMTK's file reading closes the sequences and items of defined length
  // still open, not those a delimiter must end.
  const bool closedByEnd = closeAtEnd_ || endedAtZeros_;
  return std::all_of(levels_.begin() + 1, levels_.end(), [&](const Level& level) {
    return level.end == offset_ || (closedByEnd && level.end != kUndefined);
  });
}

DcmReadOutcome DcmTagOrder::Verdict() const {
  if (TooDeep()) return {DcmVerdict::kRefused, "its sequences nest too deep"};
  if (Lost()) return {DcmVerdict::kRefused, std::string("it cannot be followed: ") + lost_};
  // DCMTK takes the end of the bytes between two fragments for the end of the pixel data, where a
  // file cut by a kill in the middle of its fragments ends just so: such bytes are torn here.
  if (!Whole())
    return {DcmVerdict::kTorn, levels_.back().kind == Kind::Fragments && skip_ == 0 && headerHave_ == 0
                                   ? "its pixel data end without their sequence delimiter"
                                   : "its data set ends before its last element"};
  return {DcmVerdict::kRead, {}};
}

void DcmTagOrder::Push(Level level) {
  level.implicitLE = level.implicitLE || levels_.back().implicitLE;
  if (level.kind == Kind::Items) deepest_ = std::max(deepest_, ++sequences_);
  levels_.push_back(std::move(level));
}

void DcmTagOrder::Pop() {
  if (levels_.back().kind == Kind::Items) --sequences_;
  levels_.pop_back();
}

void DcmTagOrder::Close(uint64_t at) {
  // Levels of defined length end before the next header that starts at or past their end: DCMTK
  // counts what an item or sequence has read by its position, so an element that starts inside
  // one is read into it whole, though its value runs past the end.
  while (levels_.size() > 1 && levels_.back().end != kUndefined && at >= levels_.back().end) Pop();
}

void DcmTagOrder::Captured() {
  capture_ = false;
  // DCMTK keeps a creator as its string value: up to a NUL, without the spaces that pad it.
  captured_.resize(std::min(captured_.size(), captured_.find('\0')));
  captured_.erase(captured_.find_last_not_of(' ') + 1);
  std::vector<std::pair<uint32_t, std::string>>& creators = levels_.back().creators;
  const bool known =
      std::any_of(creators.begin(), creators.end(), [&](const auto& c) { return c.first == captureKey_; });
  if (!captured_.empty() && !known) creators.emplace_back(captureKey_, std::move(captured_));
  captured_.clear();
}

void DcmTagOrder::Header() {
  const uint64_t start = offset_ - headerHave_;
  if (headerHave_ == 8) Close(start);
  if (!Following()) return;
  const uint32_t tag = Tag(header_);
  Level& level = levels_.back();
  if (headerHave_ == 8) {
    endedMeta_ = metaOnly_ && levels_.size() == 1 && tag >> 16 != 0x0002;
    if (Ended()) {
      headerHave_ = 0;
      return;
    }
  }
  if (level.kind != Kind::Elements || tag == kItemEnd || tag == kItem || tag == kSequenceEnd) {
    // Items and delimiters: tag and a 4-byte length, whatever the VR encoding.
    const uint32_t length = Read32(header_ + 4);
    headerHave_ = 0;
    headerNeed_ = 8;
    const uint64_t end = length == kUndefinedLength ? kUndefined : offset_ + length;
    // A delimiter ends its item or sequence wherever it stands, a defined length notwithstanding,
    // and DCMTK reads on after its eight bytes, whatever length it gives.
    if (tag == kItemEnd && level.kind == Kind::Elements && levels_.size() > 1) {
      Pop();
    } else if (tag == kSequenceEnd && level.kind != Kind::Elements) {
      Pop();
    } else if (tag == kItem && level.kind == Kind::Items) {
      Push({Kind::Elements, end});
    } else if (tag == kItem && level.kind == Kind::Fragments && end != kUndefined) {
      skip_ = length;
    } else {
      Lose("an item or delimiter stands where DCMTK does not take one");
    }
    return;
  }
  const bool explicitVR = explicit_ && !level.implicitLE;
  if (!explicitVR) {
    // The VR the dictionary gives, a private element's through its creator as DCMTK reads it.
    const Uint16 group = Uint16(tag >> 16), element = Uint16(tag);
    DcmTag known(group, element);
    if ((group & 1) != 0 && element >= 0x1000) {
      const uint32_t key = uint32_t(group) << 8 | element >> 8;
      for (const auto& [block, creator] : level.creators)
        if (block == key) {
          known.setPrivateCreator(creator.c_str());
          known.lookupVRinDictionary();
          break;
        }
    }
    const uint32_t length = Read32(header_ + 4);
    headerHave_ = 0;
    Element(tag, uint16_t(known.getEVR()), length, true);
    return;
  }
  VRBytes vr = ReadVR(header_[4], header_[5]);
  // Elements VR'd "na" have a 4-byte length right after it, as items have.
  const size_t need = vr.evr == EVR_na ? 10 : vr.extended ? 12 : 8;
  if (headerNeed_ < need) {
    headerNeed_ = need;
    return;
  }
  const uint32_t length = need == 10   ? Read32(header_ + 6)
                          : need == 12 ? Read32(header_ + 8)
                                       : Read16(header_ + 6);
  // DCMTK reads pixel data sent as "OX" as OW.
  if (tag == 0x7FE00010 && std::memcmp(header_ + 4, "OX", 2) == 0) vr.evr = EVR_OW;
  headerHave_ = 0;
  headerNeed_ = 8;
  Element(tag, uint16_t(vr.evr), length, false);
}

void DcmTagOrder::Element(uint32_t tag, uint16_t evr, uint32_t length, bool implicitVR) {
  Level& level = levels_.back();
  if (level.last != 0 && tag <= level.last) ++backward_;
  level.last = tag;
  const uint64_t end = length == kUndefinedLength ? kUndefined : offset_ + length;
  // A directory record's value that runs past its item has DCMTK throw from inside its read and
  // lose what it had read so far: refused before.
  if (levels_.size() > 2 && level.end != kUndefined && end != kUndefined && end > level.end &&
      levels_[levels_.size() - 2].last == kDirectoryRecordSequence) {
    Lose("a directory record's value runs past its item");
    return;
  }
  if (evr == EVR_SQ) {
    Push({Kind::Items, end, tag});
    return;
  }
  if (evr == EVR_na) {
    Lose("an element has the VR of an item");
    return;
  }
  if (length != kUndefinedLength) {
    skip_ = length;
    // Each item and data set keeps its private creators, which give the VRs of its implicit
    // private elements.
    const Uint16 group = Uint16(tag >> 16), element = Uint16(tag);
    if (implicitVR && (group & 1) != 0 && element >= 0x10 && element <= 0xFF && length <= kMaxCreator) {
      capture_ = true;
      captureKey_ = uint32_t(group) << 8 | element;
      if (length == 0) Captured();
    }
    return;
  }
  // Of undefined length: what DCMTK makes of it decides how it is read.
  DcmTag made(Uint16(tag >> 16), Uint16(tag));
  made.setVR(DcmVR(DcmEVR(evr)));
  const std::unique_ptr<DcmElement> element = ElementMaker::Make(made, length);
  if (!element) {
    Lose("an element DCMTK cannot make");
  } else if (element->ident() == EVR_SQ) {
    // One made a sequence though its VR was none (UN and unknown VRs) holds implicit VR little
    // endian; OB and OW read as sequences keep the data set's encoding.
    const bool asUN = evr != EVR_SQ && element->getTag().getEVR() == EVR_SQ && dcmEnableCP246Support.get();
    Push({Kind::Items, kUndefined, tag, asUN});
  } else if (element->ident() == EVR_PixelData) {
    if (encapsulated_)
      Push({Kind::Fragments, kUndefined});
    else
      Lose("its pixel data are encapsulated, which its transfer syntax is not");
  } else {
    Lose("a value of undefined length is no sequence");
  }
}

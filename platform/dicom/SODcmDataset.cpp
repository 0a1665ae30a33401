/*
 * Wraps a DCMTK item (a whole dataset or a view of one sequence item) behind typed get and set
 * calls keyed by tags packed as group<<16 | element. Views share their root's recursive mutex and
 * source-file identity, so each locked call locks the root; owned_ holds the item only when this
 * object created or adopted it. Reads find elements through Find, which uses a sorted tag index
 * while an Indexed guard lives and otherwise walks the item in tag order. Writes drop that index,
 * since it holds raw element pointers. Numbers are read whatever their VR, and strings are
 * converted between the dataset's character set and UTF-8.
 */
#include "SODcmDataset.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcvrpobw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "DcmInternal.h"
#include "SODcmConvert.h"
#include "SOString.h"
#include "SOUtil.h"

namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Text VRs hold one value that may contain backslashes.
bool IsSingleValuedText(DcmEVR vr) { return vr == EVR_LT || vr == EVR_ST || vr == EVR_UT || vr == EVR_UR; }

// Items keep their elements in ascending tag order, so a walk can stop at the first larger tag;
// DCMTK's own search builds a stack on every call, which made attribute reads cost more than parsing.
DcmElement* FindElement(DcmItem* item, unsigned long tag) {
  if (!item) return nullptr;
  const DcmTagKey key = ToTagKey(tag);
  for (DcmObject* object = item->nextInContainer(nullptr); object; object = item->nextInContainer(object)) {
    const DcmTagKey& at = object->getTag();
    if (at == key) return static_cast<DcmElement*>(object);
    if (key < at) break;
  }
  return nullptr;
}

// The value bytes of binary elements whose VR is unknown to us (UN, or OB from implicit files),
// read as text: private attributes without a dictionary entry arrive like this.
bool RawBytesAsText(DcmElement* element, std::string& out) {
  Uint8* bytes = nullptr;
  if (element->getUint8Array(bytes).bad()) return false;
  // A null array gives an empty string rather than reading getLength bytes from nothing. Trailing
  // spaces and NULs that pad the value are removed.
  std::string s(reinterpret_cast<const char*>(bytes), bytes ? element->getLength() : 0);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  out = s;
  return true;
}

bool ParseDouble(const std::string& text, double& value) {
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  // Blank or all-space text fails. Trailing spaces are allowed, but any other leftover character,
  // or an infinite or NaN result, fails, so "1.5mm" is rejected.
  if (!*begin) return false;
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  while (*end == ' ') ++end;
  if (*end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Value `index` of a numeric attribute, whatever its VR.
bool NumberAt(DcmElement* element, unsigned long index, double& value) {
  if (!element) return false;
  switch (element->ident()) {
    case EVR_US: {
      Uint16 v;
      if (element->getUint16(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_SS: {
      Sint16 v;
      if (element->getSint16(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_UL: {
      Uint32 v;
      if (element->getUint32(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_SL: {
      Sint32 v;
      if (element->getSint32(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_FL: {
      Float32 v;
      if (element->getFloat32(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_FD: {
      Float64 v;
      if (element->getFloat64(v, index).bad()) return false;
      value = v;
      return true;
    }
    case EVR_UN: {
      // A number the sender did not know the VR of (explicit VR UN) holds the text of its IS or
      // DS value: read as text, as the same attribute sent as IS is.
      const DcmTagKey key = element->getTag();  // the dictionary's VR, not the element's
      const DcmEVR known = DcmTag(key).getEVR();
      std::string text;
      if ((known != EVR_IS && known != EVR_DS) || !RawBytesAsText(element, text)) return false;
      // Values are skipped one backslash at a time: index 2 of "1\2\3" drops two prefixes and
      // leaves "3". An index past the last value fails.
      for (unsigned long i = 0; i < index; ++i) {
        const size_t next = text.find('\\');
        if (next == std::string::npos) return false;
        text.erase(0, next + 1);
      }
      return ParseDouble(text.substr(0, text.find('\\')), value);
    }
    default: {
      OFString text;
      if (element->getOFString(text, index).bad()) return false;
      return ParseDouble(text.c_str(), value);
    }
  }
}

std::string FormatDouble(double value, DcmEVR vr) {
  char buf[40];
  if (vr != EVR_DS) {
    // Non-DS VRs get 17 significant digits, which is enough for a double to read back unchanged.
    snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
  }
  // DS holds at most 16 characters.
  for (int precision = 15; precision > 0; --precision) {
    // Precision drops until the text fits. For 1/3, 15 digits give "0.333333333333333" (17
    // characters); 14 digits give 16 characters, which is kept.
    snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strlen(buf) <= 16) break;
  }
  return buf;
}

}  // namespace

// The object owns a new empty dataset. item_ is the item that every call works on.
SODcmDataset::SODcmDataset() : owned_(new DcmDataset) { item_ = owned_.get(); }

DcmElement* SODcmDataset::Find(unsigned long tag) const {
  if (!index_) return FindElement(item_, tag);
  // This is a binary search over entries sorted by the same group<<16 | element packing used to
  // build the index.
  auto at = std::lower_bound(index_->begin(), index_->end(), static_cast<uint32_t>(tag),
                             [](const auto& entry, uint32_t key) { return entry.first < key; });
  return at != index_->end() && at->first == tag ? at->second : nullptr;
}

SODcmDataset::Indexed::Indexed(const SODcmDataset& dataset) : dataset_(dataset), guard_(dataset.Lock()) {
  // A nested index over the same dataset leaves the outer one in place.
  if (dataset.index_) return;
  // Entries hold raw element pointers, which is why guard_ keeps the dataset locked for as long as
  // this Indexed lives.
  DcmItem* item = dataset.item_;
  entries_.reserve(item->card());
  for (DcmObject* object = item->nextInContainer(nullptr); object; object = item->nextInContainer(object)) {
    const DcmTagKey& key = object->getTag();
    entries_.emplace_back((uint32_t(key.getGroup()) << 16) | key.getElement(), static_cast<DcmElement*>(object));
  }
  // Items keep ascending order; one that does not is searched the usual way.
  if (std::is_sorted(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; }))
    dataset.index_ = &entries_;
}

SODcmDataset::Indexed::~Indexed() {
  // Only the Indexed that installed its entries removes them, so ending a nested one leaves the
  // outer index in place.
  if (dataset_.index_ == &entries_) dataset_.index_ = nullptr;
}

SODcmDataset::~SODcmDataset() = default;

// item becomes the working item and this object becomes its own root. A different item replaces
// the owned one, which is deleted, and is kept only when owned is true. Passing the currently
// owned item with owned false releases it without deleting it.
void SODcmDataset::Reset(DcmItem* item, bool owned) {
  DropIndex();
  if (owned_.get() != item) owned_.reset(owned ? item : nullptr);
  if (!owned && owned_.get() == item) owned_.release();
  item_ = item;
  root_ = nullptr;
}

// Makes this object a non-owning view of a nested item. root_ points at the top root even when
// root is itself a view, so locking and source checks always reach the same object.
void SODcmDataset::BindView(DcmItem* item, const SODcmDataset& root) {
  DropIndex();
  owned_.reset();
  item_ = item;
  root_ = &root.Root();
}

const SODcmDataset& SODcmDataset::Root() const { return root_ ? *root_ : *this; }

// Views share the root's mutex. It is recursive because locked methods call one another, as
// GetDate calls GetString.
std::recursive_mutex& SODcmDataset::Lock() const { return Root().lock_; }

namespace {

void Identify(const struct stat& st, unsigned long long& device, unsigned long long& inode, unsigned long long& size,
              long long& modifiedNs) {
  device = st.st_dev;
  inode = st.st_ino;
  size = static_cast<unsigned long long>(st.st_size);
  // The time is in nanoseconds: 2 s and 5 ns give 2000000005.
  modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool Identify(const std::string& path, unsigned long long& device, unsigned long long& inode,
              unsigned long long& size, long long& modifiedNs) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  Identify(st, device, inode, size, modifiedNs);
  return true;
}

}  // namespace

// With opened, the stat taken when the file was opened is recorded, so any later change shows as
// replaced. Without it, the path is stat'ed now. A path that cannot be stat'ed records no source.
void SODcmDataset::SetSourceFile(const std::string& path, const struct stat* opened) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  source_ = FileIdentity();
  source_.path = path;
  if (opened && !path.empty())
    Identify(*opened, source_.device, source_.inode, source_.size, source_.modifiedNs);
  else if (!Identify(path, source_.device, source_.inode, source_.size, source_.modifiedNs))
    source_.path.clear();
}

bool SODcmDataset::SourceReplaced() const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const FileIdentity& source = Root().source_;
  if (source.path.empty()) return false;
  FileIdentity now;
  now.path = source.path;
  // Reports replaced when the file can no longer be stat'ed or its identity no longer equals the
  // recorded one. A dataset with no recorded source never counts as replaced.
  return !Identify(source.path, now.device, now.inode, now.size, now.modifiedNs) || !(now == source);
}

DcmItem* SODcmDataset::GetDcmItem() const { return item_; }

std::string SODcmDataset::GetCharacterSet() const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  OFString value;
  // An item may declare its own character set; otherwise the root's applies.
  if (item_->findAndGetOFStringArray(DCM_SpecificCharacterSet, value, OFFalse).bad() && root_)
    root_->item_->findAndGetOFStringArray(DCM_SpecificCharacterSet, value, OFFalse);
  std::string s = value.c_str();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool SODcmDataset::GetString(unsigned long tag, std::string& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = Find(tag);
  if (!element) return false;
  DcmEVR vr = element->ident();
  // Raw bytes are not split into values, so only index 0 reads.
  if (vr == EVR_UN || vr == EVR_OB) {
    if (index != 0) return false;
    return RawBytesAsText(element, value);
  }
  OFString text;
  // LT, ST, UT and UR are read whole, because a backslash is part of their text; any index other
  // than 0 fails.
  if (IsSingleValuedText(vr)) {
    if (index != 0 || element->getOFStringArray(text).bad()) return false;
  } else if (element->getOFString(text, index).bad()) {
    return false;
  }
  value.assign(text.c_str(), text.length());
  return true;
}

bool SODcmDataset::GetString(unsigned long tag, SOString& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string text;
  if (!GetString(tag, text, index)) return false;
  value = text;
  return true;
}

bool SODcmDataset::GetString(unsigned long tag, std::wstring& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = Find(tag);
  if (!element) return false;
  DcmEVR vr = element->ident();
  std::string raw;
  if (vr == EVR_UN || vr == EVR_OB || IsSingleValuedText(vr)) {
    if (!GetString(tag, raw, index)) return false;
    // Raw bytes and single-valued text are decoded as one piece into wide text.
    value = SOUtil::UTF82WStr(DcmTextToUtf8(raw, GetCharacterSet(), false).c_str());
    return true;
  }
  // Decode the whole value first: a multi-byte character set may hide a backslash byte inside a
  // character, so values are split only in UTF-8.
  OFString all;
  if (element->getOFStringArray(all).bad()) return false;
  std::string utf8 = DcmTextToUtf8(std::string(all.c_str(), all.length()), GetCharacterSet(), vr == EVR_PN);
  size_t start = 0;
  for (unsigned long i = 0; i < index; ++i) {
    size_t next = utf8.find('\\', start);
    if (next == std::string::npos) return false;
    start = next + 1;
  }
  size_t end = utf8.find('\\', start);
  std::string part = utf8.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!part.empty() && part.back() == ' ') part.pop_back();
  value = SOUtil::UTF82WStr(part.c_str());
  return true;
}

bool SODcmDataset::GetString(unsigned long tag, const char*& value) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = Find(tag);
  char* text = nullptr;
  // The returned pointer refers to the element's own storage. An element with no value gives an
  // empty string.
  if (!element || element->getString(text).bad()) return false;
  value = text ? text : "";
  return true;
}

bool SODcmDataset::GetInt32(unsigned long tag, int& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  double v;
  // Out-of-range numbers fail rather than wrapping. Fractions are truncated toward zero, so 2.9
  // gives 2.
  if (!NumberAt(Find(tag), index, v) || v < -2147483648.0 || v > 2147483647.0) return false;
  value = static_cast<int>(v);
  return true;
}

bool SODcmDataset::GetUint16(unsigned long tag, unsigned short& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  double v;
  // Negative values or values above 65535, such as -1 or 70000, fail.
  if (!NumberAt(Find(tag), index, v) || v < 0 || v > 65535) return false;
  value = static_cast<unsigned short>(v);
  return true;
}

bool SODcmDataset::GetFloat64(unsigned long tag, double& value, unsigned long index) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return NumberAt(Find(tag), index, value);
}

bool SODcmDataset::GetDate(unsigned long tag, SODate& value) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string text;
  return GetString(tag, text, 0) && SODcmConvert::Convert(text.c_str(), value);
}

bool SODcmDataset::GetTime(unsigned long tag, SOTime& value) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string text;
  return GetString(tag, text, 0) && SODcmConvert::Convert(text.c_str(), value);
}

bool SODcmDataset::GetVR(unsigned long tag, const char*& vr) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = Find(tag);
  if (!element) return false;
  vr = DcmVR(element->getVR()).getVRName();
  return true;
}

bool SODcmDataset::GetUint8Array(unsigned long tag, const unsigned char*& data, unsigned long& count) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = Find(tag);
  if (!element) return false;
  if (auto* pixels = dynamic_cast<DcmPixelData*>(element)) {
    E_TransferSyntax xfer;
    const DcmRepresentationParameter* param = nullptr;
    pixels->getCurrentRepresentationKey(xfer, param);
    // Encapsulated pixel data holds compressed fragments rather than one flat array, so it is
    // refused.
    if (DcmXfer(xfer).isEncapsulated()) return false;
  }
  Uint8* bytes = nullptr;
  // 16-bit VRs are fetched as words and handed out as their bytes; count is the byte length
  // reported by getLength.
  if (element->getVR() == EVR_OW || element->getVR() == EVR_US || element->getVR() == EVR_SS) {
    Uint16* words = nullptr;
    if (element->getUint16Array(words).bad()) return false;
    bytes = reinterpret_cast<Uint8*>(words);
  } else if (element->getUint8Array(bytes).bad()) {
    return false;
  }
  data = bytes;
  count = bytes ? element->getLength() : 0;
  return true;
}

bool SODcmDataset::GetSequenceItem(unsigned long tag, unsigned long index, SODcmDataset& item) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmItem* found = nullptr;
  // index is zero-based. The found item is returned as a view bound to this dataset's root, not as
  // a copy.
  if (item_->findAndGetSequenceItem(ToTagKey(tag), found, static_cast<signed long>(index), OFFalse).bad() ||
      !found)
    return false;
  item.BindView(found, *this);
  return true;
}

bool SODcmDataset::GetOrCreateSequenceItem(unsigned long tag, unsigned long index, SODcmDataset& item) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DropIndex();
  DcmItem* found = nullptr;
  // Indexes above 0xFFFF are refused before any sequence or item is created.
  if (index > 0xFFFF || item_->findOrCreateSequenceItem(ToTagKey(tag), found, static_cast<signed long>(index)).bad() ||
      !found)
    return false;
  item.BindView(found, *this);
  return true;
}

bool SODcmDataset::TagExists(unsigned long tag) const { return item_->tagExists(ToTagKey(tag), OFFalse); }

bool SODcmDataset::TagExistsWithValue(unsigned long tag) const {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return item_->tagExistsWithValue(ToTagKey(tag), OFFalse);
}

namespace {

DcmTag TagForValue(unsigned long tag, size_t length) {
  DcmTag dcmTag(ToTagKey(tag));
  DcmEVR vr = dcmTag.getEVR();
  // Tags the dictionary does not know are stored as text: LO, or LT when longer than 64
  // characters, so a 100-character private value becomes LT.
  if (vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_UNKNOWN2B)
    dcmTag.setVR(DcmVR(length > 64 ? EVR_LT : EVR_LO));
  return dcmTag;
}

}  // namespace

bool SODcmDataset::SetString(unsigned long tag, const char* value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DropIndex();
  if (!value) return false;
  size_t length = std::strlen(value);
  // OFTrue replaces an element that already exists with this tag.
  return item_->putAndInsertString(TagForValue(tag, length), value, length, OFTrue).good();
}

bool SODcmDataset::SetString(unsigned long tag, const std::string& value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DropIndex();
  return item_->putAndInsertString(TagForValue(tag, value.size()), value.c_str(), value.size(), OFTrue).good();
}

bool SODcmDataset::SetString(unsigned long tag, const SOString& value) { return SetString(tag, value.str()); }

bool SODcmDataset::SetString(unsigned long tag, const std::wstring& value) { return SetString(tag, value.c_str()); }

bool SODcmDataset::SetString(unsigned long tag, const wchar_t* value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (!value) return false;
  std::string utf8 = SOUtil::W2UTF8Str(value);
  std::string charset = GetCharacterSet();
  // Pure-ASCII text, or a dataset already declared as UTF-8, stores the UTF-8 bytes directly.
  if (IsAscii(utf8) || charset == "ISO_IR 192") return SetString(tag, utf8);
  // Only a single declared character set is tried as a conversion target. A multi-valued set skips
  // straight to the fallback below.
  if (!charset.empty() && charset.find('\\') == std::string::npos) {
    DcmSpecificCharacterSet converter;
    OFString encoded;
    if (converter.selectCharacterSet("ISO_IR 192", charset.c_str()).good() &&
        converter.convertString(OFString(utf8.data(), utf8.size()), encoded).good())
      return SetString(tag, std::string(encoded.c_str(), encoded.length()));
  }
  // The character set cannot hold the text: move the whole dataset to UTF-8.
  if (!const_cast<SODcmDataset&>(Root()).ConvertToUTF8()) return false;
  return SetString(tag, utf8);
}

bool SODcmDataset::SetInt32(unsigned long tag, int value) { return SetString(tag, std::to_string(value)); }

bool SODcmDataset::SetUint16(unsigned long tag, unsigned short value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return SetString(tag, std::to_string(value));
}

bool SODcmDataset::SetFloat64(unsigned long tag, double value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (!std::isfinite(value)) return false;
  // The format follows the tag's dictionary VR, so DS values are shortened to at most 16
  // characters.
  return SetString(tag, FormatDouble(value, DcmTag(ToTagKey(tag)).getEVR()));
}

bool SODcmDataset::SetDate(unsigned long tag, const SODate& value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string text;
  return SODcmConvert::Convert(value, text) && SetString(tag, text);
}

bool SODcmDataset::SetTime(unsigned long tag, const SOTime& value) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string text;
  return SODcmConvert::Convert(value, text) && SetString(tag, text);
}

bool SODcmDataset::SetUint8Array(unsigned long tag, const unsigned char* data, unsigned long count) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DropIndex();
  // Null data with a count of zero writes an empty element; null data with a nonzero count fails.
  if (!data && count) return false;
  DcmTag dcmTag(ToTagKey(tag));
  DcmEVR vr = dcmTag.getEVR();
  if (vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_UNKNOWN2B) dcmTag.setVR(DcmVR(EVR_OB));
  return item_->putAndInsertUint8Array(dcmTag, data, count, OFTrue).good();
}

unsigned char* SODcmDataset::CreateUint8Array(unsigned long tag, unsigned long count) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  // The element is first created empty so that its tag and VR are settled, and then its buffer is
  // allocated. The returned bytes belong to the element.
  if (!SetUint8Array(tag, nullptr, 0)) return nullptr;
  DcmElement* element = nullptr;
  Uint8* bytes = nullptr;
  if (item_->findAndGetElement(ToTagKey(tag), element, OFFalse).bad() || !element ||
      element->createUint8Array(static_cast<Uint32>(count), bytes).bad())
    return nullptr;
  return bytes;
}

namespace {

// Streams of a file that may have no name, read through the process's own link to its
// descriptor; the descriptor is closed with the last copy of the factory.
class DescriptorStreamFactory : public DcmInputStreamFactory {
 public:
  // Takes ownership of fd. Clones share the pointer, and the deleter closes the descriptor when
  // the last copy goes.
  explicit DescriptorStreamFactory(int fd)
      : fd_(new int(fd), [](int* held) {
          ::close(*held);
          delete held;
        }) {}
  DcmInputStream* create() const override {
    // Each stream opens the file again through /proc/self/fd, so each reader has its own file
    // position.
    return new DcmInputFileStream(OFFilename(("/proc/self/fd/" + std::to_string(*fd_)).c_str()));
  }
  DcmInputStreamFactory* clone() const override { return new DescriptorStreamFactory(*this); }
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputTempFileStreamFactory; }

 private:
  std::shared_ptr<int> fd_;
};

}  // namespace

bool SODcmDataset::AdoptUint8Factory(unsigned long tag, DcmInputStreamFactory* factory, unsigned long count) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DcmElement* element = nullptr;
  // From entry, the function owns the factory, so it deletes it on each early failure. Odd byte
  // counts are refused.
  if (count % 2 != 0 || !SetUint8Array(tag, nullptr, 0) ||
      item_->findAndGetElement(ToTagKey(tag), element, OFFalse).bad() || !element) {
    delete factory;
    return false;
  }
  // The element's value is to come from the factory's stream as little-endian bytes, rather than
  // being copied in here.
  return element->createValueFromTempFile(factory, static_cast<Uint32>(count), EBO_LittleEndian).good();
}

bool SODcmDataset::AdoptUint8File(unsigned long tag, const std::string& path, unsigned long count) {
  // The handler deletes the file with the last stream factory that refers to it.
  DcmTempFileHandler* handler = DcmTempFileHandler::newInstance(OFFilename(path.c_str()));
  auto* factory = new DcmInputTempFileStreamFactory(handler);
  // The factory holds its own reference to the handler, so the creation reference is dropped and
  // the file lives as long as the factory does.
  handler->decreaseRefCount();
  return AdoptUint8Factory(tag, factory, count);
}

bool SODcmDataset::AdoptUint8Descriptor(unsigned long tag, int fd, unsigned long count) {
  return AdoptUint8Factory(tag, new DescriptorStreamFactory(fd), count);
}

bool SODcmDataset::CopyAttribute(const SODcmDataset& source, unsigned long tag) {
  // scoped_lock takes both mutexes without deadlock when two threads copy in opposite directions.
  // Both locks may be the same recursive mutex when the datasets share a root.
  std::scoped_lock guard(Lock(), source.Lock());
  DropIndex();
  return source.item_->findAndInsertCopyOfElement(ToTagKey(tag), item_, OFTrue).good();
}

bool SODcmDataset::DeleteAttribute(unsigned long tag) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DropIndex();
  return item_->findAndDeleteElement(ToTagKey(tag), OFFalse, OFFalse).good();
}

void SODcmDataset::Compact() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  item_->compactElements(1024);
}

bool SODcmDataset::ConvertToUTF8() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  // The character set is declared at the top; items follow it unless they declare their own.
  Root().DropIndex();
  DcmItemToUtf8(Root().item_);
  return true;
}

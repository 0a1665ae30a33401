// The door against the toolkit itself: seeded mutants of real files, and the inputs the fuzz
// target kept, go through the door as files and as data sets cut into PDVs of several sizes, and
// through the toolkit's own whole read. The door must not crash, must give one verdict whatever
// the cut, must hand on exactly what the toolkit reads from the same bytes (and store it so), and
// must not refuse what the toolkit reads whole within the limits. Both reads run in children of
// their own, so a crash on hostile bytes is counted against its input and the run goes on.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/oflog.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <tuple>

#include "DcmDoor.h"
#include "DoorInputs.h"
#include "SODcmFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCuts[] = {1, 7, 100, 4000, 16000, 65000};

// ---- What a read holds: one line per element, its value by hash, and how deep it nests.

struct Held {
  bool read = false;
  std::string text;
  size_t depth = 0;  // sequences within sequences, as the door counts them
};

uint64_t Hash(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// What a save leaves out of a data set: group lengths, computed again, and at the top the
// elements of group 0002, which a file keeps in its meta information.
bool LeftOutWhenStored(DcmObject* object, size_t sequences) {
  return object->getTag().getElement() == 0 || (sequences == 0 && object->getGTag() == 0x0002);
}

// What is stored is described as a save writes it: what it leaves out left out, a VR the toolkit
// does not know written as UN, and texts without the padding a save may trim.
void Describe(DcmObject* object, size_t sequences, bool stored, Held& held) {
  if (!object) {
    held.text += "missing\n";
    return;
  }
  const DcmTag& tag = object->getTag();
  if (stored && LeftOutWhenStored(object, sequences)) return;
  DcmEVR vr = object->ident();
  if (stored && (vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B)) vr = EVR_UN;
  char head[64];
  std::snprintf(head, sizeof head, "%*s(%04x,%04x) %s ", int(sequences), "", tag.getGroup(), tag.getElement(),
                DcmVR(vr).getVRName());
  held.text += head;
  held.depth = std::max(held.depth, sequences);
  if (auto* item = dynamic_cast<DcmItem*>(object)) {
    unsigned long elements = 0;
    for (unsigned long i = 0; i < item->card(); ++i)
      elements += !(stored && item->getElement(i) && LeftOutWhenStored(item->getElement(i), sequences));
    held.text += std::to_string(elements) + " elements\n";
    for (unsigned long i = 0; i < item->card(); ++i) Describe(item->getElement(i), sequences, stored, held);
    return;
  }
  if (auto* fragments = dynamic_cast<DcmPixelSequence*>(object)) {
    held.text += std::to_string(fragments->card()) + " fragments\n";
    for (unsigned long i = 0; i < fragments->card(); ++i) {
      DcmPixelItem* fragment = nullptr;
      if (fragments->getItem(fragment, i).good() && fragment) Describe(fragment, sequences, stored, held);
    }
    return;
  }
  if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(object)) {
    held.text += std::to_string(sequence->card()) + " items\n";
    for (unsigned long i = 0; i < sequence->card(); ++i)
      Describe(sequence->getItem(i), sequences + 1, stored, held);
    return;
  }
  auto* element = dynamic_cast<DcmElement*>(object);
  if (auto* pixels = dynamic_cast<DcmPixelData*>(object)) {
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence* fragments = nullptr;
    if (DcmXfer(xfer).isEncapsulated() &&
        pixels->getEncapsulatedRepresentation(xfer, parameter, fragments).good() && fragments) {
      held.text += "encapsulated\n";
      Describe(fragments, sequences, stored, held);
      return;
    }
  }
  const Uint32 length = element ? element->getLengthField() : 0;
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<char> chunk(std::min<Uint32>(length, 64 << 10));
  for (Uint32 at = 0; element && at < length;) {
    const Uint32 n = std::min<Uint32>(length - at, Uint32(chunk.size()));
    if (element->getPartialValue(chunk.data(), at, n, nullptr, EBO_LittleEndian).bad()) {
      held.text += "unreadable value\n";
      return;
    }
    h = Hash(h, chunk.data(), n);
    at += n;
  }
  if (stored && dynamic_cast<DcmByteString*>(object)) {
    OFString text;
    static_cast<DcmByteString*>(object)->getOFStringArray(text);
    text.erase(std::min(text.size(), text.find_last_not_of(std::string(" \0", 2)) + 1));
    h = Hash(0xcbf29ce484222325ull, text.data(), text.size());
  }
  char value[48];
  std::snprintf(value, sizeof value, "%u %016llx\n", stored ? 0u : unsigned(length),
                static_cast<unsigned long long>(h));
  held.text += value;
}

Held Describe(DcmItem* item, bool stored = false) {
  Held held;
  held.read = true;
  if (item) Describe(item, 0, stored, held);
  return held;
}

// A file's meta information and data set as one set of elements in the order of their tags: the
// door moves elements of group 0002 that stand in the data set into the meta information, which
// keeps its own where it holds the tag already.
Held Describe(DcmFileFormat& file) {
  Held held;
  held.read = true;
  DcmMetaInfo* meta = file.getMetaInfo();
  std::multimap<DcmTagKey, std::string> elements;
  for (DcmItem* part : {static_cast<DcmItem*>(meta), static_cast<DcmItem*>(file.getDataset())}) {
    for (unsigned long i = 0; i < part->card(); ++i) {
      const DcmTag& tag = part->getElement(i)->getTag();
      if (part != meta && tag.getGroup() == 0x0002 && meta->tagExists(tag)) continue;
      Held one;
      Describe(part->getElement(i), 0, false, one);
      elements.emplace(part->getElement(i)->getTag(), std::move(one.text));
      held.depth = std::max(held.depth, one.depth);
    }
  }
  for (const auto& [tag, text] : elements) held.text += text;
  return held;
}

// ---- Messages between the test and its children: length-prefixed fields.

struct Message {
  std::string bytes;
  size_t at = 0;

  Message& Put(uint64_t v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  Message& Put(const std::string& s) {
    Put(uint64_t(s.size()));
    bytes += s;
    return *this;
  }
  Message& Put(const Held& held) { return Put(held.read).Put(held.depth).Put(held.text); }
  uint64_t Number() {
    uint64_t v = 0;
    if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  std::string Text() {
    const uint64_t n = Number();
    std::string s = at < bytes.size() ? bytes.substr(at, n) : std::string();
    at += n;
    return s;
  }
  Held TakeHeld() {
    Held held;
    held.read = Number() != 0;
    held.depth = Number();
    held.text = Text();
    return held;
  }
};

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool Send(int fd, const Message& m) {
  const uint64_t n = m.bytes.size();
  return SendAll(fd, reinterpret_cast<const char*>(&n), sizeof n) && SendAll(fd, m.bytes.data(), n);
}

// Waits at most timeoutMs for each part (-1: for ever); false when the peer went or is stuck.
bool ReceiveAll(int fd, char* p, size_t n, int timeoutMs) {
  while (n > 0) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool Receive(int fd, Message& m, int timeoutMs = -1) {
  uint64_t n = 0;
  if (!ReceiveAll(fd, reinterpret_cast<char*>(&n), sizeof n, timeoutMs)) return false;
  m = Message{std::string(n, '\0')};
  return ReceiveAll(fd, m.bytes.data(), n, timeoutMs);
}

// A request names the input's file and carries its data set and syntax.
struct Request {
  std::string path;
  door::DataSet set;
};

// LeakSanitizer's check, in a sanitized build only.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();
constexpr int kLeaked = 86;

// Serves requests on the socket the test passed until the test closes it. With checkLeaks, a
// read that leaves memory unreachable ends the process before it answers, so the leak is told of
// the input that caused it (the next check would report the same blocks again).
int Serve(const std::vector<std::string>& args, Message (*answer)(const Request&, const fs::path& scratch),
          bool checkLeaks) {
  // The children read thousands of broken inputs; what the toolkit says of each is no news.
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  OFLog::getLogger("dcmtk").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
  setenv("ORVANTA_LOG", "error", 1);
  const int fd = std::stoi(args.at(0));
  const fs::path scratch = args.at(1);
  for (Message m; Receive(fd, m);) {
    Request request;
    request.path = m.Text();
    request.set.bytes = m.Text();
    request.set.xfer = E_TransferSyntax(m.Number());
    const Message reply = answer(request, scratch);
    if (checkLeaks && __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0)
      _exit(kLeaked);
    if (!Send(fd, reply)) return 1;
  }
  return 0;
}

// Where the toolkit's read of a file's data set starts: after the meta information as it reads it.
size_t DataSetStart(const std::string& bytes) {
  DcmInputBufferStream in;
  in.setBuffer(bytes.data(), offile_off_t(bytes.size()));
  in.setEos();
  DcmMetaInfo meta;
  meta.transferInit();
  meta.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
  meta.transferEnd();
  const size_t start = size_t(in.tell());
  in.releaseBuffer();
  return start;
}

// A file's bytes read as the file reader reads them: where at least 1 KiB of zeros ends the file
// (from an even offset in its data set, outside a deflated one), with stopAtZeros the data set
// ends at the first element that would start in them.
class FileStream : public DcmInputBufferStream {
 public:
  FileStream(const std::string& bytes, bool stopAtZeros) : plain_(currentProducer()) {
    // find_last_not_of gives npos, and end 0, when every byte is zero.
    const size_t end = std::max(bytes.find_last_not_of('\0') + 1, DataSetStart(bytes));
    const size_t zeros = end + (end & 1);
    if (stopAtZeros && zeros < bytes.size() && bytes.size() - zeros >= 1024) zeros_ = offile_off_t(zeros);
    setBuffer(bytes.data(), offile_off_t(bytes.size()));
    setEos();
  }
  // The meta information's look for a preamble asks past the data set's start and puts the bytes
  // back: the zeros end only the data set, where the read asks at an element's start.
  OFBool eos() override {
    const bool stop = currentProducer() == plain_ && tell() >= zeros_;
    stopped_ = stopped_ || stop;
    return DcmInputBufferStream::eos() || stop;
  }
  bool Stopped() const { return stopped_; }

 private:
  const DcmProducer* const plain_;
  offile_off_t zeros_ = std::numeric_limits<offile_off_t>::max();
  bool stopped_ = false;
};

// Read whole: the read succeeds and takes every byte up to where the reader stops (the toolkit
// ends a data set at an item delimiter of its own level and leaves the rest unread).
template <typename Object>
bool ReadWhole(Object& object, DcmInputBufferStream& in, E_TransferSyntax xfer) {
  object.transferInit();
  const OFCondition result = object.read(in, xfer, EGL_noChange, DCM_MaxReadLength);
  object.transferEnd();
  const bool whole = result.good() && in.eos();
  in.releaseBuffer();
  return whole;
}

// A deflated data set's bytes hold one deflate stream and nothing after it: the toolkit leaves
// what follows the stream unread.
bool DeflatedToTheEnd(const std::string& bytes) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  std::vector<Bytef> discard(64 << 10);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = discard.data();
    z.avail_out = uInt(discard.size());
    result = inflate(&z, Z_NO_FLUSH);
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// What the toolkit reads back of its own save of what it read, as the store saves it: a file in
// the syntax it was read in, without the elements of group 0002 in its data set. The save writes
// some elements otherwise than they were read (a US or SS by the pixel representation that
// stands before it once the elements are in order), which the door's store does as well. Where
// the toolkit cannot read back its own save, what is stored is held to what was read.
Held ReadBackAsSaved(std::unique_ptr<DcmFileFormat> file, const fs::path& scratch) {
  DcmDataset* dataset = file->getDataset();
  for (DcmObject* next = dataset->nextInContainer(nullptr); next && next->getGTag() <= 0x0002;) {
    DcmObject* object = next;
    next = dataset->nextInContainer(object);
    if (object->getGTag() == 0x0002) delete dataset->remove(object);
  }
  E_TransferSyntax xfer = dataset->getCurrentXfer();
  if (xfer == EXS_Unknown) xfer = EXS_LittleEndianExplicit;
  const fs::path saved = scratch / "saved.dcm";
  DcmFileFormat again;
  if (file->saveFile(saved.c_str(), xfer).good() && again.loadFile(saved.c_str()).good() &&
      again.loadAllDataIntoMemory().good())
    return Describe(again.getDataset(), true);
  return Describe(dataset, true);
}

// The toolkit on its own, reading from memory with every value. A file that ends in zeros is read
// first as the file reader stops there, and where that fails to its end. An exception ends the
// read as a failure would.
Message ReadAsTheToolkit(const Request& request, const fs::path& scratch) {
  Message out;
  Held file, fileStored;
  try {
    const std::string bytes = orvanta::test::FileBytes(request.path);
    auto format = std::make_unique<DcmFileFormat>();
    FileStream stopping(bytes, true);
    bool whole = ReadWhole(*format, stopping, EXS_Unknown);
    if (!whole && stopping.Stopped()) {
      format = std::make_unique<DcmFileFormat>();
      FileStream all(bytes, false);
      whole = ReadWhole(*format, all, EXS_Unknown);
    }
    if (whole) {
      file = Describe(*format);
      fileStored = ReadBackAsSaved(std::move(format), scratch);
    }
  } catch (const std::exception&) {
    file = fileStored = {};
  }
  Held set, setStored;
  try {
    auto dataset = std::make_unique<DcmDataset>();
    DcmInputBufferStream in;
    in.setBuffer(request.set.bytes.data(), offile_off_t(request.set.bytes.size()));
    in.setEos();
    const bool deflated = DcmXfer(request.set.xfer).getStreamCompression() == ESC_zlib;
    if (ReadWhole(*dataset, in, request.set.xfer) && (!deflated || DeflatedToTheEnd(request.set.bytes))) {
      set = Describe(dataset.get());
      setStored = ReadBackAsSaved(std::make_unique<DcmFileFormat>(dataset.release(), OFFalse), scratch);
    }
  } catch (const std::exception&) {
    set = setStored = {};
  }
  return out.Put(file).Put(fileStored).Put(set).Put(setStored);
}

const char* VerdictName(DcmVerdict verdict) {
  static const char* const names[] = {"read", "refused", "torn", "unreadable", "too large"};
  return size_t(verdict) < std::size(names) ? names[size_t(verdict)] : "?";
}

// What is stored of a read: saved keeping its syntax, then loaded through the door again.
Held Stored(SODcmFile& file, const fs::path& scratch) {
  const fs::path saved = scratch / "stored.dcm";
  // A new file is not flushed to the disk, which would take longer than the read.
  std::error_code ignored;
  fs::remove(saved, ignored);
  if (!file.SaveFile(saved.c_str(), true, SODcmFile::Flush::kWhenReplacing)) return {false, "not saved"};
  SODcmFile again;
  if (!again.LoadFile(saved.c_str()))
    return {false, std::string("saved, then not loaded: ") + VerdictName(again.LastRead().verdict) + ", " +
                       again.LastRead().why};
  // Every value loaded, as the toolkit's own read has them: a value left on disk whose length is
  // no multiple of its VR's size cannot be read in part.
  if (again.GetFileFormat()->loadAllDataIntoMemory().bad())
    return {false, "saved, then its values not loaded"};
  return Describe(again.GetFileFormat()->getDataset(), true);
}

Message ReadThroughTheDoor(const Request& request, const fs::path& scratch) {
  Message out;
  SODcmFile file;
  const bool read = file.LoadFile(request.path.c_str());
  out.Put(uint64_t(file.LastRead().verdict)).Put(file.LastRead().why);
  // Every value loaded, as the toolkit's own read of the file has them (a value of odd length
  // left on disk is padded as it is loaded).
  const bool loaded = read && file.GetFileFormat()->loadAllDataIntoMemory().good();
  out.Put(!read ? Held{} : loaded ? Describe(*file.GetFileFormat()) : Held{true, "values not loaded\n"});
  out.Put(read ? Stored(file, scratch) : Held{});
  bool stored = false;
  for (const size_t cut : kCuts) {
    DcmReadOutcome outcome;
    std::unique_ptr<DcmDataset> dataset = DcmDoor::ReadDataset(
        door::Cut<std::span<const char>>(request.set.bytes, cut), request.set.xfer, outcome);
    out.Put(uint64_t(dataset ? DcmVerdict::kRead : outcome.verdict)).Put(outcome.why);
    out.Put(dataset ? Describe(dataset.get()) : Held{});
    if (dataset && !stored) {
      // Accepted, it is kept as the store keeps it, the bytes as received where they encode it.
      stored = true;
      SODcmFile received;
      const bool deflated = DcmXfer(request.set.xfer).getStreamCompression() != ESC_none;
      received.TakeReceived(dataset.release(), DcmXfer(request.set.xfer).getXferID(), "PEER",
                            deflated ? std::vector<std::span<const char>>{}
                                     : door::Cut<std::span<const char>>(request.set.bytes, cut));
      out.Put(Stored(received, scratch));
    } else {
      out.Put(Held{});
    }
  }
  return out;
}

// The toolkit's own leaks on broken input are not the door's.
ORVANTA_TEST_CHILD(DoorReference) {
  return Serve(args, ReadAsTheToolkit, false);
}
ORVANTA_TEST_CHILD(DoorUnderTest) {
  return Serve(args, ReadThroughTheDoor, true);
}

// A child serving one side of the comparison, started again after it dies.
class Server {
 public:
  Server(const char* name, fs::path scratch) : name_(name), scratch_(std::move(scratch)) { Start(); }
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Ask(const Message& request) { return fd_ >= 0 && Send(fd_, request); }
  // The answer, or why there is none: the child's end ("killed by signal 11", "stuck").
  bool Answer(Message& answer, std::string& ended) {
    // An input takes milliseconds; ten minutes means the child is stuck, at any load and under
    // the sanitizers.
    if (fd_ >= 0 && Receive(fd_, answer, 600'000)) return true;
    ended = Stop();
    Start();
    return false;
  }

 private:
  void Start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    // The child's end is the one descriptor it inherits; the other child never sees it.
    const int inherited = ::dup(fds[1]);
    ::close(fds[1]);
    pid_ = orvanta::test::StartChild(name_, {std::to_string(inherited), scratch_.string()});
    ::close(inherited);
    fd_ = fds[0];
  }
  std::string Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return "not started";
    int status = 0;
    // A child that answers nothing is stuck, or went; either way it is ended here.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
      return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kLeaked)
      return "leaked memory (LeakSanitizer's report above)";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "stuck, or ended";
  }

  const char* name_;
  fs::path scratch_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// ---- The mutants.

struct Header {
  size_t tag;     // offset of the tag
  size_t vr;      // offset of the two letters, npos without
  size_t length;  // offset of the length field
  size_t width;   // of the length field: 2 or 4
  bool big;
};

// The element headers of the bytes [at, end) in one encoding, as far as they make sense: sequences
// and items are entered, values and fragments passed.
void FindHeaders(const std::string& b, size_t at, size_t end, bool explicitVR, bool big,
                 std::vector<Header>& out) {
  bool fragments = false;
  while (at + 8 <= end && out.size() < 4096) {
    const uint32_t group = door::Get(b, at, 2, big), element = door::Get(b, at + 2, 2, big);
    if (group == 0xFFFE) {
      const uint32_t length = door::Get(b, at + 4, 4, big);
      out.push_back({at, std::string::npos, at + 4, 4, big});
      if (element == 0xE0DD) fragments = false;
      at += 8 + (fragments && element == 0xE000 && length != 0xFFFFFFFF ? length : 0);
      continue;
    }
    size_t header = 8;
    uint32_t length;
    std::string vr;
    if (explicitVR) {
      vr = b.substr(at + 4, 2);
      const bool wide = door::LongLength(vr.c_str());
      header = wide ? 12 : 8;
      if (at + header > end) break;
      out.push_back({at, at + 4, at + (wide ? 8 : 6), wide ? 4u : 2u, big});
      length = wide ? door::Get(b, at + 8, 4, big) : door::Get(b, at + 6, 2, big);
    } else {
      out.push_back({at, std::string::npos, at + 4, 4, big});
      length = door::Get(b, at + 4, 4, big);
    }
    if (length == 0xFFFFFFFF) {
      fragments = vr == "OB" || vr == "OW" || (!explicitVR && group == 0x7FE0);
      at += header;
    } else if (vr == "SQ") {
      at += header;
    } else {
      at += header + length;
    }
  }
}

std::vector<Header> Headers(const std::string& file) {
  std::vector<Header> out;
  const door::DataSet set = door::DataSetOf(file);
  if (set.offset > 0) FindHeaders(file, 132, set.offset, true, false, out);
  const DcmXfer syntax(set.xfer);
  if (syntax.getStreamCompression() == ESC_none)
    FindHeaders(file, set.offset, file.size(), syntax.isExplicitVR(), syntax.getByteOrder() == EBO_BigEndian,
                out);
  return out;
}

void Put(std::string& b, size_t at, uint32_t v, size_t width, bool big) {
  for (size_t i = 0; i < width; ++i) b[at + i] = char(v >> 8 * (big ? width - 1 - i : i));
}

// ORVANTA_DOOR_SEED draws other mutants than the fixed ones (0); a finding names its seed.
uint64_t Seed() {
  static const uint64_t seed = [] {
    const char* asked = std::getenv("ORVANTA_DOOR_SEED");
    return asked ? std::strtoull(asked, nullptr, 10) * 0xbf58476d1ce4e5b9ull : 0;
  }();
  return seed;
}

// Mutant k of a file: one edit, or a few on top of each other. The same file, name and k give the
// same bytes on every machine (std::mt19937_64 is defined exactly; its distributions are not, so
// none is used), as are the fixtures, whose UIDs are fixed: a failing input comes back in every run.
std::string Mutant(const std::string& name, const std::string& original, uint64_t k,
                   const std::vector<std::string>& corpus) {
  std::mt19937_64 rng(Hash(0xcbf29ce484222325ull, name.data(), name.size()) ^ (k * 0x9e3779b97f4a7c15ull) ^
                      Seed());
  auto below = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
  std::string b = original;
  const size_t edits = below(4) == 0 ? 2 + below(2) : 1;
  for (size_t e = 0; e < edits && !b.empty(); ++e) {
    const std::vector<Header> headers = Headers(b);
    size_t kind = below(7);
    if (kind >= 4 && headers.empty()) kind = 0;
    const Header& h = headers.empty() ? Header{} : headers[below(headers.size())];
    switch (kind) {
      case 0:  // flip
        for (size_t n = 1 + below(4); n-- > 0;) b[below(b.size())] ^= char(1 << below(8));
        break;
      case 1: {  // insert random bytes, or a copy of a stretch of the file
        std::string bytes;
        if (below(2)) {
          const size_t from = below(b.size());
          bytes = b.substr(from, 8 + below(57));
        } else {
          for (size_t n = 1 + below(16); n-- > 0;) bytes += char(rng());
        }
        b.insert(below(b.size() + 1), bytes);
        break;
      }
      case 2:  // delete
        b.erase(below(b.size()), 1 + below(64));
        break;
      case 3: {  // splice: this file's head, another's tail
        const std::string& other = corpus[below(corpus.size())];
        b = b.substr(0, below(b.size() + 1)) + other.substr(below(other.size() + 1));
        break;
      }
      case 4: {  // length: 0, odd, all ones, or just below 2^32
        const uint32_t old = door::Get(b, h.length, h.width, h.big);
        const uint32_t top = h.width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t lengths[] = {0, old | 1, top, top - 1 - uint32_t(below(16)) * 2};
        Put(b, h.length, lengths[below(4)], h.width, h.big);
        break;
      }
      case 5: {  // a VR the toolkit does not know
        if (h.vr == std::string::npos) break;
        for (;;) {
          const char vr[3] = {char('A' + below(26)), char('A' + below(26)), 0};
          if (std::string(DcmVR(vr).getVRName()) != vr) {
            b.replace(h.vr, 2, vr, 2);
            break;
          }
        }
        break;
      }
      case 6: {  // two tags swapped
        const Header& other = headers[below(headers.size())];
        for (size_t i = 0; i < 4; ++i) std::swap(b[h.tag + i], b[other.tag + i]);
        break;
      }
    }
  }
  return b;
}

// The sanitized builds (clang's) read each input some ten times slower and check it for leaks.
#if ORVANTA_SANITIZED
#define DOOR_SANITIZED 1
#endif

// ORVANTA_DOOR_MUTANTS sets another count.
size_t MutantsPerFile() {
  if (const char* asked = std::getenv("ORVANTA_DOOR_MUTANTS")) return std::strtoul(asked, nullptr, 10);
#ifdef DOOR_SANITIZED
  return 4;
#else
  return 100;
#endif
}

struct Case {
  std::string name;
  std::string file;
  door::DataSet set;
};

// The first line where two reads differ.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t line = 0, at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    if (a[at] == '\n') line = at + 1;
    ++at;
  }
  auto lineAt = [&](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
  return "door \"" + lineAt(a) + "\", toolkit \"" + lineAt(b) + "\"";
}

// Faults by kind, each "input road: detail", printed at the end.
using Findings = std::map<std::string, std::vector<std::string>>;

// The door's own bounds, which refuse bytes the toolkit would read: a deflate stream zlib finds
// broken (which the toolkit reads up to the break), nesting past the reader's stack or the limit,
// too many private creators, more than the object limit (inflated too) or the reader's time.
bool RefusedAtALimit(uint64_t verdict, const std::string& why) {
  static const char* const limits[] = {
      "its deflated bytes are no deflate stream",
      "its pixel data are encapsulated, which its transfer syntax is not",
      "it nests deeper than the reader's stack allows",
      "reading it takes more processor time than it may",
      "it holds more elements than the reader takes",
      "its sequences nest too deep",
      "it has more private creators than the reader takes",
  };
  return verdict == uint64_t(DcmVerdict::kTooLarge) ||
         std::any_of(std::begin(limits), std::end(limits),
                     [&](const char* limit) { return why.ends_with(limit); });
}

// One road's verdict against the toolkit's whole read of the same bytes.
void Judge(const std::string& where, uint64_t verdict, const std::string& why, const Held& read,
           const Held& stored, const Held& toolkit, const Held& toolkitStored, Findings& found) {
  if (verdict != uint64_t(DcmVerdict::kRead)) {
    if (toolkit.read && toolkit.depth <= DcmDoor::kMaxNesting && !RefusedAtALimit(verdict, why))
      found["refused what the toolkit reads whole"].push_back(where + ": " +
                                                              VerdictName(DcmVerdict(verdict)) + ", " + why);
    return;
  }
  if (!toolkit.read) {
    found["accepted what the toolkit does not read whole"].push_back(where);
  } else if (read.text != toolkit.text) {
    found["read otherwise than the toolkit reads it"].push_back(where + ": " +
                                                                FirstDifference(read.text, toolkit.text));
  } else if (toolkit.depth > DcmDoor::kMaxNesting) {
    found["accepted nested deeper than the limit"].push_back(where + ": " + std::to_string(toolkit.depth));
  } else if (!stored.read) {
    found["accepted, but not saved or not loaded again"].push_back(where + ": " + stored.text);
  } else if (stored.text != toolkitStored.text) {
    found["stored otherwise than it was read"].push_back(where + ": " +
                                                         FirstDifference(stored.text, toolkitStored.text));
  }
}

void Judge(const Case& c, Message& reference, Message& through, Findings& found) {
  const Held file = reference.TakeHeld(), fileStored = reference.TakeHeld();
  const Held set = reference.TakeHeld(), setStored = reference.TakeHeld();
  {
    const uint64_t verdict = through.Number();
    const std::string why = through.Text();
    const Held read = through.TakeHeld(), stored = through.TakeHeld();
    Judge(c.name + " as a file", verdict, why, read, stored, file, fileStored, found);
  }
  struct Road {
    uint64_t verdict;
    std::string why;
    Held read, stored;
  };
  std::vector<Road> roads;
  Held stored;
  for (size_t i = 0; i < std::size(kCuts); ++i) {
    Road road;
    road.verdict = through.Number();
    road.why = through.Text();
    road.read = through.TakeHeld();
    road.stored = through.TakeHeld();
    if (road.verdict == uint64_t(DcmVerdict::kRead) && stored.text.empty()) stored = road.stored;
    roads.push_back(std::move(road));
  }
  std::string cuts;
  for (size_t i = 0; i < roads.size(); ++i)
    if (roads[i].verdict != roads[0].verdict || roads[i].read.text != roads[0].read.text)
      cuts += " " + std::to_string(kCuts[i]) + "-byte PDVs: " + VerdictName(DcmVerdict(roads[i].verdict)) +
              " " + roads[i].why + ";";
  if (!cuts.empty())
    found["verdict depends on the cut"].push_back(
        c.name + ": 1-byte PDVs: " + VerdictName(DcmVerdict(roads[0].verdict)) + " " + roads[0].why + ";" +
        cuts);
  // Stored from the first cut that read.
  Judge(c.name + " as PDVs", roads[0].verdict, roads[0].why, roads[0].read, stored, set, setStored, found);
}

size_t Count(const Findings& found) {
  size_t n = 0;
  for (const auto& [kind, inputs] : found) n += inputs.size();
  return n;
}

std::vector<Case> Originals(const fs::path& fixtures) {
  std::vector<Case> cases;
  const fs::path pydicom = orvanta::test::PydicomTestFiles();
  for (const fs::path& p : door::PydicomCorpus()) {
    const std::string bytes = orvanta::test::FileBytes(p);
    cases.push_back({fs::relative(p, pydicom).string(), bytes, door::DataSetOf(bytes)});
  }
  for (const fs::path& p : door::WriteFixtures(fixtures)) {
    const std::string bytes = orvanta::test::FileBytes(p);
    cases.push_back({"fixture " + fs::relative(p, fixtures).string(), bytes, door::DataSetOf(bytes)});
  }
  return cases;
}

// A kept input grown from a python3-pydicom file, rebuilt from its recipe
// (platform/dicom/tools/fuzz/keep_case.py): its head bytes, the file, and the edits that turn the file into
// the rest. Empty when the file is missing.
std::string FromRecipe(const std::string& recipe) {
  std::istringstream lines(recipe);
  std::string word, head, base;
  std::vector<std::tuple<size_t, size_t, std::string>> edits;
  auto bytes = [](const std::string& hex) {
    std::string out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
      out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  while (lines >> word) {
    std::string value;
    if (word == "head" && lines >> value) head = bytes(value);
    if (word == "base" && lines >> value)
      base = orvanta::test::FileBytes(orvanta::test::PydicomTestFiles() / value);
    size_t at = 0, removed = 0;
    if (word == "edit" && lines >> at >> removed >> value) edits.emplace_back(at, removed, bytes(value));
  }
  if (base.empty()) return {};
  // From the last edit back, so the offsets of those before still hold.
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
    base.replace(std::min(std::get<0>(*edit), base.size()), std::get<1>(*edit), std::get<2>(*edit));
  return head + base;
}

// The fuzz target's kept inputs: a file's bytes, or a data set in the syntax they name; each goes
// both roads.
std::vector<Case> FuzzCases() {
  std::vector<Case> cases;
  const fs::path folder = orvanta::test::SourceRoot() / "platform/dicom/tests/fuzzcases";
  if (!fs::is_directory(folder)) return cases;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string kept = orvanta::test::FileBytes(p);
    const std::string input = p.extension() == ".recipe" ? FromRecipe(kept) : kept;
    if (input.empty()) continue;
    door::Input in = door::Decode(input);
    door::DataSet set =
        in.road == door::Road::kFile ? door::DataSetOf(in.bytes) : door::DataSet{in.bytes, in.xfer};
    cases.push_back({"fuzzcases/" + p.filename().string(), std::move(in.bytes), std::move(set)});
  }
  return cases;
}

}  // namespace

TEST(DoorDifferential, MutantsAreReadAsTheToolkitReadsThemWhateverTheCut) {
  const fs::path scratch = orvanta::test::MakeTempDir("door");
  std::vector<Case> originals = Originals(scratch / "fixtures");
  std::vector<std::string> corpus;
  for (const Case& c : originals) corpus.push_back(c.file);
  const size_t mutants = MutantsPerFile();
  std::vector<Case> cases = FuzzCases();
  for (Case& original : originals) {
    for (size_t k = 1; k <= mutants; ++k) {
      const std::string bytes = Mutant(original.name, original.file, k, corpus);
      cases.push_back({original.name + " #" + std::to_string(k), bytes, door::DataSetOf(bytes)});
    }
    cases.push_back(std::move(original));
  }

  fs::create_directories(scratch / "reference");
  fs::create_directories(scratch / "door");
  Server reference("DoorReference", scratch / "reference"), underTest("DoorUnderTest", scratch / "door");
  const fs::path input = scratch / "input.dcm";
  Findings found;
  size_t toolkitEnded = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    std::ofstream(input, std::ios::binary | std::ios::trunc) << c.file;
    Message request;
    request.Put(input.string()).Put(c.set.bytes).Put(uint64_t(c.set.xfer));
    reference.Ask(request);
    underTest.Ask(request);
    Message toolkit, read;
    std::string ended;
    if (!reference.Answer(toolkit, ended)) {
      ++toolkitEnded;
      toolkit = Message{};
      for (int i = 0; i < 4; ++i) toolkit.Put(Held{});
    }
    const size_t before = Count(found);
    if (underTest.Answer(read, ended))
      Judge(c, toolkit, read, found);
    else
      found["the door's process ended"].push_back(c.name + ": " + ended);
    // ORVANTA_DOOR_KEEP names a folder for the files of the inputs listed, to replay them by hand.
    if (const char* keep = std::getenv("ORVANTA_DOOR_KEEP"); keep && Count(found) > before) {
      std::string name = c.name;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return ch == '/' || ch == ' ' || ch == '#'; }, '_');
      std::ofstream(fs::path(keep) / name, std::ios::binary) << c.file;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "door differential (seed %s): %zu inputs (%zu mutants of each of %zu files, %zu kept fuzz inputs), "
      "each as a "
      "file and in %zu cuts: %zu reads in %.1f s; the toolkit's own read ended its process on %zu\n",
      std::getenv("ORVANTA_DOOR_SEED") ? std::getenv("ORVANTA_DOOR_SEED") : "0", cases.size(), mutants,
      originals.size(), cases.size() - originals.size() * (mutants + 1), std::size(kCuts),
      cases.size() * (1 + std::size(kCuts)), seconds, toolkitEnded);
  for (const auto& [kind, inputs] : found) {
    std::printf("%s: %zu\n", kind.c_str(), inputs.size());
    for (const std::string& line : inputs) std::printf("  %s\n", line.c_str());
  }
  EXPECT_TRUE(found.empty()) << "see the inputs listed above";
}

#include "SODcmNetUtil.h"

#include "DcmDoor.h"
#include "DcmObjectSink.h"
#include "SODcmNetError.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scu.h>

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>

namespace sodcm {

namespace {

std::mutex limitsMutex;
NetLimits limitsNow;  // guarded by limitsMutex

}  // namespace

NetLimits Limits() {
  std::lock_guard<std::mutex> lock(limitsMutex);
  return limitsNow;
}

void SetLimits(const NetLimits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex);
  limitsNow = limits;
}

bool ValidPort(int port) { return port >= 1 && port <= 65535; }

bool ValidAETitle(const char* ae) {
  if (!ae) return false;
  size_t n = std::strlen(ae);
  if (n == 0 || n > 16) return false;
  bool allSpaces = true;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(ae[i]);
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
    if (c != ' ') allSpaces = false;
  }
  return !allSpaces;
}

bool PeerSettings::Set(const char* h, int p, const char* called, const char* calling) {
  valid = false;
  if (!h || !*h || !ValidPort(p) || !ValidAETitle(called) || !ValidAETitle(calling)) return false;
  host = h;
  port = static_cast<uint16_t>(p);
  calledAE = called;
  callingAE = calling;
  valid = true;
  return true;
}

void PeerSettings::ApplyTo(DcmSCU& scu) const {
  const NetLimits limits = Limits();
  scu.setPeerHostName(host.c_str());
  scu.setPeerPort(port);
  scu.setPeerAETitle(calledAE.c_str());
  scu.setAETitle(callingAE.c_str());
  scu.setConnectionTimeout(limits.connect);
  scu.setACSETimeout(static_cast<Uint32>(limits.acse));
  scu.setDIMSETimeout(static_cast<Uint32>(limits.dimse));
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  scu.setMaxReceivePDULength(kMaxReceivePdu);
}

OFList<OFString> UncompressedSyntaxes() {
  OFList<OFString> syntaxes;
  syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
  syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
  return syntaxes;
}

void OfferUncompressed(DcmSCU& scu, const char* sopClass) {
  scu.addPresentationContext(sopClass, UncompressedSyntaxes());
}

const std::vector<const char*>& LosslessImageSyntaxes() {
  static const std::vector<const char*> syntaxes = {
      UID_JPEGLSLosslessTransferSyntax, UID_JPEGProcess14SV1TransferSyntax, UID_JPEGProcess14TransferSyntax,
      UID_RLELosslessTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax};
  return syntaxes;
}

const std::vector<const char*>& LossyImageSyntaxes() {
  static const std::vector<const char*> syntaxes = {
      UID_JPEGProcess1TransferSyntax, UID_JPEGProcess2_4TransferSyntax, UID_JPEGLSLossyTransferSyntax,
      UID_JPEG2000TransferSyntax};
  return syntaxes;
}

const std::vector<const char*>& VideoSyntaxes() {
  static const std::vector<const char*> syntaxes = {UID_MPEG2MainProfileAtMainLevelTransferSyntax,
                                                    UID_MPEG2MainProfileAtHighLevelTransferSyntax,
                                                    UID_MPEG4HighProfileLevel4_1TransferSyntax,
                                                    UID_MPEG4BDcompatibleHighProfileLevel4_1TransferSyntax,
                                                    UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax,
                                                    UID_MPEG4HighProfileLevel4_2_For3DVideoTransferSyntax,
                                                    UID_MPEG4StereoHighProfileLevel4_2TransferSyntax,
                                                    UID_HEVCMainProfileLevel5_1TransferSyntax,
                                                    UID_HEVCMain10ProfileLevel5_1TransferSyntax};
  return syntaxes;
}

namespace {

void ReadSequence(DcmDataset& ds, const DcmTagKey& tag, std::vector<SODcmReferencedSOP>& out) {
  DcmItem* item = nullptr;
  for (long i = 0; ds.findAndGetSequenceItem(tag, item, i).good() && item; ++i) {
    OFString cls, inst;
    Uint16 reason = 0;
    item->findAndGetOFString(DCM_ReferencedSOPClassUID, cls);
    item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, inst);
    item->findAndGetUint16(DCM_FailureReason, reason);
    out.push_back({cls.c_str(), inst.c_str(), reason});
  }
}

void WriteSequence(const std::vector<SODcmReferencedSOP>& refs, const DcmTagKey& tag, DcmDataset& ds,
                   bool withReason) {
  ds.insertEmptyElement(tag);
  for (const SODcmReferencedSOP& ref : refs) {
    DcmItem* item = nullptr;
    if (ds.findOrCreateSequenceItem(tag, item, -2).bad() || !item) continue;
    item->putAndInsertString(DCM_ReferencedSOPClassUID, ref.sopClassUID.c_str());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ref.sopInstanceUID.c_str());
    if (withReason)
      item->putAndInsertUint16(DCM_FailureReason,
                               ref.failureReason ? ref.failureReason : SODcmReferencedSOP::kNoSuchObjectInstance);
  }
}

}  // namespace

bool ReadCommitRequest(DcmDataset& request, std::string& transactionUID, std::vector<SODcmReferencedSOP>& refs) {
  OFString uid;
  if (request.findAndGetOFString(DCM_TransactionUID, uid).bad() || uid.empty()) return false;
  if (!request.tagExists(DCM_ReferencedSOPSequence)) return false;
  transactionUID = uid.c_str();
  ReadSequence(request, DCM_ReferencedSOPSequence, refs);
  return true;
}

void WriteCommitRequest(const std::string& transactionUID, const std::vector<SODcmReferencedSOP>& refs,
                        DcmDataset& request) {
  request.putAndInsertString(DCM_TransactionUID, transactionUID.c_str());
  WriteSequence(refs, DCM_ReferencedSOPSequence, request, false);
}

uint16_t WriteCommitResult(const SODcmCommitResult& result, DcmDataset& report) {
  report.putAndInsertString(DCM_TransactionUID, result.transactionUID.c_str());
  if (!result.success.empty()) WriteSequence(result.success, DCM_ReferencedSOPSequence, report, false);
  if (!result.failed.empty()) WriteSequence(result.failed, DCM_FailedSOPSequence, report, true);
  return result.failed.empty() ? 1 : 2;
}

void ReadCommitResult(DcmDataset& report, SODcmCommitResult& result) {
  ReadSequence(report, DCM_ReferencedSOPSequence, result.success);
  ReadSequence(report, DCM_FailedSOPSequence, result.failed);
}

namespace {

using Clock = std::chrono::steady_clock;

// Follows a stream of frames that each have a 6-byte header holding a 32-bit big-endian length
// at lengthAt, which counts everything after it: the rest of the header and the body. PDUs (type,
// reserved, length) are such frames, and so are the items of a P-DATA-TF body (length,
// presentation context, message control header), which never span two PDUs.
class FrameCursor {
 public:
  explicit FrameCursor(size_t lengthAt) : lengthAt_(lengthAt) {}

  bool AtBoundary() const { return headSeen_ == 0; }
  void Reset() { headSeen_ = 0, bodyLeft_ = 0; }

  // onStart(first byte) when a frame's first byte passes, onHead(header) when its header is
  // whole, onBody(header, bytes, n) for the bytes of its body, onEnd(header) after its last.
  template <class Start, class Head, class Body, class End>
  void Feed(const unsigned char* p, size_t n, Start onStart, Head onHead, Body onBody, End onEnd) {
    while (n > 0) {
      if (headSeen_ < sizeof head_) {
        if (headSeen_ == 0) onStart(p[0]);
        const size_t take = std::min(sizeof head_ - headSeen_, n);
        std::memcpy(head_ + headSeen_, p, take);
        headSeen_ += take;
        p += take;
        n -= take;
        if (headSeen_ < sizeof head_) continue;
        const unsigned char* l = head_ + lengthAt_;
        const uint64_t length = (uint32_t{l[0]} << 24) | (uint32_t{l[1]} << 16) | (uint32_t{l[2]} << 8) | l[3];
        const uint64_t headAfter = sizeof head_ - (lengthAt_ + 4);
        bodyLeft_ = length > headAfter ? length - headAfter : 0;
        onHead(head_);
      } else {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, n));
        onBody(head_, p, take);
        bodyLeft_ -= take;
        p += take;
        n -= take;
      }
      if (bodyLeft_ == 0) {
        headSeen_ = 0;
        onEnd(head_);
      }
    }
  }

 private:
  const size_t lengthAt_;
  unsigned char head_[6] = {};
  size_t headSeen_ = 0;
  uint64_t bodyLeft_ = 0;
};

constexpr unsigned char kData = 0x04;
// Message control header: a fragment of a command (not of a data set); the last fragment.
constexpr unsigned char kCommandFragment = 0x01;
constexpr unsigned char kLastFragment = 0x02;
// A command or data set may take the DIMSE limit plus a second for every this many bytes it
// carries, so that one sent in whole PDUs, each on time, but slowly and in tiny pieces, ends too.
constexpr uint64_t kBytesPerSecondOwed = 16 << 10;

constexpr unsigned char kAssociateAccept = 0x02;
// PDU types that end an association for the side that sends them.
constexpr unsigned char kAssociateReject = 0x03;
constexpr unsigned char kReleaseResponse = 0x06;
constexpr unsigned char kAbort = 0x07;

// How long a read blocks before its wait goes on in a poll (see DeadlineConnection::read); a
// deadline may pass by up to this much.
constexpr std::chrono::microseconds kReadSlice{100'000};
// How often a service's connection that waits for its request looks whether its host crowds it out.
constexpr std::chrono::milliseconds kCrowdSlice{100};
// The most a read takes from the socket beyond what DCMTK asked for: a few PDUs of the size this
// side takes (kMaxReceivePdu).
constexpr size_t kReadAhead = 64 << 10;

// DCMTK reads the commands of an association itself, from the PDVs DUL hands it, outside any
// producer of ours; where its read throws (std::out_of_range for a directory record it cannot
// take) it leaks what it built, and its recursion has no bound of its own. So each command is read
// first through the door, as a data set is, as its pieces come: at the end of every P-DATA-TF that
// carried a piece of it, DIMSE's turn to read the PDU's fragments, whatever it holds so far is read
// through the door's bounded producer, and when that read is refused (the toolkit threw, it nests
// past the bound, it is no command at all) the connection ends before DCMTK reads it.
class CommandRead {
 public:
  // A fragment of a command: its header, its bytes, its end (last: the command's last).
  void Begun() { touched_ = true; }
  void Take(const unsigned char* bytes, size_t n) {
    if (bytes_.size() <= kMaxCommandBytes)
      bytes_.append(reinterpret_cast<const char*>(bytes), std::min(n, kMaxCommandBytes + 1 - bytes_.size()));
  }
  void Ended(bool last) {
    if (!last) return;
    whole_.push_back(std::move(bytes_));
    bytes_.clear();
    reads_ = 0;
  }
  // A P-DATA-TF has come whole: why what it brought of commands may not reach DCMTK, empty when
  // it may. Commands it ended are read whole, one still coming as far as it goes.
  std::string PduEnded() {
    if (!touched_) return std::string();
    touched_ = false;
    std::string why;
    for (const std::string& command : whole_)
      if (why.empty()) why = Read(command, true);
    whole_.clear();
    if (!why.empty() || bytes_.empty()) return why;
    // Each piece has everything before it read again: a command in many small pieces costs that
    // many reads of up to kMaxCommandBytes each.
    if (++reads_ > kMaxReads) return "it comes in more than " + std::to_string(kMaxReads) + " pieces";
    return Read(bytes_, false);
  }

 private:
  static constexpr int kMaxReads = 64;

  static std::string Read(const std::string& bytes, bool whole) {
    DcmReadOutcome outcome;
    DcmDoor::ReadDataset({std::span<const char>(bytes)}, EXS_LittleEndianImplicit, outcome);
    if (outcome.verdict == DcmVerdict::kRead || (!whole && outcome.verdict == DcmVerdict::kTorn))
      return std::string();
    return outcome.why;
  }

  std::vector<std::string> whole_;  // commands the P-DATA-TF coming in ended
  std::string bytes_;               // the command coming in, so far
  bool touched_ = false;            // the P-DATA-TF coming in carries a piece of a command
  int reads_ = 0;                   // of the command coming in
};

void DisableNagle(DcmNativeSocketType socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A TCP connection that holds its peer to the limits: the first PDU whole within the set-up
// limit of the connection's start, every PDU whole within its limit of its first byte, no
// silence between PDUs longer than the DIMSE limit, every command and data set within the
// DIMSE limit plus the time its size is owed (kBytesPerSecondOwed), and every write done within
// the PDU limit.
// Once the association is over for this side (it sent A-ASSOCIATE-RJ, A-RELEASE-RP or A-ABORT,
// the peer sent A-ABORT, or a limit, a failure or the stop descriptor ended it), the connection
// reads as closed at once, so DCMTK never waits for a silent peer to hang up. A service's
// connection that has not accepted an association within the set-up limit of its start ends
// then too, whatever became of the request. It tells its guard, if any, when its socket goes away.
class DeadlineConnection : public DcmTCPConnection {
 public:
  // stopFd turns readable when stopped is set; -1 and null for a connection nothing stops.
  DeadlineConnection(DcmNativeSocketType s, int stopFd, const std::atomic<bool>* stopped, CallGuard* guard,
                     ServiceLayer* layer = nullptr, std::string host = {})
      : DcmTCPConnection(s),
        limits_(Limits()),
        stopFd_(stopFd),
        stopped_(stopped),
        guard_(guard),
        layer_(layer),
        socket_(s),
        opened_(Clock::now()),
        link_(stopped ? std::make_shared<ServiceLink>(s, std::move(host)) : nullptr) {
    DisableNagle(s);
    const timeval slice{0, kReadSlice.count()};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  }
  ~DeadlineConnection() override { Forget(); }

  const std::shared_ptr<ServiceLink>& Link() const { return link_; }

  ssize_t read(void* buf, size_t n) override {
    if (ended_) return 0;
    const Clock::time_point deadline = ReadDeadline(Clock::now());
    // A service's connection only: a caller's is watched at its socket while it waits for an
    // answer (the commitment wait), which would miss bytes held here.
    if (!ahead_ && link_) ahead_ = std::make_unique_for_overwrite<unsigned char[]>(kReadAhead);
    for (;;) {
      // A read blocks, for at most kReadSlice (the socket's receive timeout): what arrives within
      // it, as the rest of an object mostly does, costs one system call, where a read that found
      // nothing yet and a poll cost two more. Past the slice the wait goes on in a poll, which
      // watches the stop and the deadline too; a stop meanwhile shuts the socket down, which ends
      // the read at once.
      if (Stopped() || Clock::now() >= deadline) return Fail(ETIMEDOUT);
      if (aheadBegin_ < aheadEnd_) {
        const size_t take = std::min(n, aheadEnd_ - aheadBegin_);
        std::memcpy(buf, ahead_.get() + aheadBegin_, take);
        aheadBegin_ += take;
        return Took(static_cast<const unsigned char*>(buf), take);
      }
      // DCMTK reads a PDU's header and then its body, one call each: what has come past the
      // bytes asked for is taken by the same system call and handed out by the reads that follow.
      iovec parts[2] = {{buf, n}, {ahead_.get(), kReadAhead}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = ahead_ ? 2 : 1;
      ssize_t got = ::recvmsg(socket_, &message, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Wait(POLLIN, deadline) <= 0) return Fail(ETIMEDOUT);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (Stopped()) return Fail(ETIMEDOUT);
        ended_ = true;
        return got;
      }
      if (static_cast<size_t>(got) > n) {
        aheadBegin_ = 0;
        aheadEnd_ = static_cast<size_t>(got) - n;
        got = static_cast<ssize_t>(n);
      }
      return Took(static_cast<const unsigned char*>(buf), static_cast<size_t>(got));
    }
  }

  ssize_t write(void* buf, size_t n) override {
    if (ended_) return Fail(EPIPE);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits_.pdu);
    const char* bytes = static_cast<const char*>(buf);
    bool last = false;
    out_.Feed(
        reinterpret_cast<const unsigned char*>(bytes), n,
        [&](unsigned char type) {
          if (type == kAssociateAccept) associated_ = true;
          if (type == kAssociateReject || type == kReleaseResponse || type == kAbort) last = true;
          if (link_) link_->Answered();
        },
        [](const unsigned char*) {}, [](const unsigned char*, const unsigned char*, size_t) {},
        [](const unsigned char*) {});
    // DCMTK writes a PDU's header and its body in separate calls: held back (MSG_MORE) until the
    // rest of the PDU follows, they leave in one segment, and the peer wakes once for a response.
    const int more = out_.AtBoundary() ? 0 : MSG_MORE;
    size_t done = 0;
    while (done < n) {
      if (Stopped() || Clock::now() >= deadline) return Fail(ETIMEDOUT);
      ssize_t sent = ::send(socket_, bytes + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL | more);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Wait(POLLOUT, deadline) <= 0) return Fail(ETIMEDOUT);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return Fail(errno);
      done += static_cast<size_t>(sent);
      if (guard_) guard_->Sent(static_cast<size_t>(sent));
      if (link_) link_->Touch();
    }
    if (last) ended_ = true;
    return static_cast<ssize_t>(n);
  }

  // DCMTK's wait for data, cut short by the limits, the stop descriptor and the association's end
  // (true then, so the read that follows answers at once).
  OFBool networkDataAvailable(int timeout) override {
    if (ended_ || aheadBegin_ < aheadEnd_) return OFTrue;
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + std::chrono::seconds(std::max(timeout, 0));
    const bool bounded = !in_.AtBoundary() || !firstDone_ || unitOpen_ || SettingUp();
    const Clock::time_point own = ReadDeadline(now);
    if (bounded && own < deadline) deadline = own;
    const int ready = Wait(POLLIN, deadline);
    if (ready < 0) ended_ = true;
    return ready != 0 || (bounded && Clock::now() >= own);
  }

  void close() override {
    Forget();
    DcmTCPConnection::close();
  }
  void closeTransportConnection() override {
    Forget();
    DcmTCPConnection::closeTransportConnection();
  }

 private:
  Clock::time_point ReadDeadline(Clock::time_point now) const {
    Clock::time_point setUp = opened_ + std::chrono::seconds(limits_.acse);
    // A service's peer has the request limit for its request.
    if (link_ && !firstDone_) setUp = std::min(setUp, opened_ + std::chrono::seconds(limits_.request));
    Clock::time_point deadline;
    if (in_.AtBoundary())
      deadline = firstDone_ ? now + std::chrono::seconds(limits_.dimse) : setUp;
    else
      deadline = firstDone_ ? pduStart_ + std::chrono::seconds(limits_.pdu)
                            : std::min(pduStart_ + std::chrono::seconds(limits_.pdu), setUp);
    if (SettingUp()) deadline = std::min(deadline, setUp);
    if (unitOpen_)
      deadline = std::min(deadline, unitStart_ + std::chrono::seconds(limits_.dimse) +
                                        std::chrono::milliseconds(unitBytes_ * 1000 / kBytesPerSecondOwed));
    return deadline;
  }

  // The bytes a read hands DCMTK, followed as they go: the limits and the association's end are
  // judged by what DCMTK has taken, not by what waits ahead of it.
  ssize_t Took(const unsigned char* bytes, size_t got) {
    if (guard_) guard_->Received(got);
    if (link_) link_->Touch(), link_->Heard();
    in_.Feed(
        bytes, got,
        [this](unsigned char type) {
          pduStart_ = Clock::now();
          pdv_.Reset();
          endSeen_ = 0;
          if (!firstDone_ && guard_) guard_->FirstAnswer(type);
        },
        [](const unsigned char*) {},
        [this](const unsigned char* pdu, const unsigned char* body, size_t n) {
          if (pdu[0] == kAssociateReject || pdu[0] == kAbort) {
            const size_t take = std::min(n, sizeof endBody_ - endSeen_);
            std::memcpy(endBody_ + endSeen_, body, take);
            endSeen_ += take;
          }
          if (pdu[0] != kData) return;
          pdv_.Feed(
              body, n, [](unsigned char) {},
              [this](const unsigned char* item) {
                if (!unitOpen_) unitStart_ = Clock::now(), unitBytes_ = 0;
                unitCommand_ = (item[5] & kCommandFragment) != 0;
                unitOpen_ = (item[5] & kLastFragment) == 0;
                if (unitCommand_) command_.Begun();
              },
              [this](const unsigned char* item, const unsigned char* fragment, size_t length) {
                if (item[5] & kCommandFragment) command_.Take(fragment, length);
              },
              [this](const unsigned char* item) {
                if (item[5] & kCommandFragment) command_.Ended((item[5] & kLastFragment) != 0);
              });
          unitBytes_ += n;
        },
        [this](const unsigned char* pdu) {
          if (pdu[0] == kData && commandFault_.empty()) commandFault_ = command_.PduEnded();
          firstDone_ = true;
          if (pdu[0] == kAbort) ended_ = true;
          if ((pdu[0] == kAssociateReject || pdu[0] == kAbort) && endSeen_ == sizeof endBody_ && guard_)
            guard_->Refused(pdu[0], endBody_);
        });
    if (unitCommand_ && unitBytes_ > kMaxCommandBytes) return Fail(EMSGSIZE);
    if (!commandFault_.empty()) {
      if (guard_) guard_->CommandRefused(commandFault_);
      if (link_) link_->CommandRefused(commandFault_);
      return Fail(EPROTO);
    }
    return static_cast<ssize_t>(got);
  }

  // 1 when the socket is ready, 0 at the deadline, -1 when the stop descriptor fired or the
  // connection, setting up, gave its place up to others of its host (ServiceLayer::Crowded).
  int Wait(short events, Clock::time_point deadline) {
    pollfd fds[2] = {{socket_, events, 0}, {stopFd_, POLLIN, 0}};
    const nfds_t count = stopFd_ >= 0 ? 2 : 1;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      const bool settingUp = layer_ && link_->SettingUp();
      const long long slice = settingUp ? kCrowdSlice.count() : 1 << 30;
      const int n = ::poll(fds, count, static_cast<int>(std::min<long long>(left, slice)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (count == 2 && fds[1].revents) return -1;
      if (n > 0) return 1;
      if (settingUp && layer_->Crowded(*link_)) return -1;
    }
  }

  bool Stopped() const { return stopped_ && stopped_->load(std::memory_order_relaxed); }
  // A service's connection before its association is accepted.
  bool SettingUp() const { return stopped_ && !associated_; }

  ssize_t Fail(int error) {
    if (error == ETIMEDOUT && guard_ && !Stopped()) guard_->LimitPassed();
    ended_ = true;
    errno = error;
    return -1;
  }

  // The socket is about to close: nobody may cut it any more.
  void Forget() {
    if (guard_) guard_->Forget(socket_);
    if (link_) link_->Closed();
  }

  const NetLimits limits_;
  const int stopFd_;
  const std::atomic<bool>* const stopped_;
  CallGuard* const guard_;
  ServiceLayer* const layer_;  // a service's connection only
  const DcmNativeSocketType socket_;
  const Clock::time_point opened_;
  const std::shared_ptr<ServiceLink> link_;  // a service's connection only
  Clock::time_point pduStart_;
  FrameCursor in_{2}, out_{2};  // the PDUs each way
  FrameCursor pdv_{0};           // the items of the P-DATA-TF coming in
  // The command or data set coming in: open from its first fragment to its last.
  bool unitOpen_ = false;
  bool unitCommand_ = false;
  Clock::time_point unitStart_;
  uint64_t unitBytes_ = 0;
  bool firstDone_ = false;  // the first PDU from the peer came whole
  unsigned char endBody_[4] = {};  // the body of an A-ASSOCIATE-RJ or A-ABORT coming in
  size_t endSeen_ = 0;
  bool associated_ = false;  // this side sent A-ASSOCIATE-AC
  bool ended_ = false;
  // Bytes a service's connection read from its socket that DCMTK has not asked for yet:
  // [aheadBegin_, aheadEnd_).
  std::unique_ptr<unsigned char[]> ahead_;
  size_t aheadBegin_ = 0;
  size_t aheadEnd_ = 0;
  CommandRead command_;
  std::string commandFault_;  // why the command coming in cannot be handed to DCMTK
};

}  // namespace

ServiceLink::ServiceLink(DcmNativeSocketType socket, std::string host)
    : socket_(socket),
      host_(std::move(host)),
      opened_(Clock::now()),
      last_(opened_.time_since_epoch().count()) {}

bool ServiceLink::Stalled() {
  if (!SettingUp()) return false;
  const Clock::duration age = Clock::now() - opened_;
  if (age > std::chrono::seconds(1)) return true;
  // A peer writes its request as it connects; the grace covers the moment between.
  if (age < std::chrono::milliseconds(250) || heard_.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  int waiting = 0;
  return !closed_ && ::ioctl(socket_, FIONREAD, &waiting) == 0 && waiting == 0;
}

double ServiceLink::IdleSeconds() const {
  const Clock::time_point last{Clock::duration(last_.load(std::memory_order_relaxed))};
  return std::chrono::duration<double>(Clock::now() - last).count();
}

void ServiceLink::Touch() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

void ServiceLink::Cut() {
  settingUp_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) ::shutdown(socket_, SHUT_RDWR);
}

void ServiceLink::Closed() {
  settingUp_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void ServiceLink::CommandRefused(std::string why) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandFault_ = std::move(why);
}

std::string ServiceLink::CommandFault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandFault_;
}

bool Admission::Enter(const void* owner, const std::string& host, std::shared_ptr<ServiceLink> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t mine =
      std::count_if(places_.begin(), places_.end(), [&](const Place& p) { return p.host == host; });
  const bool hostFull = mine >= kPerHost;
  const bool full = places_.size() >= kWorking || (mine > 0 && places_.size() + 1 >= kWorking);
  if (hostFull || full) {
    const double held = Limits().held;
    auto victim = places_.end();
    double longest = 0;
    for (auto p = places_.begin(); p != places_.end(); ++p) {
      if (!p->link || (hostFull && p->host != host)) continue;
      const double idle = p->link->IdleSeconds();
      if (idle >= held && idle > longest) victim = p, longest = idle;
    }
    if (victim == places_.end()) return false;
    victim->link->Cut();
    places_.erase(victim);
  }
  places_.push_back({owner, host, std::move(link)});
  return true;
}

void Admission::Leave(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(places_, [&](const Place& p) { return p.owner == owner; });
}

namespace {

// Names a private member through an explicit instantiation, where access is not checked.
template <class Tag, typename Tag::Member M>
struct MemberOf {
  friend typename Tag::Member Pointer(Tag) { return M; }
};
struct ScuAssociation {
  using Member = T_ASC_Association* DcmSCU::*;
  friend Member Pointer(ScuAssociation);
};
struct ScpAssociation {
  using Member = T_ASC_Association* DcmSCP::*;
  friend Member Pointer(ScpAssociation);
};
template struct MemberOf<ScuAssociation, &DcmSCU::m_assoc>;
template struct MemberOf<ScpAssociation, &DcmSCP::m_assoc>;

}  // namespace

T_ASC_Association* AssociationOf(DcmSCU& scu) {
  return scu.*Pointer(ScuAssociation{});
}
T_ASC_Association* AssociationOf(DcmSCP& scp) {
  return scp.*Pointer(ScpAssociation{});
}

std::shared_ptr<ServiceLink> LinkOf(T_ASC_Association* assoc) {
  if (!assoc || !assoc->DULassociation) return nullptr;
  auto* connection = dynamic_cast<DeadlineConnection*>(DUL_getTransportConnection(assoc->DULassociation));
  return connection ? connection->Link() : nullptr;
}

namespace {

// The service layer whose accept turn the calling thread holds, if any.
thread_local ServiceLayer* acceptTurnHolder = nullptr;

}  // namespace

ServiceLayer::ServiceLayer() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ServiceLayer::~ServiceLayer() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

namespace {

// The address of a connection's peer, as text; empty when it cannot be had.
std::string PeerHost(DcmNativeSocketType socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[NI_MAXHOST] = {};
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

}  // namespace

DcmTransportConnection* ServiceLayer::createConnection(DcmNativeSocketType openSocket, OFBool) {
  // The connection is accepted: the next thread may wait for one while this one reads its request.
  if (acceptTurnHolder == this) PassTurn();
  auto* connection =
      new DeadlineConnection(openSocket, wake_[0], &stopped_, nullptr, this, PeerHost(openSocket));
  std::lock_guard<std::mutex> lock(linksMutex_);
  std::erase_if(links_, [](const std::weak_ptr<ServiceLink>& link) { return link.expired(); });
  links_.push_back(connection->Link());
  return connection;
}

bool ServiceLayer::Crowded(ServiceLink& link) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  size_t settingUp = 0;
  std::vector<std::shared_ptr<ServiceLink>> stalled;
  for (const std::weak_ptr<ServiceLink>& weak : links_) {
    std::shared_ptr<ServiceLink> other = weak.lock();
    if (!other || !other->SettingUp() || other->Host() != link.Host()) continue;
    ++settingUp;
    if (other->Stalled()) stalled.push_back(std::move(other));
  }
  if (settingUp <= Admission::kPerHost) return false;
  // The oldest stalled ones give way, as many as the host has over its share.
  std::sort(stalled.begin(), stalled.end(),
            [](const auto& a, const auto& b) { return a->Opened() < b->Opened(); });
  stalled.resize(std::min(stalled.size(), settingUp - Admission::kPerHost));
  return std::any_of(stalled.begin(), stalled.end(), [&](const auto& s) { return s.get() == &link; });
}

void ServiceLayer::PassTurn() {
  acceptTurnHolder = nullptr;
  {
    std::lock_guard<std::mutex> lock(turnMutex_);
    turnTaken_ = false;
  }
  turnFree_.notify_one();
}

OFCondition ServiceLayer::Receive(T_ASC_Network* network, T_ASC_Association** assoc, unsigned long maxPdu) {
  {
    std::unique_lock<std::mutex> lock(turnMutex_);
    turnFree_.wait(lock, [this] { return !turnTaken_ || stopped_; });
    if (stopped_) return DUL_NOASSOCIATIONREQUEST;
    turnTaken_ = true;
  }
  acceptTurnHolder = this;
  OFCondition cond =
      ASC_receiveAssociation(network, assoc, static_cast<int>(maxPdu), nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
  if (acceptTurnHolder == this) PassTurn();
  return cond;
}

void ServiceLayer::Stop() {
  {
    std::lock_guard<std::mutex> lock(turnMutex_);
    stopped_ = true;
  }
  turnFree_.notify_all();
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
  }
  // A read blocked in its socket wakes when the socket is shut down; one that starts later sees
  // the stop first.
  std::lock_guard<std::mutex> lock(linksMutex_);
  for (const std::weak_ptr<ServiceLink>& weak : links_)
    if (const std::shared_ptr<ServiceLink> link = weak.lock()) link->Cut();
}

void GiveBackMemory() {
  thread_local long faultsThen = 0;
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return;
  static const long kPages =
      static_cast<long>(kGiveBackBytes / static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  if (usage.ru_minflt - faultsThen < kPages) return;
  ::malloc_trim(0);
  // What the trim itself touched is not counted.
  if (::getrusage(RUSAGE_THREAD, &usage) == 0) faultsThen = usage.ru_minflt;
}

ServicePool::~ServicePool() {
  Stop();
  Join();
  if (network_) ASC_dropNetwork(&network_);
}

bool ServicePool::Open() {
  OFString reason;
  if (config_->checkAssociationProfile(config_->getActiveAssociationProfile(), reason).bad()) return false;
  if (ASC_initializeNetwork(NET_ACCEPTOR, config_->getPort(), static_cast<int>(config_->getACSETimeout()),
                            &network_)
          .bad())
    return false;
  return ASC_setTransportLayer(network_, &layer_, OFFalse).good();
}

bool ServicePool::Start(Serve serve) {
  serve_ = std::move(serve);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  int error = pthread_attr_setstacksize(&attr, kServiceStackBytes);
  for (size_t i = 0; error == 0 && i < threads_; ++i) {
    pthread_t thread;
    error = pthread_create(
        &thread, &attr,
        [](void* pool) -> void* {
          static_cast<ServicePool*>(pool)->Work();
          return nullptr;
        },
        this);
    if (error == 0) running_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) {
    Stop();
    Join();
    errno = error;
  }
  return error == 0;
}

// The thread waiting for a connection looks at the stop only once a second; a connection of our
// own, which the stopped layer drops at once, wakes it now.
void ServicePool::Stop() {
  layer_.Stop();
  if (!network_) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(config_->getPort());
  [[maybe_unused]] int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

void ServicePool::Join() {
  for (pthread_t thread : running_) pthread_join(thread, nullptr);
  running_.clear();
}

void ServicePool::Work() {
  while (!layer_.Stopped()) {
    T_ASC_Association* assoc = nullptr;
    OFCondition cond = layer_.Receive(network_, &assoc, config_->getMaxReceivePDULength());
    if (cond.good()) {
      serve_(assoc);
    } else if (assoc) {
      // A request that never came whole, or a connection that was no request: drop it now.
      ASC_dropAssociation(assoc);
      ASC_destroyAssociation(&assoc);
    }
  }
}

CallGuard::~CallGuard() {
  End();
}

DcmTransportConnection* CallGuard::createConnection(DcmNativeSocketType openSocket, OFBool) {
  std::lock_guard<std::mutex> lock(mutex_);
  socket_ = openSocket;
  accepted_ = false;
  connected_ = true;
  std::memset(refusal_, 0, sizeof refusal_);
  if (cut_) ::shutdown(openSocket, SHUT_RDWR);
  return new DeadlineConnection(openSocket, -1, nullptr, this);
}

void CallGuard::FirstAnswer(unsigned char pduType) { accepted_ = pduType == kAssociateAccept; }

namespace {

// DCMTK's texts may run over several lines; the log and a message box take one.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n')
      line += ", ";
    else
      line += c;
  }
  return line;
}

}  // namespace

void CallGuard::CommandRefused(std::string why) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandFault_ = std::move(why);
}

std::string CallGuard::CommandFault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandFault_;
}

void CallGuard::Refused(unsigned char pduType, const unsigned char* body) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusal_[0] = pduType;
  std::memcpy(refusal_ + 1, body, 4);
}

std::string CallGuard::Refusal(bool& rejected) {
  unsigned char pdu[5];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(pdu, refusal_, sizeof pdu);
  }
  rejected = pdu[0] == kAssociateReject;
  if (rejected) {
    // Result, source and reason, in DCMTK's words (its reasons are numbered source * 256 + reason).
    T_ASC_RejectParameters parameters;
    parameters.result = static_cast<T_ASC_RejectParametersResult>(pdu[2]);
    parameters.source = static_cast<T_ASC_RejectParametersSource>(pdu[3]);
    parameters.reason = static_cast<T_ASC_RejectParametersReason>((pdu[3] << 8) | pdu[4]);
    OFString text;
    ASC_printRejectParameters(text, &parameters);
    return OneLine(text.c_str());
  }
  if (pdu[0] != kAbort) return std::string();
  // Source 0: the node's application; 2: its DICOM layer, with a reason.
  static const char* const kReasons[] = {"reason not specified",
                                         "unrecognized PDU",
                                         "unexpected PDU",
                                         "reserved",
                                         "unrecognized PDU parameter",
                                         "unexpected PDU parameter",
                                         "invalid PDU parameter value"};
  if (pdu[3] != 2) return "the node's application aborted";
  return std::string("the node's DICOM layer aborted: ") + (pdu[4] < 7 ? kReasons[pdu[4]] : "unknown reason");
}

void CallGuard::Forget(DcmNativeSocketType socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ == socket) socket_ = -1;
}

void CallGuard::Begin(size_t objects, bool fetches) {
  End();
  const NetLimits limits = Limits();
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = false;
  deadlinePassed_ = false;
  running_ = true;
  done_ = false;
  cut_ = false;
  cancelDueSet_ = false;
  start_ = Clock::now();
  perObject_ = limits.perObject;
  perByte_ = limits.perMegabyte / double(1 << 20);
  ceiling_ = limits.ceiling;
  earned_ = limits.call + perObject_ * double(objects);
  progressAt_ = start_;
  progressSeen_ = earned_;
  inFlight_ = fetches ? static_cast<uint64_t>(std::max(limits.inFlight, 0.0) * double(1 << 20)) : 0;
  receivedEarning_ = inFlight_;
  announced_ = arrived_ = 0;
  connected_ = false;
  timedOut_ = false;
  std::memset(refusal_, 0, sizeof refusal_);
  commandFault_.clear();
  sent_ = 0;
  received_ = 0;
  watchdog_ = std::thread(&CallGuard::Watch, this);
}

void CallGuard::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    done_ = true;
    running_ = false;
  }
  cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

void CallGuard::ObjectsAnnounced(size_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  announced_ = std::max(announced_, total);
}

void CallGuard::ObjectArrived() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (++arrived_ <= std::max<size_t>(announced_, 1)) {
    earned_ += perObject_;
    receivedEarning_ = received_.load() + inFlight_;
  }
}

void CallGuard::AddSeconds(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  earned_ += std::max(seconds, 0.0);
}

double CallGuard::SecondsAllowed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Seconds();
}

double CallGuard::Seconds() const {
  const uint64_t earning = sent_.load() + std::min(received_.load(), receivedEarning_);
  return earned_ + perByte_ * double(earning);
}

Clock::time_point CallGuard::Due() const {
  auto after = [](Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  return std::min(after(start_, Seconds()), after(progressAt_, ceiling_));
}

void CallGuard::Cancel(int graceSeconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || cancelled_) return;
    cancelled_ = true;
    cancelDueSet_ = true;
    cancelDue_ = Clock::now() + std::chrono::seconds(std::max(graceSeconds, 0));
  }
  cv_.notify_all();
}

void CallGuard::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool byDeadline = false;
  for (;;) {
    if (done_) return;
    // The work earned only ever moves the deadline on, so waking at the last known one and
    // looking again is enough; a cancel wakes the wait.
    const Clock::time_point due = Due();
    const Clock::time_point now = Clock::now();
    if (now >= due) {
      // Time earned since the last look is progress, which moves the ceiling on.
      const double seen = Seconds();
      if (seen > progressSeen_) {
        progressSeen_ = seen;
        progressAt_ = now;
        continue;
      }
      byDeadline = true;
      break;
    }
    if (cancelDueSet_ && now >= cancelDue_) break;
    cv_.wait_until(lock, cancelDueSet_ ? std::min(due, cancelDue_) : due);
  }
  // The call did not wind down by itself: unblock whatever read or write it waits in, and any
  // connection it still opens.
  cut_ = true;
  if (byDeadline) deadlinePassed_ = true;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

CallScope::CallScope(CallGuard& guard, SOError& error, const char* what, const PeerSettings& peer,
                     size_t objects, bool fetches)
    : guard_(guard), error_(error), what_(what), peer_(peer) {
  error_.Clear();
  guard_.Begin(objects, fetches);
}

CallScope::~CallScope() {
  guard_.End();
  if (!failed_ && guard_.Interrupted()) Fail(EC_Normal);
}

void CallScope::Fail(const char* code, const std::string& reason, SOLog::Level level) {
  if (failed_) return;
  failed_ = true;
  std::ostringstream text;
  text << what_ << " with " << peer_.calledAE << " at " << peer_.host << ":" << peer_.port << ": " << reason;
  error_.Keep(level, code, text.str());
}

void CallScope::FailStatus(const char* request, uint16_t status) {
  std::ostringstream reason;
  reason << "the node answered " << request << " with status 0x" << std::hex << std::uppercase << std::setw(4)
         << std::setfill('0') << status;
  Fail(SODcmNetError::kStatus, reason.str());
}

void CallScope::Fail(OFCondition cond) {
  const char* code = nullptr;
  SOLog::Level level = SOLog::Level::Error;
  const std::string reason = Explain(cond, code, level);
  Fail(code, reason, level);
}

std::string CallScope::Explain(OFCondition cond, const char*& code, SOLog::Level& level) const {
  namespace E = SODcmNetError;
  level = SOLog::Level::Error;
  if (guard_.Cancelled()) {
    code = E::kCancelled;
    level = SOLog::Level::Info;
    return "cancelled";
  }
  if (guard_.DeadlinePassed()) {
    std::ostringstream reason;
    reason << "cut: it ran past its whole-call deadline of " << std::fixed << std::setprecision(1)
           << guard_.SecondsAllowed() << " s";
    code = E::kTimeout;
    return reason.str();
  }
  const std::string fault = guard_.CommandFault();
  if (!fault.empty()) {
    code = E::kNetwork;
    return "the node's answer could not be read: " + fault;
  }
  bool rejected = false;
  const std::string refusal = guard_.Refusal(rejected);
  if (rejected) {
    code = E::kRejected;
    return "the association was rejected (" + refusal + ")";
  }
  if (!refusal.empty()) {
    code = E::kAborted;
    return refusal;
  }
  if (guard_.TimedOut()) {
    code = E::kTimeout;
    return "the node did not answer within the network time-out";
  }
  const std::string words = OneLine(cond.text());
  if (!guard_.Connected()) {
    code = E::kCannotConnect;
    return "cannot connect: " + words;
  }
  if (cond == NET_EC_NoAcceptablePresentationContexts) {
    code = E::kNoContext;
    return "the node takes none of the SOP classes and transfer syntaxes offered";
  }
  code = E::kNetwork;
  return words;
}

bool RefuseCall(SOError& error, const char* what, const char* reason) {
  error.Keep(SOLog::Level::Warning, SODcmNetError::kInvalid, std::string(what) + ": " + reason);
  return false;
}

OFCondition FindSCU::sendFINDRequest(T_ASC_PresentationContextID presID, DcmDataset* keys,
                                     OFList<QRResponse*>* responses) {
  T_DIMSE_Message msg{};
  msg.CommandField = DIMSE_C_FIND_RQ;
  T_DIMSE_C_FindRQ& req = msg.msg.CFindRQ;
  req.MessageID = ++messageID_;
  req.DataSetType = DIMSE_DATASET_PRESENT;
  req.Priority = DIMSE_PRIORITY_MEDIUM;
  OFString abstractSyntax, transferSyntax;
  findPresentationContext(presID, abstractSyntax, transferSyntax);
  OFStandard::strlcpy(req.AffectedSOPClassUID, abstractSyntax.c_str(), sizeof req.AffectedSOPClassUID);
  OFCondition cond = sendDIMSEMessage(presID, &msg, keys);
  for (OFBool going = OFTrue; cond.good() && going;) {
    T_DIMSE_Message rsp{};
    T_ASC_PresentationContextID rspID = presID;
    DcmDataset* detail = nullptr;
    cond = receiveDIMSECommand(&rspID, &rsp, &detail, nullptr);
    auto response = std::make_unique<QRResponse>();
    response->m_statusDetail = detail;
    if (cond.bad()) break;
    if (rsp.CommandField != DIMSE_C_FIND_RSP) return DIMSE_BADCOMMANDTYPE;
    response->m_affectedSOPClassUID = rsp.msg.CFindRSP.AffectedSOPClassUID;
    response->m_messageIDRespondedTo = rsp.msg.CFindRSP.MessageIDBeingRespondedTo;
    response->m_status = rsp.msg.CFindRSP.DimseStatus;
    if (rsp.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL) {
      DcmReadOutcome outcome;
      std::unique_ptr<DcmDataset> answer =
          ReceiveDataset(AssociationOf(*this), getDIMSEBlockingMode(), static_cast<int>(getDIMSETimeout()),
                         rspID, outcome, cond);
      if (cond.bad()) break;
      if (!answer)
        return makeDcmnetCondition(DIMSEC_BADDATA, OF_error,
                                   ("an answer cannot be read: " + outcome.why).c_str());
      response->m_dataset = answer.release();
    }
    going = DICOM_PENDING_STATUS(response->m_status);
    if (responses) responses->push_back(response.release());
  }
  return cond;
}

OFCondition FindSCU::FindInstances(T_ASC_PresentationContextID presID, const std::string& studyUID,
                                   std::vector<SODcmReferencedSOP>& found, uint16_t& status) {
  return FindInstances(presID, DCM_StudyInstanceUID, studyUID, found, status);
}

OFCondition FindSCU::FindInstances(T_ASC_PresentationContextID presID, const DcmTagKey& key,
                                   const std::string& value, std::vector<SODcmReferencedSOP>& found,
                                   uint16_t& status) {
  DcmDataset keys;
  keys.putAndInsertOFStringArray(DCM_QueryRetrieveLevel, "IMAGE");
  for (const DcmTagKey& tag : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID})
    keys.putAndInsertOFStringArray(tag, tag == key ? value.c_str() : "");
  keys.putAndInsertOFStringArray(DCM_SOPClassUID, "");
  OFList<QRResponse*> responses;
  const OFCondition cond = sendFINDRequest(presID, &keys, &responses);
  status = 0xFFFF;
  for (QRResponse* response : responses) {
    OFString sopClass, sopInstance;
    if (cond.good() && response->m_dataset && DICOM_PENDING_STATUS(response->m_status)) {
      response->m_dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
      if (response->m_dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance).good() &&
          !sopInstance.empty())
        found.push_back({sopClass.c_str(), sopInstance.c_str()});
    }
    // The last response carries the query's final status.
    status = response->m_status;
    delete response;
  }
  return cond;
}

}  // namespace sodcm

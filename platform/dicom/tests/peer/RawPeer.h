#pragma once

// A peer of the receiving service written byte by byte, for what no real peer would send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SODcmFile.h"
#include "SODcmSCP.h"
#include "TestSupport.h"

namespace peer {

// One TCP connection to the service, driven byte by byte; from another loopback address when
// given one.
class RawPeer {
 public:
  explicit RawPeer(int port, const char* from = nullptr) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    opened = std::chrono::steady_clock::now();
  }
  ~RawPeer() {
    stop_ = true;
    if (trickler_.joinable()) trickler_.join();
    close(fd_);
  }

  bool Connected() const { return connected_; }
  int Socket() const { return fd_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // One byte of an endless association request every interval, from another thread.
  void Trickle(std::chrono::milliseconds interval) {
    trickler_ = std::thread([this, interval] {
      std::string request("\x01\x00\x00\x00\x10\x00", 6);
      for (size_t i = 0; !stop_; ++i) {
        if (!Send(std::string(1, i < request.size() ? request[i] : '\0'))) return;
        std::this_thread::sleep_for(interval);
      }
    });
  }

  // When the service closed the connection, waiting at most limit from now; nullopt if not.
  std::optional<std::chrono::steady_clock::time_point> ClosedBy(std::chrono::steady_clock::duration limit) {
    const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return std::chrono::steady_clock::now();
      }
    }
    return std::nullopt;
  }

  std::chrono::steady_clock::time_point opened;

 private:
  int fd_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

// The first bytes the service answers with, as many as came within limit (at most n).
std::string Answer(RawPeer& peer, size_t n, std::chrono::steady_clock::duration limit);

// A big-endian field of n bytes.
std::string BigEndian(uint32_t value, int n);

// An A-ASSOCIATE-RQ with one presentation context (implicit little endian unless told), built by
// hand so the test holds the raw connection.
std::string AssociationRequest(std::string callingAE, const std::string& abstractSyntax,
                               std::string calledAE = "ORVANTA",
                               const std::string& transferSyntax = "1.2.840.10008.1.2");

// One implicit little endian element.
std::string Element(uint32_t tag, std::string value);
std::string U16(uint16_t v);

// A command set: its group length first.
std::string Command(const std::string& elements);
// Referenced Image Sequences of defined length nested levels deep, 16 bytes a level: the deepest
// nesting a command's bytes can hold.
std::string NestedSequences(int levels);

// P-DATA-TF PDUs carrying bytes as one command or data set of context 1, in fragments that fit
// the service's largest PDU.
std::string PData(const std::string& bytes, bool command);

// An association for CT storage in one transfer syntax, accepted.
void OpenStorage(RawPeer& peer, const char* syntax, const std::string& callingAE = "HOSTILE");

// The bytes of a C-STORE request (command and data set) whose data set is dataset, as encoded
// for the association's syntax.
std::string StoreRequest(uint16_t messageId, const std::string& dataset);
// Sends StoreRequest(messageId, dataset); true when the whole of it went.
bool SendStore(RawPeer& peer, uint16_t messageId, const std::string& dataset);

// Whether the next response, within limit, holds status.
bool AnsweredWith(RawPeer& peer, uint16_t status, std::chrono::steady_clock::duration limit);

// A receiving service's listener that keeps every object as a file of its own in dir, as
// received: from its temporary file when it has one, else saved.
struct Saver : ISODcmSCPCallback {
  std::filesystem::path dir = orvanta::test::MakeTempDir("saved");
  std::atomic<int> stored{0};
  bool OnStore(SODcmAssociationParams&, SODcmFile* file) override {
    const std::filesystem::path path = dir / (std::to_string(stored) + ".dcm");
    const std::string source = file->GetFilePath();
    std::error_code ec;
    const bool ok = source.empty() ? file->SaveFile(path.c_str(), true, SODcmFile::Flush::kWhenReplacing)
                                   : std::filesystem::copy_file(source, path, ec);
    if (ok) ++stored;
    return ok;
  }
};

}  // namespace peer

/*
 * Builds DICOM upper-layer bytes by hand and reads the service's replies from a RawPeer socket.
 * AssociationRequest and OpenStorage open an association. Element, U16 and Command encode implicit
 * little endian elements. StoreRequest wraps a C-STORE command and its data set in P-DATA-TF PDUs
 * through PData. Answer reads against a deadline, and AnsweredWith searches the next response for
 * a status. OpenStorage must come before SendStore, and SendStore before AnsweredWith.
 */
#include "RawPeer.h"

#include <algorithm>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace peer {

// Polls 50 ms at a time until n bytes arrive or the deadline passes. Each recv asks for at most n
// minus what is held, so bytes past n stay in the socket for the next call. A closed connection or
// a failed recv ends the read early.
std::string Answer(RawPeer& peer, size_t n, Clock::duration limit) {
  std::string got;
  const Clock::time_point end = Clock::now() + limit;
  while (got.size() < n && Clock::now() < end) {
    pollfd p{peer.Socket(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    ssize_t r = recv(peer.Socket(), buf, std::min(sizeof buf, n - got.size()), MSG_DONTWAIT);
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  return got;
}

std::string BigEndian(uint32_t value, int n) {
  std::string out;
  // Most significant byte first, for example BigEndian(16384, 4) gives 00 00 40 00.
  for (int i = n - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
  return out;
}

std::string AssociationRequest(std::string callingAE, const std::string& abstractSyntax, std::string calledAE,
                               const std::string& transferSyntax) {
  auto item = [](unsigned char type, const std::string& value) {
    return std::string(1, char(type)) + '\0' + BigEndian(uint32_t(value.size()), 2) + value;
  };
  // Protocol version 1, then two reserved bytes.
  std::string body = BigEndian(1, 2) + std::string(2, '\0');
  // The called AE comes before the calling AE, each padded with spaces to 16 bytes.
  body += calledAE.append(16 - calledAE.size(), ' ') + callingAE.append(16 - callingAE.size(), ' ') +
          std::string(32, '\0');
  body += item(0x10, "1.2.840.10008.3.1.1.1");
  // Presentation context ID 1, then three reserved bytes; PData sends on this same context.
  body += item(0x20, std::string("\x01\0\0\0", 4) + item(0x30, abstractSyntax) + item(0x40, transferSyntax));
  // A maximum PDU length of 16384, which PData's 16000-byte fragments plus their headers fit
  // within.
  body += item(0x50, item(0x51, BigEndian(16384, 4)) + item(0x52, "1.2.3.4"));
  return std::string("\x01\0", 2) + BigEndian(uint32_t(body.size()), 4) + body;
}

std::string Element(uint32_t tag, std::string value) {
  // Values of odd length get one zero byte, so every value has an even length.
  if (value.size() % 2) value += '\0';
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  // Group, element and a four-byte length, all little endian; tag 0x00000900 becomes 00 00 00 09.
  return le(tag >> 16, 2) + le(tag & 0xFFFF, 2) + le(uint32_t(value.size()), 4) + value;
}

std::string U16(uint16_t v) {
  return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string Command(const std::string& elements) {
  const uint32_t n = uint32_t(elements.size());
  return Element(0x00000000, std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)}) + elements;
}

std::string NestedSequences(int levels) {
  std::string nested;
  for (int i = 0; i < levels; ++i) {
    // substr(4) drops Element's zero tag and keeps the length and value, so each level adds 8
    // bytes for the item and 8 for the sequence.
    const std::string item = std::string("\xFE\xFF\x00\xE0", 4) + Element(0, nested).substr(4);
    nested = std::string("\x08\x00\x40\x11", 4) + Element(0, item).substr(4);
  }
  return nested;
}

std::string PData(const std::string& bytes, bool command) {
  std::string out;
  constexpr size_t kFragment = 16000;
  for (size_t at = 0; at < bytes.size(); at += kFragment) {
    const std::string part = bytes.substr(at, kFragment);
    // For 40000 bytes, fragments start at 0, 16000 and 32000, and only the third is marked last.
    const bool last = at + kFragment >= bytes.size();
    // Bit 0 marks a command and bit 1 marks the last fragment.
    const char control = char((command ? 1 : 0) | (last ? 2 : 0));
    // The PDV length also counts the context ID and control bytes, hence the +2.
    const std::string pdv = BigEndian(uint32_t(part.size() + 2), 4) + '\x01' + control + part;
    out += std::string("\x04\0", 2) + BigEndian(uint32_t(pdv.size()), 4) + pdv;
  }
  return out;
}

void OpenStorage(RawPeer& peer, const char* syntax, const std::string& callingAE) {
  ASSERT_TRUE(peer.Connected() &&
              peer.Send(AssociationRequest(callingAE, "1.2.840.10008.5.1.4.1.1.2", "ORVANTA", syntax)));
  const std::string accepted = Answer(peer, 6, orvanta::test::kPatience);
  ASSERT_EQ(accepted.size(), 6u);
  // 0x02 is A-ASSOCIATE-AC; the rest of the PDU is then read so the next read starts at a new PDU.
  ASSERT_EQ(accepted[0], 0x02);
  const uint32_t rest = uint32_t(uint8_t(accepted[2])) << 24 | uint32_t(uint8_t(accepted[3])) << 16 |
                        uint32_t(uint8_t(accepted[4])) << 8 | uint8_t(accepted[5]);
  ASSERT_EQ(Answer(peer, rest, orvanta::test::kPatience).size(), rest);
}

std::string StoreRequest(uint16_t messageId, const std::string& dataset) {
  std::string command = Element(0x00000002, "1.2.840.10008.5.1.4.1.1.2") + Element(0x00000100, U16(0x0001)) +
                        Element(0x00000110, U16(messageId)) + Element(0x00000700, U16(0)) +
                        Element(0x00000800, U16(0x0000)) + Element(0x00001000, "1.2.3.4.5");
  command = Element(0x00000000, std::string{char(command.size()), char(command.size() >> 8), 0, 0}) + command;
  return PData(command, true) + PData(dataset, false);
}

bool SendStore(RawPeer& peer, uint16_t messageId, const std::string& dataset) {
  return peer.Send(StoreRequest(messageId, dataset));
}

bool AnsweredWith(RawPeer& peer, uint16_t status, Clock::duration limit) {
  const std::string header = Answer(peer, 6, limit);
  // 0x04 is P-DATA-TF.
  if (header.size() != 6 || header[0] != 0x04) return false;
  const uint32_t length = uint32_t(uint8_t(header[4])) << 8 | uint8_t(header[5]);
  const std::string response = Answer(peer, length, orvanta::test::kPatience);
  // The status element, encoded as the request encodes it, may appear anywhere in the PDU.
  return response.find(Element(0x00000900, U16(status))) != std::string::npos;
}

}  // namespace peer

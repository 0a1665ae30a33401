#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Encodes elements by hand, in one transfer syntax's VR and byte order.
struct DataSetEncoder {
  bool explicitVR;
  bool big;
  std::string out = {};

  void U16(uint16_t v) {
    out += big ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  void U32(uint32_t v) {
    if (big) {
      U16(uint16_t(v >> 16));
      U16(uint16_t(v));
    } else {
      U16(uint16_t(v));
      U16(uint16_t(v >> 16));
    }
  }
  void Tag(uint32_t tag) {
    U16(uint16_t(tag >> 16));
    U16(uint16_t(tag));
  }
  // An element's tag, VR (when explicit) and length, without its value.
  DataSetEncoder& Header(uint32_t tag, const char* vr, uint32_t length) {
    Tag(tag);
    const bool longVR = std::string("OB OW SQ UN UT").find(vr) != std::string::npos;
    if (!explicitVR) {
      U32(length);
    } else if (longVR) {
      out += vr;
      U16(0);
      U32(length);
    } else {
      out += vr;
      U16(uint16_t(length));
    }
    return *this;
  }
  DataSetEncoder& Element(uint32_t tag, const char* vr, const std::string& value) {
    Header(tag, vr, uint32_t(value.size()));
    out += value;
    return *this;
  }
  // A sequence of undefined length opening; Delimiter writes items of either length and ends.
  DataSetEncoder& Open(uint32_t tag) { return Header(tag, "SQ", 0xFFFFFFFF); }
  DataSetEncoder& Delimiter(uint32_t tag, uint32_t length = 0) {
    Tag(tag);
    U32(length);
    return *this;
  }
  // Sequences (0040,A730) nested depth deep, each in an item of undefined length, all ended.
  DataSetEncoder& Nested(size_t depth) {
    for (size_t i = 0; i < depth; ++i) Open(0x0040A730).Delimiter(0xFFFEE000, 0xFFFFFFFF);
    for (size_t i = 0; i < depth; ++i) Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    return *this;
  }
  // The same for an implicit VR data set through a private sequence of defined lengths, which
  // DCMTK knows as a sequence only from its private creator's dictionary.
  // The creator's value may be padded past the name, which the toolkit trims.
  DataSetEncoder& NestedPrivately(size_t depth, const std::string& name = "CARDIO-D.R. 1.0 ") {
    DataSetEncoder creator{explicitVR, big};
    creator.Element(0x00290010, "LO", name);
    // The item at level i holds the creator and, but for the last, the sequence of level i + 1.
    std::vector<uint32_t> item(depth + 1, 0);
    for (size_t i = depth; i-- > 0;)
      item[i] = uint32_t(creator.out.size()) + (i + 1 < depth ? 8 + 8 + item[i + 1] : 0);
    out += creator.out;
    Header(0x00291000, "SQ", 8 + item[0]);
    for (size_t i = 0; i < depth; ++i) {
      Delimiter(0xFFFEE000, item[i]);
      out += creator.out;
      if (i + 1 < depth) Header(0x00291000, "SQ", 8 + item[i + 1]);
    }
    return *this;
  }
};

// Deflated as the deflated transfer syntax has it: raw, without a zlib header. Not finished,
// the stream is only flushed to a byte boundary: every byte of plain has come out of it, but its
// last block never does.
inline std::string Deflate(const std::string& plain, bool finish = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(plain.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = uInt(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH), finish ? Z_STREAM_END : Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Deflated and padded to an even length, as a sender puts it in its PDVs.
inline std::string DeflateEven(const std::string& plain) {
  std::string out = Deflate(plain);
  if (out.size() % 2) out += '\0';
  return out;
}

// Raw deflate of prefix followed by zeros zero bytes, made in pieces, padded to an even length.
inline std::string DeflateZeros(const std::string& prefix, uint64_t zeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  const std::string block(1 << 20, '\0');
  auto feed = [&](const std::string& in, size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(n);
    char buf[64 << 10];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(prefix, prefix.size(), Z_NO_FLUSH);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(left, block.size()));
    left -= n;
    feed(block, n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  if (out.size() % 2) out += '\0';
  return out;
}

// The process's resident memory, in bytes.
inline uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) << 10;
  return 0;
}

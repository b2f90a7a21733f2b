#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::core {

using ByteSpan = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

// Bounds-checked reads of fixed-width numbers at an offset. Every function
// returns false, and leaves `out` alone, when the field does not lie wholly
// inside the bytes; offsets are 64-bit so that no sum of untrusted values
// can wrap.
bool ReadU8(ByteSpan b, uint64_t off, uint32_t& out);
bool ReadU16LE(ByteSpan b, uint64_t off, uint32_t& out);
bool ReadU32LE(ByteSpan b, uint64_t off, uint32_t& out);
bool ReadU16BE(ByteSpan b, uint64_t off, uint32_t& out);
bool ReadU24BE(ByteSpan b, uint64_t off, uint32_t& out);
bool ReadU32BE(ByteSpan b, uint64_t off, uint32_t& out);
inline bool InBounds(ByteSpan b, uint64_t off, uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}

// Unchecked loads from bytes the caller has bounds-checked.
inline uint32_t LoadU32LE(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t LoadU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Unchecked little-endian stores into a buffer the caller has sized.
void PutU16LE(uint8_t* p, uint32_t v);
void PutU32LE(uint8_t* p, uint32_t v);
void PutU16BE(uint8_t* p, uint32_t v);
void PutU24BE(uint8_t* p, uint32_t v);
void PutU32BE(uint8_t* p, uint32_t v);

// A cursor over untrusted bytes. Once a read fails the reader stays failed,
// so a parser can read a whole record and test ok() once.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan bytes, uint64_t offset = 0) : bytes_(bytes), pos_(offset) {}
  uint32_t U8();
  uint32_t U16LE();
  uint32_t U32LE();
  uint32_t U16BE();
  uint32_t U24BE();
  uint32_t U32BE();
  // Copies `n` bytes; returns an empty vector (and fails) when they are not there.
  Bytes Take(uint64_t n);
  void Skip(uint64_t n);
  bool ok() const { return ok_; }
  uint64_t pos() const { return pos_; }
  uint64_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }

 private:
  bool Need(uint64_t n);
  ByteSpan bytes_;
  uint64_t pos_;
  bool ok_ = true;
};

// Appends numbers to a growing buffer.
class ByteWriter {
 public:
  void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void U16LE(uint32_t v);
  void U32LE(uint32_t v);
  void U16BE(uint32_t v);
  void U24BE(uint32_t v);
  void U32BE(uint32_t v);
  void Append(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Append(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  Bytes& bytes() { return out_; }
  size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

// Bit fields read most significant bit first: bit offset k is bit (7 - k % 8)
// of byte k / 8.
class BitReader {
 public:
  explicit BitReader(ByteSpan bytes, uint64_t bitOffset = 0) : bytes_(bytes), bit_(bitOffset) {}
  // Reads `width` (0..32) bits; a read past the end fails and yields 0.
  uint32_t Read(unsigned width);
  bool ok() const { return ok_; }
  uint64_t bit() const { return bit_; }

 private:
  ByteSpan bytes_;
  uint64_t bit_;
  bool ok_ = true;
};

class BitWriter {
 public:
  // Appends the low `width` (0..32) bits of `value`, most significant first.
  void Write(uint32_t value, unsigned width);
  uint64_t bits() const { return bits_; }
  // The bytes written; bits of the last byte beyond the count are 0.
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  uint64_t bits_ = 0;
};

// Sign-magnitude fields: the top bit of a `width`-bit field is the sign, the
// rest the magnitude.
// Inline: the record decoders call them for every field.
inline int32_t FromSignMagnitude(uint32_t field, unsigned width) {
  const uint32_t sign = 1u << (width - 1);
  const uint32_t magnitude = field & (sign - 1);
  return (field & sign) ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}
inline uint32_t ToSignMagnitude(int32_t value, unsigned width) {
  const uint32_t sign = 1u << (width - 1);
  if (value < 0) return sign | (static_cast<uint32_t>(-static_cast<int64_t>(value)) & (sign - 1));
  return static_cast<uint32_t>(value) & (sign - 1);
}

// A device text byte as shown: CR, LF and 0x20..0x7E as themselves, '_'
// for anything else.
char Printable(uint8_t byte);
std::string PrintableText(ByteSpan bytes);

}  // namespace qlm::core

/*
 * Reads and writes unsigned integers of one to four bytes, in little- or big-endian order, with
 * each read checked by InBounds first. ByteReader walks a span with a cursor and a sticky failure
 * flag, so once a read would pass the end, later reads return zero or empty. ByteWriter builds its
 * wider writes from narrower ones. BitReader and BitWriter handle bit fields most significant bit
 * first.
 */
#include "core/Bytes.h"

namespace qlm::core {

bool ReadU8(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 1)) return false;
  out = b[off];
  return true;
}

bool ReadU16LE(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 2)) return false;
  // The bytes promote to int before shifting, so two bytes cannot overflow; 0x34, 0x12 gives
  // 0x1234.
  out = b[off] | (b[off + 1] << 8);
  return true;
}

bool ReadU32LE(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 4)) return false;
  // The top byte is cast to uint32_t first, because shifting an int-promoted byte of 0x80 or more
  // left by 24 would overflow int.
  out = b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
  return true;
}

bool ReadU16BE(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 2)) return false;
  out = (b[off] << 8) | b[off + 1];
  return true;
}

bool ReadU24BE(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 3)) return false;
  out = (b[off] << 16) | (b[off + 1] << 8) | b[off + 2];
  return true;
}

bool ReadU32BE(ByteSpan b, uint64_t off, uint32_t& out) {
  if (!InBounds(b, off, 4)) return false;
  out = (static_cast<uint32_t>(b[off]) << 24) | (b[off + 1] << 16) | (b[off + 2] << 8) | b[off + 3];
  return true;
}

void PutU16LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU16BE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutU24BE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}

void PutU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool ByteReader::Need(uint64_t n) {
  // A failed check leaves ok_ false even for later requests that would fit, and the cursor does
  // not move.
  if (!ok_ || !InBounds(bytes_, pos_, n)) ok_ = false;
  return ok_;
}

uint32_t ByteReader::U8() {
  uint32_t v = 0;
  if (Need(1)) ReadU8(bytes_, pos_, v), pos_ += 1;
  return v;
}

uint32_t ByteReader::U16LE() {
  uint32_t v = 0;
  if (Need(2)) ReadU16LE(bytes_, pos_, v), pos_ += 2;
  return v;
}

uint32_t ByteReader::U32LE() {
  uint32_t v = 0;
  if (Need(4)) ReadU32LE(bytes_, pos_, v), pos_ += 4;
  return v;
}

uint32_t ByteReader::U16BE() {
  uint32_t v = 0;
  if (Need(2)) ReadU16BE(bytes_, pos_, v), pos_ += 2;
  return v;
}

uint32_t ByteReader::U24BE() {
  uint32_t v = 0;
  if (Need(3)) ReadU24BE(bytes_, pos_, v), pos_ += 3;
  return v;
}

uint32_t ByteReader::U32BE() {
  uint32_t v = 0;
  if (Need(4)) ReadU32BE(bytes_, pos_, v), pos_ += 4;
  return v;
}

Bytes ByteReader::Take(uint64_t n) {
  if (!Need(n)) return {};
  Bytes out(bytes_.begin() + static_cast<ptrdiff_t>(pos_),
            bytes_.begin() + static_cast<ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

void ByteReader::Skip(uint64_t n) {
  if (Need(n)) pos_ += n;
}

void ByteWriter::U16LE(uint32_t v) {
  U8(v);
  U8(v >> 8);
}

// The low half goes first, giving little-endian order: 0x11223344 is written as 44 33 22 11.
void ByteWriter::U32LE(uint32_t v) {
  U16LE(v);
  U16LE(v >> 16);
}

void ByteWriter::U16BE(uint32_t v) {
  U8(v >> 8);
  U8(v);
}

void ByteWriter::U24BE(uint32_t v) {
  U8(v >> 16);
  U16BE(v);
}

void ByteWriter::U32BE(uint32_t v) {
  U16BE(v >> 16);
  U16BE(v);
}

uint32_t BitReader::Read(unsigned width) {
  if (width == 0) return 0;
  // The read fails, and stays failed, when the field would pass the last bit or is wider than the
  // result; width 0 returns 0 without touching the flag.
  if (!ok_ || width > 32 || bit_ + width > static_cast<uint64_t>(bytes_.size()) * 8) {
    ok_ = false;
    return 0;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i, ++bit_) {
    // Bit 0 is the top bit of byte 0, so bits are taken most significant first within each byte.
    v = (v << 1) | ((bytes_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1u);
  }
  return v;
}

void BitWriter::Write(uint32_t value, unsigned width) {
  for (unsigned i = width; i-- > 0; ++bits_) {
    // A zero byte is appended at each byte boundary, so a partial last byte keeps zero bits at its
    // low end.
    if ((bits_ & 7) == 0) out_.push_back(0);
    if ((value >> i) & 1u) out_.back() |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
  }
}

char Printable(uint8_t byte) {
  // Carriage return and line feed pass through along with printable ASCII; any other byte becomes
  // an underscore.
  return (byte == '\r' || byte == '\n' || (byte >= 0x20 && byte <= 0x7E)) ? static_cast<char>(byte)
                                                                           : '_';
}

std::string PrintableText(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) out.push_back(Printable(b));
  return out;
}

}  // namespace qlm::core

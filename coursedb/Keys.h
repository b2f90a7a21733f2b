#pragma once

#include <cstdint>

namespace qlm::coursedb {

// The XOR keys that scramble coordinates in course database files and device
// images. Everything that writes or reads those files must use the same
// values, so they live here and nowhere else.
//
// Club coordinates are XORed as whole numbers before they are stored
// sign-magnitude in 26 and 27 bits; keeping every key below 2^20 keeps any
// latitude or longitude in range representable after scrambling.
inline constexpr uint32_t kCoordinateKeys[3] = {0x0005A3C1u, 0x000C6E29u, 0x0003B7D4u};

// Hole keys. DB16 images XOR a point's signed value with the whole key and
// store the result sign-magnitude in 15 bits: a key below 2^14 keeps every
// value of -16384..16383 in that range and its sign unchanged, so a point
// scrambles into the field whenever its plain value would have fitted (the
// one value per key that lands on -16384 is refused when the image is
// built). Catalogue and DB20 hole fields are stored sign-magnitude first and
// then XORed with the key's low bits, as many as the field is wide.
inline constexpr uint16_t kHoleKeys[3] = {0x1A3Cu, 0x031Eu, 0x16A5u};
static_assert(kHoleKeys[0] < (1u << 14) && kHoleKeys[1] < (1u << 14) && kHoleKeys[2] < (1u << 14),
              "DB16 points are XORed with the whole key before their 15-bit field");

// DB15 club records XOR both coordinates, as whole 32-bit words, with one of
// these, chosen by the record's own check sum (CBLAT + YYMM) modulo 3.
inline constexpr uint32_t kLegacyKeys[3] = {0x3C5A9E17u, 0x71D2084Bu, 0x0E6BF3A5u};

}  // namespace qlm::coursedb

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

// Hole fields are XORed with the low bits of one of these after they are
// stored sign-magnitude, so any 16-bit value works.
inline constexpr uint16_t kHoleKeys[3] = {0x5A3Cu, 0xC31Eu, 0x96A5u};

// DB15 club records XOR both coordinates, as whole 32-bit words, with one of
// these, chosen by the record's own check sum (CBLAT + YYMM) modulo 3.
inline constexpr uint32_t kLegacyKeys[3] = {0x3C5A9E17u, 0x71D2084Bu, 0x0E6BF3A5u};

}  // namespace qlm::coursedb

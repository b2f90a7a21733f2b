/*
 * Builds seeded clubs and holes for the course database tests and turns a catalogue into bytes a
 * test can load. MakeClub seeds a Mersenne Twister with seed XOR code and draws each hole through
 * RandomHole with the club's own flags, so equal arguments give equal clubs, while two codes under
 * one seed differ. Write hands back an empty buffer when the encoder fails. PositionOf scans
 * display positions one by one for a club code.
 */
#pragma once

// Small catalogues for the tests, written with the project's own encoder.

#include <random>
#include <string>
#include <vector>

#include "coursedb/CatalogueFile.h"
#include "coursedb/HoleRecord.h"

namespace qlm::coursedb::testing {

// Uniform over -limit..limit with both ends included; each limit passed in this header is at most
// 16000, so the narrowing to int16_t keeps the value.
inline int16_t RandomIn(std::mt19937& rng, int limit) {
  return static_cast<int16_t>(std::uniform_int_distribution<int>(-limit, limit)(rng));
}

// A hole that the flags can hold exactly: stored deltas within their widths,
// everything the flags leave out equal to what decoding derives.
inline HoleRecord RandomHole(std::mt19937& rng, uint8_t flags) {
  HoleRecord h;
  h.H = static_cast<uint8_t>(rng() % 32);
  h.K = static_cast<uint8_t>(rng() % 8);
  auto value = [&] { return static_cast<uint8_t>(rng() % 32); };
  HolePoint* p = h.point;
  // Only point 0 is absolute: point 2 is a delta from point 0, point 3 from point 2, and each
  // later tee from the one before, with B allowed twice the A range plus one (255 gives 511, 1023
  // gives 2047).
  p[0] = {RandomIn(rng, 8000), RandomIn(rng, 16000)};
  p[2] = {static_cast<int16_t>(p[0].A + RandomIn(rng, 2047)),
          static_cast<int16_t>(p[0].B + RandomIn(rng, 4095))};
  const int second = (flags & kWideSecondTee) ? 1023 : 255;
  p[3] = {static_cast<int16_t>(p[2].A + RandomIn(rng, second)),
          static_cast<int16_t>(p[2].B + RandomIn(rng, 2 * second + 1))};
  const int n = TeeChainEnd(flags);
  const int tee = (flags & kWideTeeDeltas) ? 1023 : 255;
  for (int i = 4; i < n; ++i) {
    // Every third tee repeats the one before, as short courses do.
    p[i] = (rng() % 3 == 0)
               ? p[i - 1]
               : HolePoint{static_cast<int16_t>(p[i - 1].A + RandomIn(rng, tee)),
                           static_cast<int16_t>(p[i - 1].B + RandomIn(rng, 2 * tee + 1))};
  }
  // Points past the chain end copy the last stored one: with n of 6, points 6 and 7 both equal
  // point 5.
  for (int i = n; i < 8; ++i) p[i] = p[n - 1];
  // Point 1 copies point 0 unless the flags carry kRightGreen, which gives it its own delta of up
  // to ±1023 in A and ±2047 in B.
  p[1] = p[0];
  if (flags & kRightGreen) {
    p[1] = {static_cast<int16_t>(p[0].A + RandomIn(rng, 1023)),
            static_cast<int16_t>(p[0].B + RandomIn(rng, 2047))};
  }
  if (flags & kGreenOffsets) {
    h.leftFront = {RandomIn(rng, 127), RandomIn(rng, 255)};
    h.leftBack = {RandomIn(rng, 127), RandomIn(rng, 255)};
    if (flags & kRightGreen) {
      h.rightFront = {RandomIn(rng, 127), RandomIn(rng, 255)};
      h.rightBack = {RandomIn(rng, 127), RandomIn(rng, 255)};
    }
  }
  if (flags & kPins) {
    for (auto& pin : h.pin) pin = {RandomIn(rng, 2047), RandomIn(rng, 4095)};
  }
  for (auto& v : h.value) v = value();
  // Unless the flags store both explicit values and a right green, value 1 is derived: 0 when
  // point 1 repeats point 0, otherwise value 0.
  if (!(flags & kExplicitValues) || !(flags & kRightGreen)) {
    h.value[1] = p[1] == p[0] ? 0 : h.value[0];
  }
  // Values 3..7 are stored only with kExplicitValues and below the chain end; the rest become 0
  // for a tee that repeats the one before and value 2 otherwise, so a repeated tee 4 without
  // kExplicitValues gets 0.
  for (int i = 3; i < 8; ++i) {
    const bool stored = (flags & kExplicitValues) && i < n;
    if (!stored) h.value[i] = p[i] == p[i - 1] ? 0 : h.value[2];
  }
  return h;
}

inline CatalogueClub MakeClub(uint32_t code, int32_t longitude, std::string nameText,
                              int holes = 18, uint8_t flags = 0x10, uint32_t seed = 1) {
  std::mt19937 rng(seed ^ code);
  CatalogueClub club;
  club.record.CCODE = code;
  club.record.flags = flags;
  club.record.YYMM = 2611;
  club.record.GCLAT = 13500000;
  club.record.GCLON = longitude;
  club.record.GCCOS = 280000;
  club.record.CBLAT = 900;
  club.record.CBLON = 1100;
  club.NS = 1;
  club.value = static_cast<uint16_t>(code & 0xFFFF);
  club.nameText = std::move(nameText);
  // The third course field is one past the last hole, so 18 holes give 1 and 19, which the search
  // tests read back as "Main(18H)".
  club.courses.push_back({0x0102, 1, static_cast<uint8_t>(holes + 1), "Main"});
  for (int i = 0; i < holes; ++i) club.holes.push_back(RandomHole(rng, flags));
  return club;
}

inline core::Bytes Write(const Catalogue& catalogue) {
  core::Bytes out;
  std::string error;
  // WriteCatalogue returns true on failure; its error text is dropped, and the caller gets an
  // empty buffer.
  if (WriteCatalogue(catalogue, out, error)) return {};
  return out;
}

// The display position of the club with `code`, or -1.
inline int32_t PositionOf(const CourseDatabase& db, uint32_t code) {
  for (int32_t p = 0; p < db.clubCount(); ++p) {
    if (db.EntryCode(db.ClubOfPosition(p)) == code) return p;
  }
  return -1;
}

}  // namespace qlm::coursedb::testing

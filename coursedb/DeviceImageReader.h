#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CourseTypes.h"
#include "coursedb/ClubRecord.h"

namespace qlm::coursedb {

// One club of a device image as read back.
struct DeviceImageClub {
  ClubRecord record;
  uint8_t NH = 0;    // the byte at GCPTR; 0 when GCPTR lies outside the hole data
  std::string name;  // DB25: the folded name; DB16/DB20: the entry's default name
};

// What a device image of any version holds.
struct DeviceImageInfo {
  int version = 0;  // 15, 16, 20 or 25
  uint8_t deviceByte = 0;
  uint8_t testCount = 0;  // header byte 7
  // CA, RA, EA, LR, NC, NL (sum of the NH bytes), NS (R-INFO header), NT
  // (test codes among the records).
  core::DatabaseSummary summary;
  std::vector<DeviceImageClub> clubs;
  std::vector<uint8_t> timeZones;   // DB25
  uint32_t languageInfoLength = 0;  // DB25: bytes after the end marks
};

// Reads a device image from untrusted bytes. True on failure, with `error`
// saying what is wrong; nothing outside `image` is read.
bool ReadDeviceImage(core::ByteSpan image, DeviceImageInfo& out, std::string& error);

// The image's club section, as a device answers it: the 16-bit count and the
// club records. Empty when the image is too short for it.
core::ByteSpan DeviceClubSection(core::ByteSpan image, const DeviceImageInfo& info);

// A club's hole block in the image (the NH byte and its records), or empty.
core::ByteSpan DeviceHoleBlock(core::ByteSpan image, const DeviceImageInfo& info,
                               const DeviceImageClub& club);

}  // namespace qlm::coursedb

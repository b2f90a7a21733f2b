#pragma once

#include <cstdint>
#include <string>

#include "core/Bytes.h"

// The few device files and blocks the links read, built field by field. The
// rest of each is filler: the devices do not look at it either.
namespace qlm::sim {

// "config.sys" of a mass-storage device: "QL" and the model at 0, the
// firmware version ("1.05") at 12, the identity at 24 (7xx) or 274 (6xx).
core::Bytes MakeConfigSys(int32_t model, const std::string& firmware, const std::string& identity,
                          size_t length);

// A device database image with `courses` empty course entries: the header
// ("NRQL", version digits, bytes 6 and 7, CA), the course index at CA, the
// region table, a name area of `nameBytes` and the tail mark "ND25".
core::Bytes MakeDatabaseImage(uint32_t courses, uint8_t byte6, uint8_t byte7,
                              uint32_t nameBytes = 16, const char* version = "25");

struct InfoBlockFields {
  int32_t model = 354;
  std::string firmware = "1.05";  // digit, separator, digit, digit
  std::string voice = "00000";    // five digits
  std::string database = "D2.5";  // database version at 25 and 27
  uint8_t memoryCode = 24;        // 22..25: 4, 8, 16, 32 MB
  uint8_t byte6 = 0;
  uint8_t byte7 = 0;
  uint32_t courseArea = 0;
  uint32_t courseCount = 0;
  std::string identity;  // up to 15 bytes at 100
};
// The 512-byte information block of a raw-disk device.
core::Bytes MakeInfoBlock(const InfoBlockFields& fields);

// A download header as the raw-disk devices take it ('$' at byte 256, as
// stored in a firmware file).
core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length);

}  // namespace qlm::sim

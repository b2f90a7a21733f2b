#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"

// The readable state of a simulated device, kept as "QLnnn.json" in the
// simulation folder: what the device reports and holds. The file is read at
// the start of a run and written at its end; editing it changes the device the
// next run sees. Bulk bytes (raw memory pages, a drive's other files) stay in
// side files beside it.
namespace qlm::sim {

struct SimulatedClub {
  uint32_t code = 0;
  bool older = false;  // stored in an older revision than the catalogue's
  bool operator==(const SimulatedClub&) const = default;
};

// One record of a device log, as the device stores it in a 64-byte slot: "B",
// the type digit, date and time as six digits each, the battery level, then
// latitude, longitude and ten values as 32-bit big-endian numbers.
struct SimulatedLogRecord {
  int32_t type = 1;     // 0..9
  int32_t date = 0;     // YYMMDD
  int32_t time = 0;     // HHMMSS
  int32_t battery = 0;  // 0..255
  int32_t latitude = 0, longitude = 0;
  std::array<int32_t, 10> values{};
  bool operator==(const SimulatedLogRecord&) const = default;
};

struct SimulatedState {
  int32_t model = 0;
  int32_t firmware = 105;    // version x 100
  int32_t voiceVersion = 0;  // 0: no voice data
  int32_t memoryMB = 0;      // 0: the family's own size
  std::optional<std::string> identity;
  std::vector<SimulatedClub> clubs;
  std::vector<SimulatedLogRecord> deviceLog;
  // The stored course data does not read as clubs (a write was cut off): the
  // device keeps the bytes it holds instead of data made from `clubs`.
  bool imageAsStored = false;
  // Nonzero in the file of a model the device no longer is: new firmware
  // made it this model, whose own file holds the state. Such a file holds
  // nothing else.
  int32_t changedTo = 0;
  bool operator==(const SimulatedState&) const = default;
};

inline constexpr size_t kLogSlot = 64;
// Bounds a state file must keep: the device's index and its log area.
inline constexpr size_t kMaxStateClubs = 65535;
inline constexpr size_t kMaxLogRecords = 1023;
inline constexpr size_t kMaxStateFileBytes = 4u << 20;

// "QL354.json" in `dir`.
std::string StateFilePath(const std::string& dir, int32_t model);

// Parses a state file. False with `error` set when the text is not a state
// file of `model`; `out` then holds whatever was read before the fault and
// the caller starts from a default device.
bool ParseSimulatedState(const std::string& text, int32_t model, SimulatedState& out,
                         std::string& error);
std::string FormatSimulatedState(const SimulatedState& state);

// Reads `path`: kMissing when there is none, kBroken (with `error`) when it
// cannot be used.
enum class StateLoad { kLoaded, kMissing, kBroken };
StateLoad LoadSimulatedState(const std::string& path, int32_t model, SimulatedState& out,
                             std::string& error);
// Written beside, pushed to the disk and moved over the old file, so a run
// that dies never leaves half a file. False when it could not be written
// (the old file then stays as it was).
bool SaveSimulatedState(const std::string& path, const SimulatedState& state);

// The 64-byte slot of a log record.
std::array<uint8_t, kLogSlot> EncodeLogRecord(const SimulatedLogRecord& record);
// The records of a log area (slots from offset 0): slots beginning "ID", "RD"
// or two zero bytes are skipped, the first other slot not beginning "B" ends
// the log.
std::vector<SimulatedLogRecord> DecodeLogArea(core::ByteSpan area);

}  // namespace qlm::sim

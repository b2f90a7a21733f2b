#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/Bytes.h"
#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "core/ModelRegistry.h"
#include "web/Downloads.h"
#include "web/WebAccess.h"

namespace qlm::coursedb {

using core::LookupLatestFirmware;

inline constexpr size_t kNameRecordSize = 168;
inline constexpr size_t kNameUnits = 80;
inline constexpr size_t kVoiceNameUnits = 24;
inline constexpr int kVoiceNames = 32;
inline constexpr int kBuiltInVoiceNames = 17;
inline constexpr int kLinkTexts = 16;
inline constexpr size_t kLinkSlot = 80;
// The decoded file is never near this; a length above it is refused as an
// allocation failure.
inline constexpr uint32_t kMaxDecodedServerInformation = 64u << 20;

// The server information file, decoded and parsed. The tables stay inside
// the decoded buffer and are reached by offset, every access checked.
struct ServerInformation {
  uint8_t serverChoice = 1;  // what the last fetch was for
  uint8_t regionCode = 1;
  core::Bytes buffer;  // the decoded file
  int32_t version = 0;
  uint32_t N1 = 0, NA = 0, I2 = 0, ND = 0;
  uint32_t M = 0, K = 0;  // registry entries and voice-data names in the file
  uint64_t nameRecords = 0, groupTable = 0, indexTable = 0;
  std::optional<uint64_t> timeZones;  // offset of NA bytes, one per index position
  core::ModelRegistry registry;
  std::array<std::u16string, kVoiceNames> voiceNames;
  std::array<std::string, kLinkTexts> linkTexts;  // [0] is link text 1
  std::array<std::u16string, kLinkTexts> linkTextsWide;

  // Everything back to the state before the first fetch (the server choice
  // and language stay).
  void Clear();

  // Name record r (r < ND).
  int32_t RecordCode(uint32_t r) const;
  int32_t RecordLanguage(uint32_t r) const;
  std::u16string RecordName(uint32_t r) const;
  // Index table position p (p < NA): a name record number.
  uint32_t IndexEntry(uint32_t p) const;
  // Group entry i (i < N1): country code and region group.
  int32_t GroupCountry(uint32_t i) const;
  int32_t GroupRegion(uint32_t i) const;
  // The time-zone byte of index position p; 255 without time zones.
  uint8_t TimeZoneAt(uint32_t p) const;
};

enum ServerInformationResult : int {
  kServerInfoOk = 0,
  kServerInfoNeedsUpdate = 1,  // the manager is outdated; everything was still read
  kServerInfoMalformed = 2,
  kServerInfoNotFetched = 3,
};

// Fetches, decodes, parses and sorts the file of `regionCode`. `voiceNames`
// are the interface language's names of the 17 built-in voice languages; a
// successful load clears `reconnectRequired`.
int LoadServerInformation(web::WebAccess& web, core::MessageBoxes& boxes, ServerInformation& info,
                          uint8_t serverChoice, uint8_t regionCode,
                          std::span<const std::u16string> voiceNames,
                          std::atomic<bool>& reconnectRequired);

// The decoded file of the server choice and language, or nothing.
// `fetched`, when given, receives the file as it came (to be kept once it
// has parsed).
std::optional<core::Bytes> GetQLMIFromWeb(web::WebAccess& web, uint8_t serverChoice,
                                          uint8_t regionCode, web::ServerFile* fetched = nullptr);
// The stored form (4-byte decoded length, zero-run data) to the decoded file.
std::optional<core::Bytes> DecodeServerInformationFile(core::Log& log, core::ByteSpan stored);

// Parses info.buffer; 0, 1 or 2. A rejection is shown in a warning box and
// leaves `info` empty.
int ParseServerInformation(core::Log& log, core::MessageBoxes& boxes, ServerInformation& info);

// Orders the country positions and the region positions of the index table
// by name; every position's time-zone byte moves with its record.
void SortRegionIndex(ServerInformation& info);

// The time-zone byte of a region code; 255 when unknown.
uint8_t TimeZoneOfRegion(core::Log& log, const ServerInformation& info, int32_t regionCode);

}  // namespace qlm::coursedb

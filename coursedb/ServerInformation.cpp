/*
 * Fetches the server information file, expands it from its stored form, checks its layout and
 * reads it. The parse walks the buffer in one fixed order: the header counts, then name records,
 * the group table and the index table (kept in place and reached by offset), then the QLFW
 * firmware registry, the QLVD voice names and lists, the URL7 link texts and an optional TZ block.
 * The accessors return 0, or 255 for time zones, outside the counts. LoadServerInformation runs
 * fetch, parse, keep-or-refuse, voice-name overlay and index sort in that order.
 */
#include "coursedb/ServerInformation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/Text.h"
#include "coursedb/ServerInformationTables.h"
#include "web/Downloads.h"

namespace qlm::coursedb {
namespace {

using core::ByteSpan;
using core::Printable;

// Offsets of the decoded file's fixed header.
constexpr uint64_t kVersionAt = 2;
// The four counts here are read in the order ND, N1, I2, NA.
constexpr uint64_t kCountsAt = 32;
// The name records start here, followed by the group table and then the index table.
constexpr uint64_t kTablesAt = 48;
// Valid range of the firmware registry count M, checked in the QLFW section.
constexpr uint32_t kMinModels = 5;
constexpr uint32_t kMaxModels = core::ModelRegistry::kEntries;
// Equal to the size of voiceNames, so the fill loop over K names stays inside the array.
constexpr uint32_t kMaxVoiceData = kVoiceNames;

uint32_t U32(ByteSpan b, uint64_t off) {
  uint32_t v = 0;
  core::ReadU32LE(b, off, v);
  return v;
}

// 16-bit little-endian units from `off`, up to a NUL or `units`.
std::u16string WideText(ByteSpan b, uint64_t off, size_t units) {
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = 0;
    // A failed read past the buffer's end stops the text like a NUL, so a name at the end is cut
    // short rather than read beyond.
    if (!core::ReadU16LE(b, off + 2 * i, unit) || unit == 0) break;
    text += static_cast<char16_t>(unit);
  }
  return text;
}

// Used only in error messages; a byte outside the buffer is shown as Printable(0), since v stays
// 0.
char Shown(ByteSpan b, uint64_t off) {
  uint32_t v = 0;
  core::ReadU8(b, off, v);
  return Printable(static_cast<uint8_t>(v));
}

// False when the four bytes are not all inside the buffer, so a truncated file is reported as a
// header error.
bool TagAt(ByteSpan b, uint64_t off, const char* tag) {
  return core::InBounds(b, off, 4) && std::memcmp(b.data() + off, tag, 4) == 0;
}

// Every rejection goes through here, so a malformed file never leaves part of its tables in
// `info`.
int Reject(core::MessageBoxes& boxes, ServerInformation& info, const std::string& text) {
  boxes.ShowWarning(text);
  info.Clear();
  return kServerInfoMalformed;
}

}  // namespace

void ServerInformation::Clear() {
  buffer.clear();
  // Releases the memory as well as the contents.
  buffer.shrink_to_fit();
  version = 0;
  N1 = NA = I2 = ND = 0;
  M = K = 0;
  nameRecords = groupTable = indexTable = 0;
  timeZones.reset();
  registry = core::ModelRegistry{};
  for (auto& n : voiceNames) n.clear();
  for (auto& t : linkTexts) t.clear();
  for (auto& t : linkTextsWide) t.clear();
}

// A record is 168 bytes: the code at 0, the language at 4, and a name of up to 80 UTF-16 units at
// 8 (8 + 160 = 168).
int32_t ServerInformation::RecordCode(uint32_t r) const {
  if (r >= ND) return 0;
  return static_cast<int32_t>(U32(buffer, nameRecords + uint64_t{r} * kNameRecordSize));
}

int32_t ServerInformation::RecordLanguage(uint32_t r) const {
  if (r >= ND) return 0;
  return static_cast<int32_t>(U32(buffer, nameRecords + uint64_t{r} * kNameRecordSize + 4));
}

std::u16string ServerInformation::RecordName(uint32_t r) const {
  if (r >= ND) return {};
  return WideText(buffer, nameRecords + uint64_t{r} * kNameRecordSize + 8, kNameUnits);
}

uint32_t ServerInformation::IndexEntry(uint32_t p) const {
  return p < NA ? U32(buffer, indexTable + uint64_t{p} * 4) : 0;
}

// A group entry is 8 bytes: the country code, then the region group.
int32_t ServerInformation::GroupCountry(uint32_t i) const {
  return i < N1 ? static_cast<int32_t>(U32(buffer, groupTable + uint64_t{i} * 8)) : 0;
}

int32_t ServerInformation::GroupRegion(uint32_t i) const {
  return i < N1 ? static_cast<int32_t>(U32(buffer, groupTable + uint64_t{i} * 8 + 4)) : 0;
}

uint8_t ServerInformation::TimeZoneAt(uint32_t p) const {
  // The time-zone byte is also checked against the buffer's end, since the TZ block is located by
  // a search.
  if (!timeZones || p >= NA || !core::InBounds(buffer, *timeZones + p, 1)) return 255;
  return buffer[*timeZones + p];
}

std::optional<core::Bytes> DecodeServerInformationFile(core::Log& log, ByteSpan stored) {
  uint32_t decoded = 0;
  // A successful read means at least 4 bytes are present, so stored.size() - 4 below cannot wrap.
  if (!core::ReadU32LE(stored, 0, decoded)) {
    log.LogLine("*** GetQLMIFromWeb(): ERR_UNCOMPRESS (%d)\r\n", 1);
    return std::nullopt;
  }
  // The length comes from the server: a broken or hostile file must not
  // make us reserve gigabytes.
  if (decoded > kMaxDecodedServerInformation) {
    log.LogLine("*** GetQLMIFromWeb(): ERR_MEMORY (UNCOMPRESS) [%ld bytes]\r\n",
                static_cast<long>(decoded));
    return std::nullopt;
  }
  core::Bytes out;
  try {
    // The zero-filled output is sized before expanding; a failed allocation is logged like an
    // over-long length.
    out.assign(decoded, 0);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** GetQLMIFromWeb(): ERR_MEMORY (UNCOMPRESS) [%ld bytes]\r\n",
                static_cast<long>(decoded));
    return std::nullopt;
  }
  size_t written = 0;
  // A true return from ExpandZeroRuns is a failure.
  if (core::ExpandZeroRuns(stored.data() + 4, stored.size() - 4, out.data(), out.size(), written)) {
    log.LogLine("*** GetQLMIFromWeb(): ERR_UNCOMPRESS (%d)\r\n", 1);
    return std::nullopt;
  }
  return out;
}

std::optional<core::Bytes> GetQLMIFromWeb(web::WebAccess& web, uint8_t serverChoice,
                                          uint8_t regionCode, web::ServerFile* fetched) {
  core::Log& log = web.ctx.log;
  const std::string url =
      web::MakeServerUrl(web.bases, serverChoice, web::kServerInformation, regionCode);
  web::ServerFile file;
  // Each fetch failure is logged under its own tag, and the memory failure also logs the length
  // the server announced.
  switch (web::FetchServerFile(web, url, {web::kClassServerInformation, 0}, nullptr, file)) {
    case web::kFetchOk:
      break;
    case web::kFetchNoMemory:
      log.LogLine("*** GetQLMIFromWeb(): ERR_MEMORY [%ld bytes]\r\n",
                  static_cast<long>(file.length));
      return std::nullopt;
    case web::kFetchIncomplete:
      log.LogLine("*** GetQLMIFromWeb(): ERR_DOWNLOAD [%s]\r\n", url.c_str());
      return std::nullopt;
    default:
      log.LogLine("*** GetQLMIFromWeb(): ERR_ACCESS [%s] (%ld bytes)\r\n", url.c_str(),
                  static_cast<long>(file.length));
      return std::nullopt;
  }
  // A file that does not decode is refused at once. One that decodes is handed back so the caller
  // can keep it or refuse it once it has parsed.
  std::optional<core::Bytes> decoded = DecodeServerInformationFile(log, file.bytes);
  if (!decoded) {
    web::RefuseServerFile(web, file);
  } else if (fetched != nullptr) {
    *fetched = std::move(file);
  }
  return decoded;
}

int ParseServerInformation(core::Log& log, core::MessageBoxes& boxes, ServerInformation& info) {
  const ByteSpan b = info.buffer;
  const auto L = static_cast<long>(b.size());
  // More than the 48 header bytes must be present, which also makes the reads of b[0] and b[1]
  // valid.
  if (b.size() <= kTablesAt) return Reject(boxes, info, core::Format("*** ERR_SIZE [%ld]", L));
  if (b[0] != 'Q' || b[1] != 'L') {
    return Reject(boxes, info,
                  core::Format("*** ERR_HEADER [%c%c]", Printable(b[0]), Printable(b[1])));
  }
  const uint32_t ND = U32(b, kCountsAt), N1 = U32(b, kCountsAt + 4), I2 = U32(b, kCountsAt + 8),
                 NA = U32(b, kCountsAt + 12);
  if (N1 > NA || I2 > ND) {
    return Reject(
        boxes, info,
        core::Format("*** ERR_DATA [N1=%ld,NA=%ld,I2=%ld,ND=%ld]", static_cast<long>(N1),
                     static_cast<long>(NA), static_cast<long>(I2), static_cast<long>(ND)));
  }
  // S is the size of the three tables. Example: NA = 100, ND = 50, N1 = 10 gives S = 400 + 8400 +
  // 80 = 8880. The extra 56 bytes are the 48 header bytes plus the QLFW tag and M, so those eight
  // bytes are known to be in bounds.
  const uint64_t S = 4 * uint64_t{NA} + kNameRecordSize * uint64_t{ND} + 8 * uint64_t{N1};
  if (b.size() <= S + 56) {
    return Reject(boxes, info, core::Format("*** ERR_SIZE [%ld,%ld]", L, static_cast<long>(S)));
  }
  info.version = static_cast<int32_t>(U32(b, kVersionAt));
  info.ND = ND, info.N1 = N1, info.I2 = I2, info.NA = NA;
  info.nameRecords = kTablesAt;
  info.groupTable = kTablesAt + kNameRecordSize * uint64_t{ND};
  info.indexTable = info.groupTable + 8 * uint64_t{N1};

  // Every index entry is checked against ND, so a record read through an index position is always
  // a real one.
  for (uint32_t i = 0; i < NA; ++i) {
    const uint32_t entry = info.IndexEntry(i);
    if (entry >= ND) {
      return Reject(boxes, info,
                    core::Format("*** ERR_INDEX [%ld,%ld,%ld]\r\n", static_cast<long>(i),
                                 static_cast<long>(entry), static_cast<long>(ND)));
    }
  }

  // Past the tables every step checks that its bytes are there: a file that
  // ends early is refused, never read beyond.
  auto endsEarly = [&](uint64_t need) {
    return Reject(boxes, info, core::Format("*** ERR_SIZE [%ld,%ld]", L, static_cast<long>(need)));
  };
  const uint64_t F = info.indexTable + 4 * uint64_t{NA};
  if (!TagAt(b, F, "QLFW")) {
    return Reject(
        boxes, info,
        core::Format("*** ERR_HEADER (QLFW) [%c%c%c%c] @ [%ld]", Shown(b, F), Shown(b, F + 1),
                     Shown(b, F + 2), Shown(b, F + 3), static_cast<long>(F)));
  }
  const uint32_t M = U32(b, F + 4);
  if (M < kMinModels || M > kMaxModels) {
    return Reject(boxes, info,
                  core::Format("*** ERR_DATA (#FW) [%ld > %ld]", static_cast<long>(M),
                               static_cast<long>(kMaxModels)));
  }
  // M entries of 8 bytes: the model, then its latest firmware. M is at most kEntries, so
  // entries[i] stays in range.
  uint64_t p = F + 8;
  if (!core::InBounds(b, p, 8 * uint64_t{M})) return endsEarly(p + 8 * uint64_t{M});
  info.registry = core::ModelRegistry{};
  info.M = M;
  for (uint32_t i = 0; i < M; ++i, p += 8) {
    info.registry.entries[i].model = static_cast<int32_t>(U32(b, p));
    info.registry.entries[i].latestFirmware = static_cast<int32_t>(U32(b, p + 4));
  }

  if (!TagAt(b, p, "QLVD")) {
    return Reject(
        boxes, info,
        core::Format("*** ERR_HEADER (QLVD) [%c%c%c%c] @ [%ld]", Shown(b, p), Shown(b, p + 1),
                     Shown(b, p + 2), Shown(b, p + 3), static_cast<long>(p)));
  }
  // K names of 24 UTF-16 units (48 bytes) each follow the count.
  uint32_t K = 0;
  if (!core::ReadU32LE(b, p + 4, K)) return endsEarly(p + 8);
  if (K > kMaxVoiceData) {
    return Reject(boxes, info,
                  core::Format("*** ERR_DATA (#VD) [%ld > %ld]", static_cast<long>(K),
                               static_cast<long>(kMaxVoiceData)));
  }
  p += 8;
  info.K = K;
  // The voice lists and names are cleared before filling, so names beyond K are empty.
  info.registry.ClearVoiceLists();
  for (auto& n : info.voiceNames) n.clear();
  if (!core::InBounds(b, p, 2 * kVoiceNameUnits * uint64_t{K})) {
    return endsEarly(p + 2 * kVoiceNameUnits * uint64_t{K});
  }
  for (uint32_t k = 0; k < K; ++k, p += 2 * kVoiceNameUnits) {
    info.voiceNames[k] = WideText(b, p, kVoiceNameUnits);
  }

  // One byte repeats the model count and must equal M.
  uint32_t models = 0;
  if (!core::ReadU8(b, p, models)) return endsEarly(p + 1);
  if (models != M) {
    return Reject(boxes, info,
                  core::Format("*** ERR_DATA (#MODEL) [%ld,%ld]", static_cast<long>(models),
                               static_cast<long>(M)));
  }
  p += 1;
  if (M > kMinModels) {
    // Lists exist only for rows from kMinModels to M - 1, K bytes each. Example: M = 7, K = 20
    // gives 2 rows, 40 bytes. Rows below kMinModels keep what ClearVoiceLists left.
    const uint64_t lists = uint64_t{K} * (M - kMinModels);
    if (!core::InBounds(b, p, lists)) return endsEarly(p + lists);
    for (uint32_t row = kMinModels; row < M; ++row, p += K) {
      std::copy_n(b.data() + p, K, info.registry.voiceLists[row].begin());
    }
  }

  uint32_t tag = 0;
  // Read only to prove the four tag bytes are inside the buffer before they are compared one by
  // one; the fourth must be the number 7.
  if (!core::ReadU32LE(b, p, tag)) return endsEarly(p + 4);
  if (b[p] != 'U' || b[p + 1] != 'R' || b[p + 2] != 'L' || b[p + 3] != 7) {
    return Reject(
        boxes, info,
        core::Format("*** ERR_HEADER (URL7) [%c%c%c(%d)] @ [%ld]", Shown(b, p), Shown(b, p + 1),
                     Shown(b, p + 2), static_cast<int>(b[p + 3]), static_cast<long>(p)));
  }
  p += 4;
  // Up to 16 texts in 80-byte slots, each ending at NUL or after 79 bytes. The last slot may be
  // cut short by the buffer's end, and texts with no bytes left are not assigned. The wide form
  // widens each byte to one unit.
  for (int t = 0; t < kLinkTexts && p < b.size(); ++t) {
    const uint64_t slot = std::min<uint64_t>(kLinkSlot, b.size() - p);
    std::string text;
    for (uint64_t i = 0; i < slot && i < kLinkSlot - 1 && b[p + i] != 0; ++i) {
      text += static_cast<char>(b[p + i]);
    }
    info.linkTexts[t] = text;
    info.linkTextsWide[t].clear();
    for (char c : text) info.linkTextsWide[t] += static_cast<char16_t>(static_cast<uint8_t>(c));
    p += slot;
  }

  info.timeZones.reset();
  // A byte-by-byte search from here. The first "TZ" followed by at least NA bytes wins.
  for (uint64_t q = p; q + 2 + NA <= b.size(); ++q) {
    if (b[q] == 'T' && b[q + 1] == 'Z') {
      info.timeZones = q + 2;
      break;
    }
  }
  // Missing time zones are only reported, not rejected; TimeZoneAt then returns 255.
  if (!info.timeZones) boxes.ShowMessage("No TZ Information!", 0);

  // An old version still returns with everything read. LoadServerInformation then neither keeps
  // the file nor sorts.
  if (info.version < 7) {
    log.LogLine(">>> NEED UPDATE!\r\n");
    return kServerInfoNeedsUpdate;
  }
  return kServerInfoOk;
}

void SortRegionIndex(ServerInformation& info) {
  // Without the tables inside the buffer the index is left unsorted.
  if (info.NA == 0 || !core::InBounds(info.buffer, info.indexTable, uint64_t{info.NA} * 4)) return;
  if (info.timeZones && !core::InBounds(info.buffer, *info.timeZones, info.NA)) return;
  // Each name once per record, however many positions name it: a large
  // index table of few records costs little.
  std::vector<std::u16string> names(info.ND);
  for (uint32_t r = 0; r < info.ND; ++r) names[r] = info.RecordName(r);
  struct Position {
    uint32_t record;
    uint8_t timeZone;
  };
  auto sortRange = [&info, &names](uint32_t from, uint32_t to) {
    std::vector<Position> positions;
    positions.reserve(to - from);
    for (uint32_t p = from; p < to; ++p)
      positions.push_back({info.IndexEntry(p), info.TimeZoneAt(p)});
    // Stable: positions whose names compare equal keep their order.
    std::stable_sort(positions.begin(), positions.end(),
                     [&names](const Position& a, const Position& b) {
                       // The parser has checked every entry; an unchecked
                       // table still never reads past the names.
                       const std::u16string_view none;
                       const auto nameA = a.record < names.size() ? names[a.record] : none;
                       const auto nameB = b.record < names.size() ? names[b.record] : none;
                       return core::CompareNameWide(nameA, nameB) < 0;
                     });
    for (uint32_t p = from; p < to; ++p) {
      const Position& moved = positions[p - from];
      // The record and its time-zone byte are written back at the same position, so they stay
      // paired.
      core::PutU32LE(info.buffer.data() + info.indexTable + uint64_t{p} * 4, moved.record);
      if (info.timeZones) info.buffer[*info.timeZones + p] = moved.timeZone;
    }
  };
  // Both ranges are sorted separately, so no position crosses from below N1 to above it.
  sortRange(0, info.N1);
  sortRange(info.N1, info.NA);
}

uint8_t TimeZoneOfRegion(core::Log& log, const ServerInformation& info, int32_t regionCode) {
  // Delegates the lookup to a ServerInformationTables view of `info`.
  return ServerInformationTables(info).TimeZoneOfRegion(log, static_cast<uint32_t>(regionCode));
}

int LoadServerInformation(web::WebAccess& web, core::MessageBoxes& boxes, ServerInformation& info,
                          uint8_t serverChoice, uint8_t regionCode,
                          std::span<const std::u16string> voiceNames,
                          std::atomic<bool>& reconnectRequired) {
  // Clearing first means a failed load leaves nothing of the previous file.
  info.Clear();
  info.serverChoice = serverChoice;
  info.regionCode = regionCode;
  web::ServerFile fetched;
  auto decoded = GetQLMIFromWeb(web, serverChoice, regionCode, &fetched);
  if (!decoded) return kServerInfoNotFetched;
  info.buffer = std::move(*decoded);
  const int result = ParseServerInformation(web.ctx.log, boxes, info);
  // Only a malformed file is refused. A file that needs an update is neither refused nor kept.
  if (result == kServerInfoMalformed) web::RefuseServerFile(web, fetched);
  if (result != kServerInfoOk) return result;
  web::KeepServerFile(web, fetched, fetched.bytes);
  // Runs after the parse because the parse cleared the names. The first 17 names from the file are
  // replaced by the interface language's own.
  for (size_t i = 0; i < voiceNames.size() && i < kBuiltInVoiceNames; ++i) {
    info.voiceNames[i] = voiceNames[i];
  }
  SortRegionIndex(info);
  reconnectRequired = false;
  return kServerInfoOk;
}

}  // namespace qlm::coursedb

/*
 * Loads, checks and saves the readable JSON state of a simulated device, and converts device-log
 * records to and from the device's 64-byte slots. Parsing runs in layers. A size cap and a
 * bracket-depth scan run before the JSON parser sees the text. The top-level keys are then checked
 * one by one, and ParseClubs and ParseLog handle the two lists, with Number checking every
 * integer. Formatting writes the same keys, so what FormatSimulatedState produces parses back to
 * an equal state. Load and Save add the file handling around that pair.
 */
#include "sim/SimulatedState.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/DeviceVersions.h"
#include "sim/DurableFiles.h"

namespace qlm::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A state file is a shallow object; anything nested deeper is refused before
// the parser builds it, so a hostile file cannot make it recurse far.
constexpr int kMaxDepth = 6;

// Counts open brackets outside string literals and stops as soon as the count passes kMaxDepth.
// For example, {"a":[{"b":1}]} peaks at 3. Brackets inside strings are ignored, and a backslash
// keeps an escaped quote from ending the string.
bool TooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// A whole number in [low, high] under `key`, when the key is there.
bool Number(const json& object, const char* key, int64_t low, int64_t high, int32_t& out,
            std::string& error) {
  const auto it = object.find(key);
  // A missing key is accepted and `out` keeps its value, so every optional field falls back to the
  // default set before the call.
  if (it == object.end()) return true;
  if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high) {
    error = std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  // The cast is exact because callers pass bounds inside the int32 range.
  out = static_cast<int32_t>(it->get<int64_t>());
  return true;
}

bool ParseClubs(const json& list, SimulatedState& out, std::string& error) {
  if (!list.is_array() || list.size() > kMaxStateClubs) {
    error = "\"clubs\" must be a list of at most " + std::to_string(kMaxStateClubs) + " clubs";
    return false;
  }
  for (const json& item : list) {
    SimulatedClub club;
    int32_t code = 0;
    // Number accepts a missing key, so the contains check is what makes "code" required. A code of
    // 0 is rejected because the low bound is 1.
    if (!item.is_object() || !item.contains("code") ||
        !Number(item, "code", 1, INT32_MAX, code, error)) {
      // Number sets `error` only for a bad value. A non-object item or a missing code leaves it
      // empty, so this message covers those cases.
      if (error.empty()) error = "each club needs a \"code\"";
      return false;
    }
    club.code = static_cast<uint32_t>(code);
    const auto revision = item.find("revision");
    if (revision != item.end()) {
      // Any other text, or a value that is not a string, is refused rather than treated as
      // "current".
      if (!revision->is_string() || (*revision != "current" && *revision != "older")) {
        error = "a club's \"revision\" is \"current\" or \"older\"";
        return false;
      }
      club.older = *revision == "older";
    }
    out.clubs.push_back(club);
  }
  return true;
}

bool ParseLog(const json& list, SimulatedState& out, std::string& error) {
  if (!list.is_array() || list.size() > kMaxLogRecords) {
    error =
        "\"deviceLog\" must be a list of at most " + std::to_string(kMaxLogRecords) + " records";
    return false;
  }
  for (const json& item : list) {
    SimulatedLogRecord r;
    // The is_object check comes first so that Number never looks up keys in a non-object item. The
    // date and time bounds keep each one to the six digits its slot holds.
    if (!item.is_object() || !Number(item, "type", 0, 9, r.type, error) ||
        !Number(item, "date", 0, 999999, r.date, error) ||
        !Number(item, "time", 0, 999999, r.time, error) ||
        !Number(item, "battery", 0, 255, r.battery, error) ||
        !Number(item, "latitude", INT32_MIN, INT32_MAX, r.latitude, error) ||
        !Number(item, "longitude", INT32_MIN, INT32_MAX, r.longitude, error)) {
      if (error.empty()) error = "each device-log record is an object";
      return false;
    }
    const auto values = item.find("values");
    if (values != item.end()) {
      // Up to ten numbers are allowed. A shorter list leaves the remaining values at zero.
      if (!values->is_array() || values->size() > r.values.size()) {
        error = "a record's \"values\" holds at most 10 numbers";
        return false;
      }
      for (size_t i = 0; i < values->size(); ++i) {
        const json& v = (*values)[i];
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN ||
            v.get<int64_t>() > INT32_MAX) {
          error = "a record's \"values\" are whole 32-bit numbers";
          return false;
        }
        r.values[i] = static_cast<int32_t>(v.get<int64_t>());
      }
    }
    out.deviceLog.push_back(r);
  }
  return true;
}

// Writes `count` decimal digits right to left, padding with leading zeros. For example, 51230 with
// a count of 6 gives "051230". Only the low `count` digits are kept.
void PutDigits(uint8_t* at, int32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

int32_t GetDigits(const uint8_t* at, int count) {
  int32_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value * 10 + (at[i] >= '0' && at[i] <= '9' ? at[i] - '0' : 0);
  return value;
}

}  // namespace

std::string StateFilePath(const std::string& dir, int32_t model) {
  char name[32];
  // %03d pads to three digits, so model 7 gives "QL007.json".
  std::snprintf(name, sizeof name, "QL%03d.json", static_cast<int>(model));
  return (fs::path(dir) / name).string();
}

bool ParseSimulatedState(const std::string& text, int32_t model, SimulatedState& out,
                         std::string& error) {
  // `out` is reset first so that fields missing from the file keep their defaults rather than
  // values left from an earlier call.
  out = SimulatedState{};
  out.model = model;
  error.clear();
  if (text.size() > kMaxStateFileBytes) {
    error = "the file is larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
    return false;
  }
  if (TooDeep(text)) {
    error = "the file nests deeper than a state file does";
    return false;
  }
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    error = "the file is not a JSON object";
    return false;
  }
  // Starting from `model` makes the "model" key optional. When it is present, it must name this
  // model.
  int32_t stated = model;
  if (!Number(root, "model", 1, 999, stated, error)) return false;
  if (stated != model) {
    error = "the file describes QL" + std::to_string(stated) + ", not this model";
    return false;
  }
  // A file that names "changedTo" holds nothing else. The early return skips every other key, even
  // if some are present.
  if (root.contains("changedTo")) {
    if (!Number(root, "changedTo", 1, 999, out.changedTo, error)) return false;
    // The state is cleared before returning the error, so a file pointing at itself never leaves a
    // redirect in `out`.
    if (out.changedTo == model) {
      out.changedTo = 0;
      error = "\"changedTo\" names the file's own model";
      return false;
    }
    return true;
  }
  if (const auto it = root.find("firmware"); it != root.end()) {
    // A value that is not a string becomes -1, so it fails the same check as text FirmwareFromText
    // refuses.
    const int32_t version = it->is_string() ? FirmwareFromText(it->get<std::string>()) : -1;
    if (version < 0) {
      error = "\"firmware\" is a text such as \"1.05\"";
      return false;
    }
    out.firmware = version;
  }
  if (!Number(root, "voiceVersion", 0, 99999, out.voiceVersion, error) ||
      !Number(root, "memoryMB", 0, 4096, out.memoryMB, error)) {
    return false;
  }
  // A null or missing identity leaves the optional empty. Only text of up to 15 characters sets
  // it.
  if (const auto it = root.find("identity"); it != root.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>().size() > 15) {
      error = "\"identity\" is a text of at most 15 characters, or null";
      return false;
    }
    out.identity = it->get<std::string>();
  }
  if (const auto it = root.find("imageAsStored"); it != root.end()) {
    if (!it->is_boolean()) {
      error = "\"imageAsStored\" is true or false";
      return false;
    }
    out.imageAsStored = it->get<bool>();
  }
  if (const auto it = root.find("clubs"); it != root.end() && !ParseClubs(*it, out, error)) {
    return false;
  }
  if (const auto it = root.find("deviceLog"); it != root.end() && !ParseLog(*it, out, error)) {
    return false;
  }
  return true;
}

std::string FormatSimulatedState(const SimulatedState& s) {
  json root = json::object();
  root["model"] = s.model;
  // A redirect file gets only "model" and "changedTo", which matches the early return in
  // ParseSimulatedState.
  if (s.changedTo != 0) {
    root["changedTo"] = s.changedTo;
    return root.dump(2) + "\n";
  }
  root["firmware"] = FirmwareText(s.firmware);
  root["voiceVersion"] = s.voiceVersion;
  root["memoryMB"] = s.memoryMB;
  // An empty identity is written as null, which the parser reads back as empty.
  root["identity"] = s.identity ? json(*s.identity) : json(nullptr);
  json clubs = json::array();
  for (const auto& c : s.clubs) {
    clubs.push_back({{"code", c.code}, {"revision", c.older ? "older" : "current"}});
  }
  root["clubs"] = std::move(clubs);
  // This key is written only when true. The parser's default for a missing key is false, so the
  // round trip is unchanged.
  if (s.imageAsStored) root["imageAsStored"] = true;
  json log = json::array();
  for (const auto& r : s.deviceLog) {
    log.push_back({{"type", r.type},
                   {"date", r.date},
                   {"time", r.time},
                   {"battery", r.battery},
                   {"latitude", r.latitude},
                   {"longitude", r.longitude},
                   {"values", r.values}});
  }
  root["deviceLog"] = std::move(log);
  return root.dump(2) + "\n";
}

StateLoad LoadSimulatedState(const std::string& path, int32_t model, SimulatedState& out,
                             std::string& error) {
  out = SimulatedState{};
  out.model = model;
  std::error_code ec;
  // The non-throwing overload returns false on an error as well, so a path that cannot be checked
  // also counts as missing.
  if (!fs::exists(path, ec)) return StateLoad::kMissing;
  const auto size = fs::file_size(path, ec);
  // The size is checked before anything is read, so an oversized file is never loaded into memory.
  if (ec || size > kMaxStateFileBytes) {
    error = ec ? "cannot read the file" : "the file is too large";
    return StateLoad::kBroken;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    error = "cannot read the file";
    return StateLoad::kBroken;
  }
  if (!ParseSimulatedState(text.str(), model, out, error)) {
    // On a parse failure, whatever was read is dropped and the caller gets the default device for
    // `model`.
    out = SimulatedState{};
    out.model = model;
    return StateLoad::kBroken;
  }
  return StateLoad::kLoaded;
}

bool SaveSimulatedState(const std::string& path, const SimulatedState& state) {
  std::error_code ec;
  // The folder is created first so that a save into a new simulation folder can succeed.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return false;
  const std::string text = FormatSimulatedState(state);
  return WriteFileAtomically(
      path, core::ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::array<uint8_t, kLogSlot> EncodeLogRecord(const SimulatedLogRecord& r) {
  // The slot is zero-initialised. The fields fill bytes 0..62: 1 + 1 + 6 + 6 + 1 + 4 + 4 + 40.
  // Byte 63 stays zero.
  std::array<uint8_t, kLogSlot> slot{};
  slot[0] = 'B';
  // Taking the value mod 10 keeps the type to one digit even when the record was not checked by
  // ParseLog.
  slot[1] = static_cast<uint8_t>('0' + r.type % 10);
  PutDigits(&slot[2], r.date, 6);
  PutDigits(&slot[8], r.time, 6);
  slot[14] = static_cast<uint8_t>(r.battery);
  // Casting to uint32 keeps the bit pattern, so a negative latitude is restored by the int32 cast
  // in DecodeLogArea.
  core::PutU32BE(&slot[15], static_cast<uint32_t>(r.latitude));
  core::PutU32BE(&slot[19], static_cast<uint32_t>(r.longitude));
  for (size_t i = 0; i < r.values.size(); ++i) {
    core::PutU32BE(&slot[23 + 4 * i], static_cast<uint32_t>(r.values[i]));
  }
  return slot;
}

std::vector<SimulatedLogRecord> DecodeLogArea(core::ByteSpan area) {
  std::vector<SimulatedLogRecord> records;
  // Only whole slots are read. A trailing piece shorter than 64 bytes is ignored.
  for (size_t at = 0; at + kLogSlot <= area.size(); at += kLogSlot) {
    const uint8_t* slot = &area[at];
    if ((slot[0] == 'I' && slot[1] == 'D') || (slot[0] == 'R' && slot[1] == 'D') ||
        (slot[0] == 0 && slot[1] == 0)) {
      continue;
    }
    if (slot[0] != 'B') break;
    SimulatedLogRecord r;
    r.type = slot[1] >= '0' && slot[1] <= '9' ? slot[1] - '0' : 0;
    r.date = GetDigits(&slot[2], 6);
    r.time = GetDigits(&slot[8], 6);
    r.battery = slot[14];
    uint32_t v = 0;
    // The slot lies fully inside the area, so every read from at + 15 up to at + 63 stays in
    // bounds.
    core::ReadU32BE(area, at + 15, v);
    r.latitude = static_cast<int32_t>(v);
    core::ReadU32BE(area, at + 19, v);
    r.longitude = static_cast<int32_t>(v);
    for (size_t i = 0; i < r.values.size(); ++i) {
      core::ReadU32BE(area, at + 23 + 4 * i, v);
      r.values[i] = static_cast<int32_t>(v);
    }
    records.push_back(r);
  }
  return records;
}

}  // namespace qlm::sim

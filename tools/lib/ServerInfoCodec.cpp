/*
 * Converts the server information and language information files between bytes and JSON. Encoding
 * works on a flat description, flattening an authored tree first. It writes the sections in a
 * fixed order: header and counts, name records, groups, index, model registry, voice names and
 * lists, link slots and, optionally, time zones. Each number passes through WholeValue and each
 * broken limit calls Fail, so every problem leaves as a std::runtime_error. Dumping runs the bytes
 * through the ServerInformation parser, with QuietBoxes gathering its messages for the error text.
 */
#include "tools/lib/ServerInfoCodec.h"

#include <map>
#include <stdexcept>

#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "core/Text.h"
#include "coursedb/LanguageInformation.h"
#include "coursedb/ServerInformation.h"

namespace qlm::tools {
namespace {

using nlohmann::json;

void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// A whole number under `key` that its field in the file can hold; anything
// else (a fraction, a negative count, a time zone of 300) is refused by its
// name rather than cut to the field's width.
int64_t WholeValue(const json& value, const std::string& key, int64_t low, int64_t high) {
  bool inRange = false;
  // Unsigned values are checked apart from signed ones, so a value above INT64_MAX is never
  // converted to int64. With `low` at 0 or below, any unsigned value meets the lower bound.
  // Fractions and non-numbers leave inRange false; for example, a time zone of 300 against a high
  // of 255 fails.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    inRange = v <= static_cast<uint64_t>(high) && (low <= 0 || v >= static_cast<uint64_t>(low));
  } else if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    inRange = v >= low && v <= high;
  }
  if (!inRange) {
    Fail("\"" + key + "\" must be a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + ": " + value.dump());
  }
  // After the check the value fits in int64_t, because `high` is an int64_t.
  return value.get<int64_t>();
}

int64_t Whole(const json& object, const char* key, int64_t low, int64_t high) {
  return WholeValue(object.at(key), key, low, high);
}

// The fallback is used only when the key is absent, and it is not range-checked. A key that is
// present but null is still refused.
int64_t Whole(const json& object, const char* key, int64_t low, int64_t high, int64_t fallback) {
  return object.contains(key) ? WholeValue(object.at(key), key, low, high) : fallback;
}

uint32_t U32(const json& object, const char* key) {
  return static_cast<uint32_t>(Whole(object, key, 0, UINT32_MAX));
}

uint32_t U32(const json& object, const char* key, uint32_t fallback) {
  return static_cast<uint32_t>(Whole(object, key, 0, UINT32_MAX, fallback));
}

// A time-zone byte; 255 says none.
uint8_t TimeZone(const json& entry) {
  return static_cast<uint8_t>(Whole(entry, "timeZone", 0, 255, 255));
}

void WideSlot(core::ByteWriter& w, const std::string& utf8, size_t units) {
  const std::u16string text = core::Utf8ToUtf16(utf8);
  // The text must have fewer UTF-16 units than the slot, so at least one zero unit follows it; a
  // surrogate pair counts as two units. The rest of the slot is padded with zeros.
  if (text.size() >= units) Fail("text too long for its slot: " + utf8);
  for (size_t i = 0; i < units; ++i) w.U16LE(i < text.size() ? text[i] : 0);
}

std::string Hex(core::ByteSpan b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Two lowercase digits per byte, high nibble first; for example 0xA5 becomes "a5".
  for (uint8_t v : b) s += digits[v >> 4], s += digits[v & 15];
  return s;
}

core::Bytes FromHex(const std::string& s, size_t expected) {
  // The length must be exact: an 11-byte record needs exactly 22 digits.
  if (s.size() != 2 * expected)
    Fail("a record of " + std::to_string(expected) + " bytes expected: " + s);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error(std::string("not a hex digit: ") + c);
  };
  core::Bytes out;
  for (size_t i = 0; i < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(s[i]) * 16 + nibble(s[i + 1])));
  }
  return out;
}

// Collects warning boxes instead of showing them.
class QuietBoxes final : public core::MessageBoxes {
 public:
  // Always answers OK, so the parser carries on as if each message had been acknowledged.
  int ShowMessage(const std::string& text, int) override {
    shown += text + "\n";
    return core::kResultOk;
  }
  void ShowWarning(const std::string& text) override { shown += text + "\n"; }
  std::string shown;
};

}  // namespace

json FlattenServerInformation(const json& authored, int language) {
  json flat;
  flat["version"] = authored.value("version", 7);
  json names = json::array(), groups = json::array(), countries = json::array(),
       regions = json::array();
  std::map<int64_t, int> recordOf;  // code -> first record of the code
  // Appends one name record per language text and returns the record for `language`, or the node's
  // first record when it has fewer texts. For example, with 4 records already present, a node with
  // 2 texts adds records 4 and 5, and for language 3 it returns 4.
  auto addNames = [&](const json& node) {
    const int64_t code = Whole(node, "code", 0, UINT32_MAX);
    const json& texts = node.at("names");
    if (!texts.is_array() || texts.empty()) Fail("names of " + std::to_string(code));
    recordOf[code] = static_cast<int>(names.size());
    for (size_t l = 0; l < texts.size(); ++l) {
      names.push_back({{"code", code}, {"language", l}, {"name", texts[l]}});
    }
    const int pick = language < static_cast<int>(texts.size()) ? language : 0;
    return recordOf[code] + pick;
  };
  for (const json& country : authored.at("countries")) {
    const int record = addNames(country);
    // A country without "group" gets group 0.
    groups.push_back({{"country", country.at("code")}, {"group", U32(country, "group", 0)}});
    countries.push_back({{"record", record}, {"timeZone", TimeZone(country)}});
    for (const json& region : country.value("regions", json::array())) {
      const int r = addNames(region);
      regions.push_back({{"record", r}, {"timeZone", TimeZone(region)}});
    }
  }
  // Countries come first and regions after them, so the first len(groups) index entries are the
  // countries, in the same order as the groups.
  json index = countries;
  for (const json& r : regions) index.push_back(r);
  flat["names"] = names;
  flat["groups"] = groups;
  // In the authored shape, i2 is always the number of name records.
  flat["i2"] = names.size();
  flat["index"] = index;
  flat["models"] = authored.at("models");
  flat["voiceData"] = authored.value("voiceData", json::array());
  flat["links"] = authored.value("links", json::array());
  flat["timeZones"] = authored.value("timeZones", true);
  return flat;
}

core::Bytes EncodeServerInformation(const json& description, int language) {
  // The presence of "countries" selects the authored shape; anything else is taken as flat.
  const json d = description.contains("countries") ? FlattenServerInformation(description, language)
                                                   : description;
  const json& names = d.at("names");
  const json& groups = d.at("groups");
  const json& index = d.at("index");
  const json& models = d.at("models");
  const json voiceData = d.value("voiceData", json::array());
  const json links = d.value("links", json::array());
  // These limits are checked before any byte is written, so a refused description produces no
  // output.
  if (groups.size() > index.size()) Fail("more groups than index entries");
  if (models.size() < 5 || models.size() > 48) Fail("the registry holds 5 to 48 models");
  if (voiceData.size() > 32) Fail("at most 32 voice-data names");
  if (links.size() > 16) Fail("at most 16 link texts");

  core::ByteWriter w;
  w.Append(std::string_view("QL"));
  w.U32LE(U32(d, "version", 7));
  // "QL", the version and 26 zero bytes make a 32-byte header, followed by the four counts.
  w.Zeros(26);
  w.U32LE(static_cast<uint32_t>(names.size()));
  w.U32LE(static_cast<uint32_t>(groups.size()));
  w.U32LE(U32(d, "i2", static_cast<uint32_t>(names.size())));
  w.U32LE(static_cast<uint32_t>(index.size()));
  for (const json& n : names) {
    w.U32LE(U32(n, "code"));
    w.U32LE(U32(n, "language", 0));
    WideSlot(w, n.at("name").get<std::string>(), coursedb::kNameUnits);
  }
  for (const json& g : groups) {
    w.U32LE(U32(g, "country"));
    w.U32LE(U32(g, "group", 0));
  }
  for (const json& e : index) {
    const uint32_t record = U32(e, "record");
    if (record >= names.size()) Fail("index entry names a record that does not exist");
    w.U32LE(record);
  }
  w.Append(std::string_view("QLFW"));
  w.U32LE(static_cast<uint32_t>(models.size()));
  for (const json& m : models) {
    w.U32LE(U32(m, "model"));
    // `latest` may be negative and is stored as its 32-bit two's complement.
    w.U32LE(static_cast<uint32_t>(Whole(m, "latest", INT32_MIN, INT32_MAX)));
  }
  w.Append(std::string_view("QLVD"));
  w.U32LE(static_cast<uint32_t>(voiceData.size()));
  for (const json& v : voiceData) WideSlot(w, v.get<std::string>(), coursedb::kVoiceNameUnits);
  // The model count fits in one byte because the registry holds at most 48 models.
  w.U8(static_cast<uint32_t>(models.size()));
  const size_t K = voiceData.size();
  // From the sixth model on, each model gets exactly K bytes: its voices, then 0xFF padding. For
  // example, with K=3 and voices [2] the bytes are 02 FF FF.
  for (size_t i = 5; i < models.size(); ++i) {
    const json voices = models[i].value("voices", json::array());
    if (voices.size() > K) Fail("a voice list longer than the voice-data names");
    // 0xFF ends a list, so a voice language is one of the bytes below it.
    for (size_t k = 0; k < K; ++k) {
      w.U8(k < voices.size() ? static_cast<uint8_t>(WholeValue(voices[k], "voices", 0, 254))
                             : 0xFF);
    }
  }
  // This check runs after the lists are written, but it still throws, so no bytes are returned.
  for (size_t i = 0; i < 5 && i < models.size(); ++i) {
    if (!models[i].value("voices", json::array()).empty()) {
      Fail("the first five models of the registry carry no voice list");
    }
  }
  // After the tag come exactly 16 slots of kLinkSlot bytes each; missing links are empty slots.
  w.Append(std::string_view("URL\x07", 4));
  for (size_t t = 0; t < 16; ++t) {
    std::string slot = t < links.size() ? links[t].get<std::string>() : "";
    // The text must leave room for at least one zero byte; resize then pads the slot with zeros.
    if (slot.size() >= coursedb::kLinkSlot) Fail("link text too long: " + slot);
    slot.resize(coursedb::kLinkSlot, '\0');
    w.Append(slot);
  }
  if (d.value("timeZones", true)) {
    w.Append(std::string_view("TZ"));
    // One byte per index entry, in index order, with 255 where an entry has no time zone.
    for (const json& e : index) w.U8(TimeZone(e));
  }
  return w.bytes();
}

core::Bytes CompressServerInformation(core::ByteSpan decoded) {
  core::ByteWriter w;
  // The decoded length comes first, ahead of the compressed bytes.
  w.U32LE(static_cast<uint32_t>(decoded.size()));
  w.Append(core::CompressZeroRuns(
      std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size())));
  return w.bytes();
}

json DumpServerInformation(core::ByteSpan decoded) {
  // A default Log, while the parser's message boxes go to QuietBoxes.
  core::Log log;
  QuietBoxes boxes;
  coursedb::ServerInformation info;
  info.buffer.assign(decoded.begin(), decoded.end());
  const int result = coursedb::ParseServerInformation(log, boxes, info);
  // Only kServerInfoMalformed is refused; any other result is dumped from what was parsed.
  if (result == coursedb::kServerInfoMalformed)
    Fail("not a server information file: " + boxes.shown);
  json d;
  d["version"] = info.version;
  json names = json::array();
  for (uint32_t r = 0; r < info.ND; ++r) {
    names.push_back({{"code", info.RecordCode(r)},
                     {"language", info.RecordLanguage(r)},
                     {"name", core::Utf16ToUtf8(info.RecordName(r))}});
  }
  json groups = json::array();
  for (uint32_t i = 0; i < info.N1; ++i) {
    groups.push_back({{"country", info.GroupCountry(i)}, {"group", info.GroupRegion(i)}});
  }
  json index = json::array();
  for (uint32_t p = 0; p < info.NA; ++p) {
    index.push_back({{"record", info.IndexEntry(p)}, {"timeZone", info.TimeZoneAt(p)}});
  }
  json models = json::array();
  const int K = static_cast<int>(info.K);
  for (uint32_t i = 0; i < info.M; ++i) {
    json voices = json::array();
    for (int k = 0; k < K; ++k) {
      const uint8_t v = info.registry.voiceLists[i][k];
      // 0xFF ends a model's voice list before its K bytes run out.
      if (v == 0xFF) break;
      voices.push_back(v);
    }
    models.push_back({{"model", info.registry.entries[i].model},
                      {"latest", info.registry.entries[i].latestFirmware},
                      {"voices", voices}});
  }
  json voiceData = json::array();
  for (int k = 0; k < K; ++k) voiceData.push_back(core::Utf16ToUtf8(info.voiceNames[k]));
  json links = json::array();
  // Trailing empty link texts are dropped; encoding the dump again fills the missing slots with
  // empty text.
  int lastLink = coursedb::kLinkTexts;
  while (lastLink > 0 && info.linkTexts[lastLink - 1].empty()) --lastLink;
  for (int t = 0; t < lastLink; ++t) links.push_back(info.linkTexts[t]);
  d["names"] = names;
  d["groups"] = groups;
  d["i2"] = info.I2;
  d["index"] = index;
  d["models"] = models;
  d["voiceData"] = voiceData;
  d["links"] = links;
  // True only when the parsed file carried the time-zone section.
  d["timeZones"] = info.timeZones.has_value();
  return d;
}

core::Bytes EncodeLanguageInformation(const json& given) {
  // A description that is not an object is treated as empty: the header with zero values and no
  // records.
  const json description = given.is_object() ? given : json::object();
  const json a = description.value("a", json::array());
  const json b = description.value("b", json::array());
  core::ByteWriter w;
  w.Append(std::string_view("ALHE"));
  w.U32LE(U32(description, "word", 0));
  w.U32LE(static_cast<uint32_t>(a.size()));
  w.U32LE(static_cast<uint32_t>(b.size()));
  // Each A record is 11 bytes and each B record 10 bytes, given as hex text that FromHex checks
  // for length.
  for (const json& r : a) w.Append(FromHex(r.get<std::string>(), 11));
  for (const json& r : b) w.Append(FromHex(r.get<std::string>(), 10));
  w.Append(std::string_view("ALTA"));
  w.U32LE(U32(description, "tail", 0));
  return w.bytes();
}

json DumpLanguageInformation(core::ByteSpan file) {
  uint32_t word = 0, A = 0, B = 0, tail = 0;
  // The 16-byte header, "ALHE" followed by three little-endian words, must be present and
  // readable.
  if (file.size() < 16 ||
      std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "ALHE" ||
      !core::ReadU32LE(file, 4, word) || !core::ReadU32LE(file, 8, A) ||
      !core::ReadU32LE(file, 12, B)) {
    Fail("not a language information file");
  }
  // LanguageInformationLength gives the file's full length from the two record counts. That length
  // must lie within the file, with "ALTA" 8 bytes before its end.
  const uint64_t LL = coursedb::LanguageInformationLength(A, B);
  if (LL > file.size() ||
      std::string_view(reinterpret_cast<const char*>(file.data()) + LL - 8, 4) != "ALTA") {
    Fail("language information file ends early or lacks its tail");
  }
  // The tail is the last 4 bytes of that length.
  core::ReadU32LE(file, LL - 4, tail);
  json a = json::array(), b = json::array();
  // Records start right after the 16-byte header: all the A records of 11 bytes, then the B
  // records of 10 bytes.
  uint64_t p = 16;
  for (uint32_t i = 0; i < A; ++i, p += 11) a.push_back(Hex(file.subspan(p, 11)));
  for (uint32_t i = 0; i < B; ++i, p += 10) b.push_back(Hex(file.subspan(p, 10)));
  return {{"word", word}, {"a", a}, {"b", b}, {"tail", tail}};
}

}  // namespace qlm::tools

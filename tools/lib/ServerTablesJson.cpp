/*
 * Fills a ServerTablesData from JSON text, checking each section in order and stopping at the
 * first fault with a message in `error`. Records are read first because the "countries" and
 * "regions" entries must name existing record positions. Both lists go into one index, and
 * countryCount marks where the countries end. Groups follow, then optional time zones that must
 * match the index one for one. The result is true on failure and false on success.
 */
#include "tools/lib/ServerTablesJson.h"

#include <nlohmann/json.hpp>

#include "core/Text.h"

namespace qlm::tools {

namespace {

using nlohmann::json;

// Returns true so that each check can end with `return Fail(...)` under the parser's
// true-on-failure rule.
bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return true;
}

}  // namespace

bool ParseServerTablesJson(std::string_view text, coursedb::ServerTablesData& out,
                           std::string& error) {
  // Cleared first so nothing from an earlier call survives; after a failure `out` keeps whatever
  // was added before the fault.
  out = coursedb::ServerTablesData{};
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(error, "not a JSON object");
  // A missing key reads as an empty list.
  const json& records = doc.value("records", json::array());
  if (!records.is_array()) return Fail(error, "\"records\" must be a list");
  for (const json& r : records) {
    if (!r.is_object() || !r.value("code", json()).is_number_unsigned() ||
        !r.value("language", json()).is_number_unsigned() || !r.value("name", json()).is_string()) {
      return Fail(error, "a record needs \"code\", \"language\" and \"name\"");
    }
    const std::u16string name = core::Utf8ToUtf16(r["name"].get<std::string>());
    // Counted in UTF-16 units after conversion, so a character outside the basic plane counts as
    // two.
    if (name.size() > 79) return Fail(error, "a name is longer than 79 units");
    out.records.push_back({r["code"].get<uint32_t>(), r["language"].get<uint32_t>(), name});
  }
  const int32_t nd = static_cast<int32_t>(out.records.size());
  // With countries [0, 2] and regions [5, 7], the index becomes [0, 2, 5, 7] and countryCount is
  // 2.
  for (const char* key : {"countries", "regions"}) {
    const json& list = doc.value(key, json::array());
    if (!list.is_array()) return Fail(error, std::string("\"") + key + "\" must be a list");
    for (const json& n : list) {
      // Each entry must be a record position from 0 to the record count minus one.
      if (!n.is_number_integer() || n.get<int64_t>() < 0 || n.get<int64_t>() >= nd) {
        return Fail(error, std::string("\"") + key + "\" names a record that does not exist");
      }
      out.index.push_back(n.get<int32_t>());
    }
    if (std::string_view(key) == "countries")
      out.countryCount = static_cast<int32_t>(out.index.size());
  }
  const json& groups = doc.value("groups", json::array());
  if (!groups.is_array()) return Fail(error, "\"groups\" must be a list");
  for (const json& g : groups) {
    if (!g.is_array() || g.size() != 2 || !g[0].is_number_unsigned() ||
        !g[1].is_number_unsigned()) {
      return Fail(error, "a group is [country code, region group]");
    }
    out.groups.push_back({g[0].get<uint32_t>(), g[1].get<uint32_t>()});
  }
  if (doc.contains("timeZones")) {
    const json& zones = doc["timeZones"];
    // An index of four positions needs exactly four zones.
    if (!zones.is_array() || zones.size() != out.index.size()) {
      return Fail(error, "\"timeZones\" needs one byte per country and region");
    }
    for (const json& z : zones) {
      if (!z.is_number_unsigned() || z.get<uint64_t>() > 255) {
        return Fail(error, "a time zone is a byte");
      }
      out.timeZones.push_back(z.get<uint8_t>());
    }
  }
  // False means the whole text was accepted.
  return false;
}

}  // namespace qlm::tools

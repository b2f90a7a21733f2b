/*
 * Turns a course catalogue into JSON and back, and lays that JSON out as text. CatalogueToJson
 * writes each club's record fields, with positions in degrees, flags as a hex string, names
 * through NameToJson and holes through HoleToJson. CatalogueFromJson reads the same shape back,
 * checks every field against the range its record field can hold, fills in what may be left out,
 * and stops at the first problem with a message that names the club and hole. NameToJson and
 * NameFromJson are a pair: a name becomes structured JSON only when reading it back gives the very
 * same bytes. FormatCatalogueJson prints one hole or course per line, so that a dump can be read
 * and edited by hand.
 */
#include "tools/lib/CatalogueJson.h"

#include <cmath>
#include <cstdio>

#include "core/Log.h"
#include "coursedb/NameText.h"

namespace qlm::tools {

using coursedb::Catalogue;
using coursedb::CatalogueClub;
using coursedb::CatalogueCourse;
using coursedb::HolePoint;
using coursedb::HoleRecord;

namespace {

// Positions are stored as whole units, 360000 to a degree: 35.5 degrees is 12780000 units.
constexpr double kUnitsPerDegree = 360000.0;

// Compact output (indent -1) with non-ASCII left as it is; bytes that are not valid UTF-8 are
// replaced rather than thrown on.
std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Declared ahead of its definition because NameToJson rebuilds its result through it to check that
// the round trip holds.
bool NameFromJson(const Json& j, std::string& out);

// Whether JSON can carry `text` as it is: its strings are UTF-8.
bool IsUtf8(const std::string& text) {
  // A dump with the default error handler throws type_error on invalid UTF-8, so a throw means
  // JSON cannot carry the text unchanged.
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// A name text as JSON: a plain string when it has no parts beyond the
// default name, or when only the raw text keeps its bytes; otherwise
// {"default", "home", "tagged": {"JP": ...}}. A text that is not UTF-8
// (a legacy encoding in a server's file) is {"bytes": "hex digits"}, so that
// a build of the dump gives its very bytes back.
Json NameToJson(const std::string& text) {
  if (!IsUtf8(text)) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Two lowercase hex digits per byte, high nibble first: the byte 0xC5 becomes "c5".
    for (unsigned char c : text) hex += digits[c >> 4], hex += digits[c & 15];
    return Json{{"bytes", hex}};
  }
  const coursedb::NameParts parts = coursedb::ParseNameText(std::string_view(text));
  bool onlyDefault = true;
  // Part 0 is the default name; if every later part is empty, the plain string already says
  // everything.
  for (size_t i = 1; i < parts.part.size(); ++i) onlyDefault = onlyDefault && parts.part[i].empty();
  if (onlyDefault) return text;
  Json name = Json::object();
  name["default"] = std::string(parts.part[0]);
  if (!parts.part[1].empty()) name["home"] = std::string(parts.part[1]);
  Json tagged = Json::object();
  for (size_t i = 2; i < parts.part.size(); ++i) {
    std::string_view p = parts.part[i];
    if (p.empty()) continue;
    // The part's first byte is skipped and the next two are the key. A part too short to hold a
    // key, or a key seen twice, cannot be an object entry that rebuilds it, so the raw text
    // stands.
    if (p.size() < 3 || tagged.contains(std::string(p.substr(1, 2)))) return text;
    tagged[std::string(p.substr(1, 2))] = std::string(p.substr(3));
  }
  if (!tagged.empty()) name["tagged"] = tagged;
  // The parse drops what lies past its limits (long parts, a sixth part) and
  // an empty home part before a tag; only a form that gives the very bytes
  // back may stand for the text, or a dump would not rebuild the file.
  std::string rebuilt;
  if (!NameFromJson(name, rebuilt) || rebuilt != text) return text;
  return name;
}

bool NameFromJson(const Json& j, std::string& out) {
  // A plain string is the name text itself, unparsed.
  if (j.is_string()) {
    out = j.get<std::string>();
    return true;
  }
  if (!j.is_object()) return false;
  if (j.contains("bytes")) {
    const Json& hex = j["bytes"];
    // A bytes form must have no other keys and an even number of digits, since each byte takes
    // two.
    if (j.size() != 1 || !hex.is_string() || hex.get<std::string>().size() % 2 != 0) return false;
    out.clear();
    const std::string digits = hex.get<std::string>();
    for (size_t i = 0; i < digits.size(); i += 2) {
      int byte = 0;
      for (char c : {digits[i], digits[i + 1]}) {
        // Either case is accepted, though NameToJson writes lowercase.
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) return false;
        byte = byte * 16 + v;
      }
      out += static_cast<char>(byte);
    }
    return true;
  }
  // A missing default counts as empty. A home part is added after '|' only when it is not empty,
  // and each tagged entry as '#', its two-letter code and its name: {"default": "A", "home": "B",
  // "tagged": {"JP": "C"}} gives "A|B#JPC".
  out = j.value("default", std::string());
  const std::string home = j.value("home", std::string());
  if (!home.empty()) out += "|" + home;
  if (j.contains("tagged")) {
    if (!j["tagged"].is_object()) return false;
    for (const auto& [code, name] : j["tagged"].items()) {
      if (code.size() != 2 || !name.is_string()) return false;
      out += "#" + code + name.get<std::string>();
    }
  }
  return true;
}

Json PointToJson(const HolePoint& p) {
  return Json::array({p.A, p.B});
}

// Offsets and pins are written only when the club's flags say the holes have them, matching what
// HoleFromJson will accept.
Json HoleToJson(const HoleRecord& h, uint8_t flags) {
  Json j = Json::object();
  j["h"] = h.H;
  j["k"] = h.K;
  Json points = Json::array();
  for (const auto& p : h.point) points.push_back(PointToJson(p));
  j["points"] = points;
  Json values = Json::array();
  for (uint8_t v : h.value) values.push_back(v);
  j["values"] = values;
  if (flags & coursedb::kGreenOffsets) {
    j["offsets"] = Json::array({PointToJson(h.leftFront), PointToJson(h.leftBack),
                                PointToJson(h.rightFront), PointToJson(h.rightBack)});
  }
  if (flags & coursedb::kPins)
    j["pins"] = Json::array({PointToJson(h.pin[0]), PointToJson(h.pin[1])});
  return j;
}

// Reads [A, B] pairs into `points`; a list shorter than `points` leaves the
// rest for the caller.
bool PointsFromJson(const Json& j, HolePoint* points, size_t capacity, size_t& count) {
  // Pairs past `capacity` are refused. On failure `count` may already hold the list's length, but
  // the caller only uses it after success.
  if (!j.is_array() || j.size() > capacity) return false;
  count = j.size();
  for (size_t i = 0; i < count; ++i) {
    const Json& p = j[i];
    if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer()) {
      return false;
    }
    const auto a = p[0].get<int64_t>(), b = p[1].get<int64_t>();
    // Each coordinate must fit an int16_t, or the cast would wrap it.
    if (a < INT16_MIN || a > INT16_MAX || b < INT16_MIN || b > INT16_MAX) return false;
    points[i] = {static_cast<int16_t>(a), static_cast<int16_t>(b)};
  }
  return true;
}

// A whole number 0..max. Read as a 64-bit number, so that 4294967301 is
// not taken for the 5 its low bits say.
bool SmallNumber(const Json& j, int64_t max, int64_t& out) {
  if (!j.is_number_integer()) return false;
  // A non-negative JSON integer is usually held as unsigned, so it is compared unsigned; only the
  // signed branch can see a negative number.
  if (j.is_number_unsigned() ? j.get<uint64_t>() > static_cast<uint64_t>(max)
                             : j.get<int64_t>() < 0 || j.get<int64_t>() > max) {
    return false;
  }
  out = j.get<int64_t>();
  return true;
}

bool HoleFromJson(const Json& j, HoleRecord& h, std::string& error) {
  // Reset first, so that a missing "h", "k", "values", "offsets" or "pins" leaves zeros, not a
  // previous hole.
  h = HoleRecord{};
  if (!j.is_object()) return error = "a hole is not an object", false;
  int64_t h5 = 0, k3 = 0;
  if ((j.contains("h") && !SmallNumber(j["h"], 31, h5)) ||
      (j.contains("k") && !SmallNumber(j["k"], 7, k3))) {
    return error = "\"h\" is 0..31, \"k\" 0..7", false;
  }
  h.H = static_cast<uint8_t>(h5);
  h.K = static_cast<uint8_t>(k3);
  size_t n = 0;
  if (!j.contains("points") || !PointsFromJson(j["points"], h.point, 8, n) || n < 1) {
    return error = "\"points\" must hold 1..8 [A, B] pairs", false;
  }
  // Missing points repeat the one before: the right green the left, and
  // missing tees the last tee.
  for (size_t i = n; i < 8; ++i) h.point[i] = h.point[i - 1];
  // Marks the values the JSON gave, so that the derivation below fills only the gaps.
  bool given[8] = {};
  if (j.contains("values")) {
    const Json& v = j["values"];
    if (!v.is_array() || v.size() > 8) return error = "\"values\" holds up to 8 numbers", false;
    for (size_t i = 0; i < v.size(); ++i) {
      int64_t value = 0;
      if (!SmallNumber(v[i], 31, value)) return error = "a point value is 0..31", false;
      h.value[i] = static_cast<uint8_t>(value);
      given[i] = true;
    }
  }
  // Values left out follow from the points, as the file derives them.
  if (!given[1]) h.value[1] = h.point[1] == h.point[0] ? 0 : h.value[0];
  for (int i = 3; i < 8; ++i) {
    if (!given[i]) h.value[i] = h.point[i] == h.point[i - 1] ? 0 : h.value[2];
  }
  if (j.contains("offsets")) {
    HolePoint offsets[4];
    if (!PointsFromJson(j["offsets"], offsets, 4, n)) {
      return error = "\"offsets\" holds up to 4 [A, B] pairs", false;
    }
    h.leftFront = offsets[0];
    h.leftBack = offsets[1];
    h.rightFront = offsets[2];
    h.rightBack = offsets[3];
  }
  // Pins are read straight into the hole; any not given keep the reset value.
  if (j.contains("pins") && !PointsFromJson(j["pins"], h.pin, 2, n)) {
    return error = "\"pins\" holds up to 2 [A, B] pairs", false;
  }
  return true;
}

bool UnsignedField(const Json& club, const char* key, uint64_t max, uint64_t fallback,
                   uint64_t& out, std::string& error) {
  // A key that is absent is not an error: the caller's fallback stands.
  out = fallback;
  if (!club.contains(key)) return true;
  const Json& v = club[key];
  // An integer that is negative falls through to the last branch and is refused.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    out = v.get<uint64_t>();
  } else if (v.is_string()) {
    // Flags read best in hex: "0x5C".
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    // Base 0 takes a 0x prefix as hex ("0x5C" is 92) and a leading zero as octal ("010" is 8). A
    // number too large for 64 bits comes back as the largest value and fails the max check below.
    out = std::strtoull(s.c_str(), &end, 0);
    // strtoull would take a sign or spaces ("-18446744073709551611" as 5).
    if (s.empty() || s[0] < '0' || s[0] > '9' || *end != '\0')
      return error = core::Format("\"%s\" is not a number", key), false;
  } else {
    return error = core::Format("\"%s\" is not a number", key), false;
  }
  if (out > max) {
    return error = core::Format("\"%s\" is above %llu", key, static_cast<unsigned long long>(max)),
           false;
  }
  return true;
}

bool DegreesField(const Json& club, const char* key, double limit, int32_t& out,
                  std::string& error) {
  if (!club.contains(key) || !club[key].is_number()) {
    return error = core::Format("\"%s\" (degrees) is missing", key), false;
  }
  const double degrees = club[key].get<double>();
  // Written as !(<=) so that any value not plainly within the limit, including NaN, is refused.
  if (!(std::fabs(degrees) <= limit)) {
    return error = core::Format("\"%s\" is outside ±%g degrees", key, limit), false;
  }
  // Rounded to the nearest unit rather than truncated, so a value written from units reads back as
  // the same units.
  out = static_cast<int32_t>(std::lround(degrees * kUnitsPerDegree));
  return true;
}

bool ClubFromJson(const Json& j, CatalogueClub& club, std::string& error) {
  if (!j.is_object()) return error = "a club is not an object", false;
  uint64_t v = 0;
  if (!j.contains("code")) return error = "\"code\" is missing", false;
  if (!UnsignedField(j, "code", 0x3FFFFFFF, 0, v, error)) return false;
  auto& r = club.record;
  r.CCODE = static_cast<uint32_t>(v);
  if (!UnsignedField(j, "month", 5308, 0, v, error)) return false;
  // The 5308 cap comes from the call above; the last two digits must be a month, so 2413 is
  // refused.
  if (v < 1101 || v % 100 < 1 || v % 100 > 12) {
    return error = "\"month\" is YYMM from 1101 to 5308", false;
  }
  r.YYMM = static_cast<uint16_t>(v);
  if (!DegreesField(j, "lat", 90, r.GCLAT, error) || !DegreesField(j, "lon", 180, r.GCLON, error)) {
    return false;
  }
  if (!UnsignedField(j, "cos", 0x7FFFF, 0, v, error)) return false;
  r.GCCOS = static_cast<int32_t>(v);
  if (j.contains("extent")) {
    const Json& e = j["extent"];
    // Extent is optional, but if given it needs two non-negative integers that fit 14 and 15 bits.
    if (!e.is_array() || e.size() != 2 || !e[0].is_number_unsigned() ||
        !e[1].is_number_unsigned() || e[0].get<uint64_t>() > 0x3FFF ||
        e[1].get<uint64_t>() > 0x7FFF) {
      return error = "\"extent\" is [latitude 0..16383, longitude 0..32767]", false;
    }
    r.CBLAT = e[0].get<uint16_t>();
    r.CBLON = e[1].get<uint16_t>();
  }
  if (!UnsignedField(j, "flags", 0xFF, 0, v, error)) return false;
  r.flags = static_cast<uint8_t>(v);
  // The "ns" field defaults to 1, not 0.
  if (!UnsignedField(j, "ns", 0xFFFF, 1, v, error)) return false;
  club.NS = static_cast<uint16_t>(v);
  if (!UnsignedField(j, "value", 0xFFFF, 0, v, error)) return false;
  club.value = static_cast<uint16_t>(v);
  // A club without a name gets an empty name text.
  if (!NameFromJson(j.contains("name") ? j["name"] : Json(""), club.nameText)) {
    return error = "\"name\" is a string, {default, home, tagged} or {bytes}", false;
  }
  if (j.contains("courses")) {
    if (!j["courses"].is_array()) return error = "\"courses\" is not a list", false;
    for (const auto& c : j["courses"]) {
      CatalogueCourse course;
      if (!c.is_object() ||
          !NameFromJson(c.contains("name") ? c["name"] : Json(""), course.nameText)) {
        return error = "a course is {name, first, end, tag}", false;
      }
      uint64_t first = 0, end = 0, tag = 0;
      // A course without them starts and ends at hole 1, with tag 0.
      if (!UnsignedField(c, "first", 0xFF, 1, first, error) ||
          !UnsignedField(c, "end", 0xFF, 1, end, error) ||
          !UnsignedField(c, "tag", 0xFFFF, 0, tag, error)) {
        return false;
      }
      course.firstHole = static_cast<uint8_t>(first);
      course.endHole = static_cast<uint8_t>(end);
      course.tag = static_cast<uint16_t>(tag);
      club.courses.push_back(course);
    }
  }
  // Holes must be present as a list, though the list may be empty.
  if (!j.contains("holes") || !j["holes"].is_array()) return error = "\"holes\" is missing", false;
  for (size_t i = 0; i < j["holes"].size(); ++i) {
    HoleRecord hole;
    if (!HoleFromJson(j["holes"][i], hole, error)) {
      // Holes are numbered from 1 in the message; ReadCatalogueJson puts the club before it, as in
      // "club #2: hole 3: ...".
      error = core::Format("hole %ld: %s", static_cast<long>(i + 1), error.c_str());
      return false;
    }
    club.holes.push_back(hole);
  }
  return true;
}

}  // namespace

Json CatalogueToJson(const Catalogue& catalogue) {
  Json j = Json::object();
  // Only two digits of the year are kept, so year 26 is written as 2026.
  j["date"] = core::Format("20%02d-%02d-%02d", catalogue.year, catalogue.month, catalogue.day);
  j["device_byte"] = catalogue.deviceByte;
  Json clubs = Json::array();
  for (const auto& club : catalogue.clubs) {
    const auto& r = club.record;
    Json c = Json::object();
    c["code"] = r.CCODE;
    c["month"] = r.YYMM;
    c["lat"] = r.GCLAT / kUnitsPerDegree;
    c["lon"] = r.GCLON / kUnitsPerDegree;
    c["cos"] = r.GCCOS;
    c["extent"] = Json::array({r.CBLAT, r.CBLON});
    // Written as a hex string such as "0x5C", which UnsignedField reads back through strtoull.
    c["flags"] = core::Format("0x%02X", r.flags);
    c["ns"] = club.NS;
    c["value"] = club.value;
    c["name"] = NameToJson(club.nameText);
    Json courses = Json::array();
    for (const auto& course : club.courses) {
      courses.push_back({{"name", NameToJson(course.nameText)},
                         {"first", course.firstHole},
                         {"end", course.endHole},
                         {"tag", course.tag}});
    }
    c["courses"] = courses;
    Json holes = Json::array();
    for (const auto& hole : club.holes) holes.push_back(HoleToJson(hole, r.flags));
    c["holes"] = holes;
    clubs.push_back(c);
  }
  j["clubs"] = clubs;
  return j;
}

namespace {

bool ReadCatalogueJson(const Json& j, Catalogue& out, std::string& error) {
  // Returns true when reading failed, with `error` set, and false when the catalogue was read.
  if (!j.is_object()) return error = "the catalogue is not an object", true;
  // A catalogue without a date takes the default shown.
  const std::string date = j.value("date", std::string("2026-01-01"));
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // The trailing %c catches anything after the day: then sscanf returns 4 and the date is refused.
  // %2d keeps each number to two digits, so the year fits a byte.
  if (std::sscanf(date.c_str(), "20%2d-%2d-%2d%c", &year, &month, &day, &tail) != 3 || month < 1 ||
      month > 12 || day < 1 || day > 31) {
    return error = "\"date\" is \"20YY-MM-DD\"", true;
  }
  out.year = static_cast<uint8_t>(year);
  out.month = static_cast<uint8_t>(month);
  out.day = static_cast<uint8_t>(day);
  uint64_t deviceByte = 0;
  if (!UnsignedField(j, "device_byte", 0xFF, 0, deviceByte, error)) return true;
  out.deviceByte = static_cast<uint8_t>(deviceByte);
  if (!j.contains("clubs") || !j["clubs"].is_array()) return error = "\"clubs\" is missing", true;
  // The first bad club ends the read, with its number counted from 1.
  for (size_t i = 0; i < j["clubs"].size(); ++i) {
    CatalogueClub club;
    if (!ClubFromJson(j["clubs"][i], club, error)) {
      error = core::Format("club #%ld: %s", static_cast<long>(i + 1), error.c_str());
      return true;
    }
    out.clubs.push_back(std::move(club));
  }
  return false;
}

}  // namespace

bool CatalogueFromJson(const Json& j, Catalogue& out, std::string& error) {
  // Cleared so that no clubs from an earlier catalogue are left in `out`.
  out = Catalogue{};
  try {
    return ReadCatalogueJson(j, out, error);
  } catch (const Json::exception& e) {
    // A field of the wrong type ("h": "4", "date": 2026) is the user's
    // mistake like any other, not a reason to abort.
    error = e.what();
    // Cleared again, so that clubs read before the throw are not handed back as if the read had
    // worked.
    out = Catalogue{};
    return true;
  }
}

// Top-level keys go on lines of their own, and each club on its own block of lines. Each element
// of a non-empty "holes" or "courses" list goes on one line; every other value is dumped compact
// in place.
std::string FormatCatalogueJson(const Json& j) {
  std::string out = "{\n";
  bool firstKey = true;
  for (const auto& [key, value] : j.items()) {
    out += firstKey ? "" : ",\n";
    firstKey = false;
    out += "  " + Dump(Json(key)) + ": ";
    if (key != "clubs" || !value.is_array()) {
      out += Dump(value);
      continue;
    }
    out += "[\n";
    for (size_t c = 0; c < value.size(); ++c) {
      out += "    {\n";
      bool firstField = true;
      for (const auto& [field, v] : value[c].items()) {
        out += firstField ? "" : ",\n";
        firstField = false;
        out += "      " + Dump(Json(field)) + ": ";
        if ((field == "holes" || field == "courses") && v.is_array() && !v.empty()) {
          out += "[\n";
          for (size_t i = 0; i < v.size(); ++i) {
            out += "        " + Dump(v[i]) + (i + 1 < v.size() ? ",\n" : "\n");
          }
          out += "      ]";
        } else {
          out += Dump(v);
        }
      }
      // Every club block but the last is followed by a comma.
      out += c + 1 < value.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  return out + "\n}\n";
}

}  // namespace qlm::tools

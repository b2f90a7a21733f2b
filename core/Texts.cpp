/*
 * Loads the interface texts of one language and serves them by id. ChooseFont picks a face and
 * height from the region code and the operating system's major version. ParseTextTables reads the
 * compiled-in resource line by line: "[texts]", "[messages]" and "[voice languages]" headers
 * choose a table, and "id = text" lines fill its slots through ReadEntry and Unescape. LoadTexts
 * runs both steps and stores the font and tables only when both succeed. The lookups return
 * copies, or fixed error strings for ids out of range.
 */
#include "core/Texts.h"

namespace qlm::core {
namespace {

// One row per language. ChooseFont picks one face and height pair from the row by operating system
// version.
struct FontRow {
  const char* modernFace;  // major version 6 and above
  int modernHeight;
  const char* olderFace;  // below 6
  int olderHeight;
};

// Rows follow the Language enum order, because ChooseFont indexes this table directly by region
// code.
constexpr FontRow kFonts[kLanguageCount] = {
    {"Calibri", 16, "Tahoma", 16},
    {"맑은 고딕", 16, "돋움체", 12},
    {"Meiryo", 18, "MS PGothic", 14},
    {"Microsoft YaHei", 18, "Sim Sun", 14},
};

// The framework's own box: no icon, only OK.
constexpr int kPlainBox = 0;

// Stands for kSupportWebsite in the resources, so the address lives in one
// place.
constexpr std::string_view kSupportToken = "{SUPPORT_WEBSITE}";

bool Unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    // substr clamps at the end of `raw`, so a partial token near the end just fails to compare and
    // is copied as plain bytes.
    if (raw.substr(i, kSupportToken.size()) == kSupportToken) {
      out += kSupportWebsite;
      // One less than the token size, because the loop's ++i steps over the token's last byte.
      i += kSupportToken.size() - 1;
      continue;
    }
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Moves to the escaped character. A backslash as the final byte has nothing to escape and
    // fails the line.
    if (++i == raw.size()) return false;
    switch (raw[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      default:
        return false;
    }
  }
  return true;
}

// "<id> = <text>" into the slot `id` of `slots`, which must still be empty.
template <size_t N>
bool ReadEntry(std::string_view line, std::array<std::string, N>& slots) {
  size_t i = 0;
  size_t id = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    id = id * 10 + static_cast<size_t>(line[i] - '0');
    // Checked on every digit, so a long run of digits fails before `id` can overflow. With N = 40,
    // "45" fails at its second digit.
    if (id >= N) return false;
    ++i;
  }
  // At least one digit is required, followed by exactly " = " with single spaces. "3=x" and "x =
  // 3" both fail.
  if (i == 0 || line.substr(i, 3) != " = ") return false;
  std::string text;
  // Empty text is refused. A second entry for an id that is already filled is refused too, so each
  // id is defined at most once.
  if (!Unescape(line.substr(i + 3), text) || text.empty() || !slots[id].empty()) return false;
  slots[id] = std::move(text);
  return true;
}

}  // namespace

bool ChooseFont(int regionCode, int osMajorVersion, FontChoice& font) {
  if (regionCode < 0 || regionCode >= kLanguageCount) return false;
  const FontRow& row = kFonts[regionCode];
  bool modern = osMajorVersion >= 6;
  font.face = modern ? row.modernFace : row.olderFace;
  font.height = modern ? row.modernHeight : row.olderHeight;
  return true;
}

// Resets both outputs first, so a failure never leaves entries from an earlier call.
bool ParseTextTables(std::string_view resource, TextTables& tables, int& badLine) {
  tables = TextTables{};
  badLine = 0;
  if (resource.empty()) return false;
  enum { kNone, kTexts, kMessages, kVoices } section = kNone;
  int number = 0;
  size_t start = 0;
  // A last line without '\n' is still read because `end` falls back to the size. A trailing '\n'
  // simply ends the loop.
  while (start < resource.size()) {
    size_t end = resource.find('\n', start);
    if (end == std::string_view::npos) end = resource.size();
    std::string_view line = resource.substr(start, end - start);
    start = end + 1;
    // Counts blank and comment lines too, so `badLine` matches the resource's own 1-based line
    // numbers.
    ++number;
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    bool ok = true;
    // A header may repeat. Filling resumes in the same table, and ReadEntry still refuses an id
    // defined twice.
    if (line == "[texts]") {
      section = kTexts;
    } else if (line == "[messages]") {
      section = kMessages;
    } else if (line == "[voice languages]") {
      section = kVoices;
    } else if (section == kTexts) {
      ok = ReadEntry(line, tables.texts);
    } else if (section == kMessages) {
      ok = ReadEntry(line, tables.messages);
    } else if (section == kVoices) {
      ok = ReadEntry(line, tables.voiceLanguages);
    } else {
      // Any entry line before the first header is an error.
      ok = false;
    }
    if (!ok) {
      badLine = number;
      tables = TextTables{};
      return false;
    }
  }
  return true;
}

bool Texts::LoadTexts(AppState& state, platform::SystemInfo& system, MessageBoxes& boxes) {
  FontChoice font;
  if (!ChooseFont(state.regionCode, system.OsMajorVersion(), font)) {
    boxes.ShowMessage("QLM LANGUAGE ERROR! (FONT)", kPlainBox);
    return false;
  }
  TextTables tables;
  int badLine = 0;
  // The resources are checked by the tests; a broken one still must not
  // leave half a table behind.
  if (!ParseTextTables(TextResource(state.regionCode), tables, badLine)) return false;
  // Stored only after both steps have succeeded, so a failed call keeps the previous font and
  // tables.
  font_ = std::move(font);
  tables_ = std::move(tables);
  state.languageIndex = state.regionCode;
  return true;
}

std::string Texts::Txt(int id) const {
  if (id < 0 || id >= kTextCount) return "INDEX ERROR! (TXT)";
  // An id that the language leaves undefined returns an empty string, not the error text.
  return tables_.texts[static_cast<size_t>(id)];
}

std::string Texts::Msg(int id) const {
  if (id < 0 || id >= kMessageCount) return "INDEX ERROR! (MSG)";
  return tables_.messages[static_cast<size_t>(id)];
}

std::string Texts::VoiceLanguageName(int index) const {
  if (index < 0 || index >= kVoiceLanguageCount) return {};
  return tables_.voiceLanguages[static_cast<size_t>(index)];
}

}  // namespace qlm::core

#include "coursedb/ClubSearch.h"

#include "core/Text.h"

namespace qlm::coursedb {

namespace {

// Lower case, "&" spelled "and": how keywords and names are compared.
std::u16string SearchForm(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (char16_t unit : text) {
    if (unit == u'&') {
      out += u"and";
    } else {
      out += LowerUnit(unit);
    }
  }
  return out;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

// Appends the search form of a UTF-8 name for an ASCII keyword. Lowering
// never turns a non-ASCII letter into ASCII, and UTF-8 sequences of other
// characters hold no ASCII bytes, so an ASCII keyword matches these bytes
// exactly where it would match the name's 16-bit text.
void AppendFolded(std::string_view name, std::string& out) {
  for (char c : name) {
    if (c == '&') {
      out += "and";
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
  }
}

void AppendFolded(std::string_view name, std::u16string& out) {
  out += SearchForm(core::Utf8ToUtf16(name));
}

// The names of every club in `language`, folded; made once per language.
template <typename Char>
const FoldedNames<Char>& NamesFor(const CourseDatabase& db, FoldedNames<Char>& names,
                                  int language) {
  if (names.language == language && names.ends.size() == static_cast<size_t>(db.clubCount())) {
    return names;
  }
  names.Clear();
  names.ends.resize(static_cast<size_t>(db.clubCount()));
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    AppendFolded(db.ClubName(g, language), names.text);
    names.ends[g] = static_cast<uint32_t>(names.text.size());
    names.text.push_back(Char{0});
  }
  names.language = language;
  return names;
}

// Calls `hit` with every club whose folded name holds `key`, in club order,
// once each. An empty key is in every name; a key holding a NUL in none.
template <typename Char, typename Hit>
void FindInNames(const FoldedNames<Char>& names, std::basic_string_view<Char> key, Hit hit) {
  const auto clubs = static_cast<int32_t>(names.ends.size());
  if (key.empty()) {
    for (int32_t g = 0; g < clubs; ++g) hit(g);
    return;
  }
  if (key.find(Char{0}) != key.npos) return;
  const std::basic_string_view<Char> text(names.text);
  int32_t g = 0;
  for (size_t at = text.find(key); at != text.npos && g < clubs;) {
    while (names.ends[g] < at) ++g;  // the NULs keep a find inside one name
    hit(g);
    at = text.find(key, size_t{names.ends[g]} + 1);
    ++g;
  }
}

std::string_view ImageText(core::ByteSpan image, size_t from, size_t to) {
  return std::string_view(reinterpret_cast<const char*>(image.data()) + from, to - from);
}

}  // namespace

char16_t LowerUnit(char16_t u) {
  if (u < 0x80) return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
  if ((u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3AB && u != 0x3A2) ||
      (u >= 0x410 && u <= 0x42F)) {
    return static_cast<char16_t>(u + 32);
  }
  if (u >= 0x400 && u <= 0x40F) return static_cast<char16_t>(u + 80);
  // Latin Extended-A pairs capitals with the next unit, except where the
  // pairs shift by one (0x139..0x148, 0x179..0x17E).
  if (u >= 0x100 && u <= 0x137 && u % 2 == 0) return static_cast<char16_t>(u + 1);
  if (u >= 0x14A && u <= 0x177 && u % 2 == 0) return static_cast<char16_t>(u + 1);
  if (((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) && u % 2 == 1) {
    return static_cast<char16_t>(u + 1);
  }
  // The capital of Latin-1's y with diaeresis lives in Extended-A.
  if (u == 0x178) return 0xFF;
  return u;
}

int32_t CN2RB(core::Log& log, const CourseDatabase& db, std::u16string_view name, int language) {
  if (!db.loaded()) return -1;
  bool failed = false;
  const std::string wanted = core::CStr_UTF8(log, name, 80, failed);
  const int32_t count = db.clubCount();
  if (!failed && count > 0) {
    if (core::CompareNameBytes(wanted, db.DisplayName(0, language)) == 0) return 0;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int c = core::CompareNameBytes(wanted, db.DisplayName(mid, language));
      if (c == 0) return mid;
      if (c < 0) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
  }
  log.LogLine("*** CN2RB(): ERR_NOT_FOUND [%s]\r\n", core::Utf16ToUtf8(name).c_str());
  return -1;
}

PositionName ClubNameOfPosition(const CourseDatabase& db, int32_t p, int language) {
  PositionName out;
  if (!db.loaded()) return out;
  const int32_t g = db.ClubOfPosition(p);
  if (g < 0) return out;
  out.name = core::Utf8ToUtf16(db.ClubName(g, language));
  out.value = db.EntryValue(g);
  return out;
}

int GetCourseName(core::Log& log, const CourseDatabase& db, int32_t p, int language,
                  std::string& text) {
  text.clear();
  if (!db.loaded()) return -1;
  const int32_t g = db.ClubOfPosition(p);
  if (g < 0) return -1;
  core::ByteSpan image = db.image();
  // Nothing of an entry lies past the closing '@' and its "ED16".
  const size_t end = std::min<size_t>(image.size(), static_cast<size_t>(db.summary().EA));
  const uint32_t code = db.EntryCode(g);
  size_t at = size_t{db.entryOffsets()[g]} + kEntryHeadSize;
  if (at >= end || image[at] == kEntryMark) {
    log.LogLine("*** GetCouresName(): NOT_FOUND [CC=%ld,UL=%d]\r\n", static_cast<long>(code),
                language);
    return -2;
  }
  // The club's own name comes first; its courses begin at the first '^'.
  const size_t nameStart = at;
  while (at < end && image[at] != kCourseMark && image[at] != kEntryMark &&
         at - nameStart < kNameTextMax) {
    ++at;
  }
  // The mark must come within the name's 160 bytes; a '^' found only after
  // them belongs to no name this entry can hold.
  if (at - nameStart >= kNameTextMax) {
    log.LogLine("*** GetCourseName(): NOT_FOUND [CCODE=%ld,HLIDX=%ld,P=%ld]\r\n",
                static_cast<long>(code), -1L, static_cast<long>(at));
    return -1;
  }
  if (at >= end || image[at] == kEntryMark) return -1;
  int courses = 0;
  while (at + kCourseHeadSize <= end && image[at] == kCourseMark) {
    const int holes = static_cast<int>(image[at + 4]) - static_cast<int>(image[at + 3]);
    size_t nameEnd = at + kCourseHeadSize;
    while (nameEnd < end && !EndsNameText(image[nameEnd])) ++nameEnd;
    const std::string_view nameText = ImageText(image, at + kCourseHeadSize, nameEnd);
    const std::string_view shown = SelectDisplayName(ParseNameText(nameText), code, language);
    text += core::Format("%s%.*s(%dH)", courses == 0 ? "" : " ", static_cast<int>(shown.size()),
                         shown.data(), holes);
    ++courses;
    at = nameEnd;
    if (at >= end || image[at] != kCourseMark) break;
  }
  return courses;
}

int32_t SearchClub(core::Log& log, CourseDatabase& db, std::u16string_view keyword, int language,
                   int list) {
  if (!db.loaded()) return 0;
  if (keyword.size() >= 81) {
    log.LogLine("*** SearchClub(): TOO LONG KEYWORD [%s](%ld)\r\n",
                core::Utf16ToUtf8(keyword).c_str(), static_cast<long>(keyword.size()));
    return 0;
  }
  auto& state = db.STATE();
  uint8_t clear = core::kSelected, mark = core::kSelected;
  if (list == kSearchCatalogue) {
    clear = core::kShownInCatalogue | core::kPickedInCatalogue;
    mark = core::kShownInCatalogue;
  } else if (list == kSearchDevice) {
    clear = core::kShownInDevice | core::kPickedInDevice;
    mark = core::kShownInDevice;
  }
  for (auto& s : state) s = static_cast<uint8_t>(s & ~clear);
  log.LogLine("> Sel: %d\r\n", list);
  const std::u16string key = SearchForm(keyword);
  log.LogLine("> Keyword: [%s]\r\n", core::Utf16ToUtf8(key).c_str());

  // Which clubs match does not depend on the order they are visited in, so
  // the folded names are searched in club order, all at once.
  int32_t found = 0;
  auto hit = [&](int32_t g) {
    const uint8_t s = state[g];
    if (s & core::kTest) return;
    if (list == kSearchCatalogue && (s & core::kOnDevice)) return;
    if (list == kSearchDevice && !(s & core::kOnDevice)) return;
    state[g] = static_cast<uint8_t>(s | mark);
    ++found;
  };
  if (IsAscii(key)) {
    const std::string asciiKey = core::Utf16ToUtf8(key);
    FindInNames(NamesFor(db, db.asciiSearchNames(), language), std::string_view(asciiKey), hit);
  } else {
    FindInNames(NamesFor(db, db.wideSearchNames(), language), std::u16string_view(key), hit);
  }
  log.LogLine("--- # of items found = %ld\r\n", static_cast<long>(found));
  return found;
}

std::u16string NameBeforeParenthesis(std::u16string_view text) {
  return std::u16string(text.substr(0, text.find(u'(')));
}

}  // namespace qlm::coursedb

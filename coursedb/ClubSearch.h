#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Log.h"
#include "coursedb/CourseDatabase.h"

namespace qlm::coursedb {

// The display position of a club name in the display order, or -1.
int32_t CN2RB(core::Log& log, const CourseDatabase& db, std::u16string_view name, int language);

struct PositionName {
  std::u16string name;
  uint32_t value = 0;  // NS in the upper 16 bits, the value after it in the lower
};

// The club at display position p: its name in `language` and its entry value.
// Empty when nothing is loaded or p is outside the order.
PositionName ClubNameOfPosition(const CourseDatabase& db, int32_t p, int language);

// The courses of the club at display position p as "East(9H) West(9H)":
// returns their count, -2 when the entry holds neither names nor courses,
// -1 when it has no course or is damaged (and when nothing is loaded).
int GetCourseName(core::Log& log, const CourseDatabase& db, int32_t p, int language,
                  std::string& text);

// List selectors of SearchClub.
enum SearchList : int {
  kSearchSelection = 0,  // marks Selected
  kSearchCatalogue = 1,  // marks ShownInCatalogue among clubs not on the device
  kSearchDevice = 2,     // marks ShownInDevice among clubs on the device
};

// Marks the clubs whose name in `language` contains the keyword (letter case
// and "&"/"and" ignored); returns their number.
int32_t SearchClub(core::Log& log, CourseDatabase& db, std::u16string_view keyword, int language,
                   int list);

// Lower case for the letters a name may hold: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic.
char16_t LowerUnit(char16_t unit);

// The text before the first '(' ("English(Woman)" gives "English").
std::u16string NameBeforeParenthesis(std::u16string_view text);

}  // namespace qlm::coursedb

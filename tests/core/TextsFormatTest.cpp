#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MessageFormat.h"

namespace qlm::core {
namespace {

TEST(TextsFormat, RendersOnlyTheArgumentsGiven) {
  struct Case {
    const char* format;
    std::vector<MessageArg> args;
    const char* expected;
  } cases[] = {
      {"%ld of the golf course data found.", {42L}, "42 of the golf course data found."},
      {"(%s)\r\nand (%s)", {"KR", "JP"}, "(KR)\r\nand (JP)"},
      {"Courses: %ld<br/>FW version: %ld", {12L, 305L}, "Courses: 12<br/>FW version: 305"},
      // Missing arguments render as nothing; surplus ones are ignored.
      {"%ld개", {}, "개"},
      {"a%ldb%sc%ld", {7L}, "a7bc"},
      {"no placeholder", {1L, "x"}, "no placeholder"},
      {"%*ld|", {}, "|"},
      // A number for %s and a text for %ld still show what was given.
      {"[%s]", {604L}, "[604]"},
      {"(%ld)", {"E-12"}, "(E-12)"},
      // printf's own rendering of numbers.
      {"%5ld|%-5ld|%05ld|%+ld", {42L, 42L, 42L, 42L}, "   42|42   |00042|+42"},
      {"%x %X %#o %u %d", {255, 255, 8, -1, -7}, "ff FF 010 4294967295 -7"},
      {"%ld", {-2147483649LL}, "-2147483649"},
      {"%hhd", {300}, "44"},
      {"%*ld|%-*ld|", {4, 1L, -3, 2L}, "   1|2  |"},
      {"%.1f", {3}, "3.0"},
      // Width and precision of texts count characters.
      {"%.2s|", {"한국어"}, "한국|"},
      {"%4s|%-3s|", {"日本", "中"}, "  日本|中  |"},
      {"%.*s", {1, "ゴルフ"}, "ゴ"},
      {"%c%c", {0xAC00, 'A'}, "가A"},
      // Not placeholders: shown as written.
      {"100%%", {}, "100%"},
      {"50%!", {}, "50%!"},
      {"odd %q end", {1L}, "odd %q end"},
      {"trailing %", {}, "trailing %"},
      {"trailing %l", {1L}, "trailing %l"},
      // %n never writes: it only takes its argument.
      {"%n%ld", {5L, 6L}, "6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatMessage(c.format, c.args), c.expected) << c.format;
  }
}

TEST(TextsFormat, HugeWidthsAreCapped) {
  EXPECT_EQ(FormatMessage("%99999999999ld", {1L}).size(), 4096u);
  EXPECT_EQ(FormatMessage("%*s", {1 << 30, "x"}).size(), 4096u);
  EXPECT_EQ(FormatMessage("%.99999999f", {1}).size(), std::string("1.").size() + 4096);
}

TEST(TextsFormat, PlaceholdersListsConversionsInOrder) {
  EXPECT_EQ(Placeholders("a %5ld %-s %% %.3s %c 50%! %q %"),
            (std::vector<std::string>{"%ld", "%s", "%s", "%c"}));
  EXPECT_TRUE(Placeholders("no placeholders").empty());
}

}  // namespace
}  // namespace qlm::core

#include <gtest/gtest.h>

#include "coursedb/NameText.h"

namespace qlm::coursedb {
namespace {

TEST(ParseNameText, SplitsParts) {
  const struct {
    std::string text;
    std::array<std::string, 5> parts;
  } cases[] = {
      {"Seoul CC|서울CC#JPソウル", {"Seoul CC", "서울CC", "#JPソウル", "", ""}},
      {"Plain", {"Plain", "", "", "", ""}},
      // '#' straight after part 0 leaves part 1 empty.
      {"Lake#JPレイク#CH湖", {"Lake", "", "#JPレイク", "#CH湖", ""}},
      {"|Home only", {"", "Home only", "", "", ""}},
      // A '#' that would open a sixth part ends the parse.
      {"A|B#JPc#CHd#SPe#FRf", {"A", "B", "#JPc", "#CHd", "#SPe"}},
      // The text ends at '@', '^' or NUL.
      {"East@x", {"East", "", "", "", ""}},
      {"West^x", {"West", "", "", "", ""}},
      {std::string("Nu\0ll", 5), {"Nu", "", "", "", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    const NameParts parts = ParseNameText(std::string_view(c.text));
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(parts.part[i], c.parts[i]) << c.text << " part " << i;
  }
}

TEST(ParseNameText, StopsAtItsLimits) {
  // A part stops at 80 bytes, and so does the parse.
  const std::string longName = std::string(100, 'x') + "|home";
  NameParts parts = ParseNameText(std::string_view(longName));
  EXPECT_EQ(parts.part[0], std::string(80, 'x'));
  EXPECT_EQ(parts.part[1], "");
  // No more than 160 input bytes are read.
  const std::string many =
      std::string(70, 'a') + "|" + std::string(70, 'b') + "#JP" + std::string(40, 'c');
  parts = ParseNameText(std::string_view(many));
  EXPECT_EQ(parts.consumed, 160u);
  EXPECT_EQ(parts.part[2], "#JP" + std::string(160 - 141 - 3, 'c'));
}

TEST(SelectDisplayName, ByLanguage) {
  const std::string text = "Seoul CC|서울CC#JPソウル#CH首尔";
  const NameParts parts = ParseNameText(std::string_view(text));
  const uint32_t korea = 82000123, china = 86000001;
  EXPECT_EQ(SelectDisplayName(parts, korea, 0), "Seoul CC");
  EXPECT_EQ(SelectDisplayName(parts, korea, 1), "서울CC");  // home language
  EXPECT_EQ(SelectDisplayName(parts, korea, -1), "서울CC");
  EXPECT_EQ(SelectDisplayName(parts, korea, 2), "ソウル");
  EXPECT_EQ(SelectDisplayName(parts, korea, 5), "Seoul CC") << "no German name";
  // Chinese is the home language of a Chinese club: part 1, not the tag.
  EXPECT_EQ(SelectDisplayName(parts, china, 3), "서울CC");

  const NameParts noHome = ParseNameText(std::string_view("Pebble#KR페블"));
  EXPECT_EQ(SelectDisplayName(noHome, korea, 1), "Pebble") << "empty home part falls back";
  EXPECT_EQ(SelectDisplayName(noHome, 1000001, 1), "페블") << "tag for a foreign club";
}

TEST(HomeLanguage, CountryCodes) {
  const struct {
    uint32_t country;
    int language;
  } cases[] = {{82, 1},  {81, 2},  {86, 3}, {852, 3}, {853, 3}, {886, 3}, {34, 4},
               {52, 4},  {54, 4},  {43, 5}, {49, 5},  {33, 6},  {66, 8},  {46, 9},
               {60, 10}, {47, 12}, {1, 0},  {44, 0},  {999, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(HomeLanguage(c.country * 1000000 + 5), c.language) << c.country;
}

}  // namespace
}  // namespace qlm::coursedb

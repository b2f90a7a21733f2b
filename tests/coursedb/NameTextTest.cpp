#include <gtest/gtest.h>

#include <random>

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

// The parse written out byte by byte: the reference the fast parse, which
// jumps between marks, must agree with.
NameParts ParseByteByByte(std::string_view text) {
  NameParts out;
  size_t index = 0, start = 0, i = 0;
  auto close = [&](size_t end) { out.part[index] = text.substr(start, end - start); };
  for (; i < text.size() && i < kNameTextMax; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (EndsNameText(c)) break;
    if (c == '|' && index == 0) {
      close(i);
      index = 1;
      start = i + 1;
      continue;
    }
    if (c == '#') {
      const size_t next = index == 0 ? 2 : index + 1;
      if (next >= out.part.size()) break;
      close(i);
      index = next;
      start = i;
    }
    if (i + 1 - start >= kNamePartMax) {
      ++i;
      break;
    }
  }
  close(i);
  out.consumed = i;
  return out;
}

TEST(ParseNameText, AgreesWithTheByteByByteParse) {
  // Texts with marks from dense to rare, so that the limits are met at every
  // distance from a mark and plain runs cross 16-byte blocks.
  std::mt19937 rng(7);
  const char plain[] = {'a', 'b', '\xEC'};
  const char marks[] = {'|', '#', '@', '^', '\0'};
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const size_t size = rng() % 200;
    const unsigned markOdds = 1 + rng() % 60;  // one mark in markOdds bytes
    for (size_t k = 0; k < size; ++k) {
      text.push_back(rng() % markOdds == 0 ? marks[rng() % 5] : plain[rng() % 3]);
    }
    const NameParts fast = ParseNameText(std::string_view(text));
    const NameParts slow = ParseByteByByte(text);
    ASSERT_EQ(fast.consumed, slow.consumed) << text;
    const std::string_view first = DefaultNamePart(text);
    ASSERT_EQ(first.data(), slow.part[0].data()) << text;
    ASSERT_EQ(first.size(), slow.part[0].size()) << text;
    for (size_t i = 0; i < 5; ++i) {
      ASSERT_EQ(fast.part[i].data(), slow.part[i].data()) << text;
      ASSERT_EQ(fast.part[i].size(), slow.part[i].size()) << text;
    }
  }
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

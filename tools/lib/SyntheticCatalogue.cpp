/*
 * Builds a pseudo-random Catalogue from one mt19937 seeded with `seed`. Every draw comes from that
 * one generator in a fixed sequence, so the same seed and club count repeat the catalogue, and
 * adding or removing any draw changes every later club. For each club it picks a weighted country,
 * gives the club a code and a name, places it inside the country's box, draws flags, builds its
 * holes from those flags and the club's extent, and then splits the holes into courses. The first
 * three clubs are test clubs when there are at least ten.
 */
#include "tools/lib/SyntheticCatalogue.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "coursedb/HoleRecord.h"

namespace qlm::tools {

using coursedb::CatalogueClub;
using coursedb::HolePoint;
using coursedb::HoleRecord;

namespace {

// A coordinate is stored as an integer count of these units, so 37.5 degrees becomes 13500000.
constexpr double kUnitsPerDegree = 360000.0;
constexpr double kPi = 3.14159265358979323846;

struct Country {
  uint32_t code;
  // The weights add up to 100, which matches the `rng() % 100` roll that picks a country.
  int weight;  // share of the catalogue, in percent
  // The bounding box, in degrees, from which a club's latitude and longitude are drawn uniformly.
  double latMin, latMax, lonMin, lonMax;
};

// Where the clubs are, roughly as a real catalogue spreads them.
constexpr Country kCountries[] = {
    {82, 30, 33.2, 38.4, 126.1, 129.4},   // Korea
    {81, 28, 31.0, 43.2, 130.0, 144.9},   // Japan
    {1, 24, 25.5, 48.5, -123.5, -70.5},   // USA
    {44, 4, 50.2, 57.9, -5.5, 1.6},       // United Kingdom
    {49, 3, 47.6, 54.5, 6.2, 14.8},       // Germany
    {33, 3, 43.2, 50.8, -1.2, 7.5},       // France
    {34, 2, 36.5, 43.1, -8.6, 3.1},       // Spain
    {46, 1, 55.5, 63.5, 11.5, 20.5},      // Sweden
    {66, 2, 7.5, 19.5, 98.5, 103.5},      // Thailand
    {86, 2, 22.3, 40.5, 106.0, 121.8},    // China
    {61, 1, -37.9, -27.5, 115.8, 153.2},  // Australia
};

// Name stems: romanised, Korean and Japanese.
struct Stem {
  // NameFor uses one of the three forms, depending on the club's country.
  const char* roman;
  const char* korean;
  const char* japanese;
};
constexpr Stem kStems[] = {
    {"Hanbit", "한빛", "ハンビッ"},
    {"Pine Hill", "파인힐", "パインヒル"},
    {"Sky Lake", "스카이레이크", "スカイレイク"},
    {"Blue Ocean", "블루오션", "ブルーオーシャン"},
    {"Sakura", "사쿠라", "さくら"},
    {"Fuji View", "후지뷰", "富士ビュー"},
    {"Green Valley", "그린밸리", "グリーンバレー"},
    {"Eagle Ridge", "이글릿지", "イーグルリッジ"},
    {"Seorak", "설악", "ソラク"},
    {"Asahi", "아사히", "朝日"},
    {"Golden Bay", "골든베이", "ゴールデンベイ"},
    {"Maple Wood", "메이플우드", "メープルウッド"},
    {"Hwangnyong", "황룡", "ファンニョン"},
    {"Kirishima", "기리시마", "霧島"},
    {"Silver Creek", "실버크릭", "シルバークリーク"},
    {"Stone Gate", "스톤게이트", "ストーンゲート"},
};

// These words build names for clubs outside Korea and Japan.
const char* const kWords[] = {"Oak",    "Cedar", "Willow",  "River",    "Harbor",   "Meadow",
                              "Falcon", "Heron", "Granite", "Lakeside", "Highland", "Sunset"};

// Each pick uses one draw and indexes by its remainder modulo N.
template <typename T, size_t N>
const T& Pick(std::mt19937& rng, const T (&items)[N]) {
  return items[rng() % N];
}

// The home names are joined by '|', and translations are appended with "#JP" or "#KR" tags. The
// stem, the word and the translate roll are drawn for every country, even when unused, and the
// default case draws one more word.
std::string NameFor(std::mt19937& rng, uint32_t country) {
  const Stem& stem = Pick(rng, kStems);
  const std::string word = Pick(rng, kWords);
  // Remainders 0, 1 and 2 out of 10 give a 30 % chance.
  const bool translate = rng() % 10 < 3;
  switch (country) {
    case 82:
      return std::string(stem.roman) + " CC|" + stem.korean + " CC" +
             (translate ? std::string("#JP") + stem.japanese + "カントリー" : "");
    case 81:
      return std::string(stem.roman) + " Golf Club|" + stem.japanese + "ゴルフ倶楽部" +
             (translate ? std::string("#KR") + stem.korean + " 골프클럽" : "");
    case 49:
      return word + " Golf Club|Golfclub " + word;
    case 33:
      return word + " Golf Club|Golf de " + word;
    case 34:
      return word + " Golf Club|Club de Golf " + word;
    case 46:
      return word + " Golf Club|" + word + " Golfklubb";
    case 86:
      return word + " Golf Club|" + word + "高尔夫俱乐部";
    default:
      // The two words can be the same.
      return word + " " + Pick(rng, kWords) + " Golf Club" +
             (translate ? std::string("#KR") + stem.korean + "#JP" + stem.japanese : "");
  }
}

// Gives a uniform value from -limit to limit inclusive; every limit used here keeps the result
// within int16_t.
int16_t Within(std::mt19937& rng, int limit) {
  return static_cast<int16_t>(std::uniform_int_distribution<int>(-limit, limit)(rng));
}

uint8_t FlagsFor(std::mt19937& rng) {
  // Bits 4 and 5 take a value from 0 to 3.
  uint8_t flags = static_cast<uint8_t>((rng() % 4) << 4);  // 3 to 6 tees
  // Each flag is set on its own, with a chance of 1/3, 1/4, 1/3, 1/5, 1/6 and 1/8 in turn.
  if (rng() % 3 == 0) flags |= coursedb::kRightGreen;
  if (rng() % 4 == 0) flags |= coursedb::kGreenOffsets;
  if (rng() % 3 == 0) flags |= coursedb::kPins;
  if (rng() % 5 == 0) flags |= coursedb::kExplicitValues;
  if (rng() % 6 == 0) flags |= coursedb::kWideSecondTee;
  if (rng() % 8 == 0) flags |= coursedb::kWideTeeDeltas;
  return flags;
}

// A hole laid out inside the club's area: a green, a tee chain walking back
// towards the first tee, greens and pins a few metres apart.
HoleRecord MakeHole(std::mt19937& rng, uint8_t flags, const coursedb::ClubRecord& club) {
  HoleRecord h;
  // Par is 3, 4 or 5.
  h.H = static_cast<uint8_t>(3 + rng() % 3);  // par
  h.K = static_cast<uint8_t>(rng() % 8);
  HolePoint* p = h.point;
  // Within half the club's extent on each axis, so CBLAT 2000 allows -1000..1000.
  p[0] = {Within(rng, club.CBLAT / 2), Within(rng, club.CBLON / 2)};
  // p[2] lies up to 1500 units from p[0] along A and up to 3000 along B.
  p[2] = {static_cast<int16_t>(p[0].A + Within(rng, 1500)),
          static_cast<int16_t>(p[0].B + Within(rng, 3000))};
  // Each flag widens its step from 200 to 900 units.
  const int second = (flags & coursedb::kWideSecondTee) ? 900 : 200;
  const int tee = (flags & coursedb::kWideTeeDeltas) ? 900 : 200;
  p[3] = {static_cast<int16_t>(p[2].A + Within(rng, second)),
          static_cast<int16_t>(p[2].B + Within(rng, second))};
  const int n = coursedb::TeeChainEnd(flags);
  for (int i = 4; i < n; ++i) {
    // Some courses share a tee between two colours.
    p[i] = rng() % 5 == 0 ? p[i - 1]
                          : HolePoint{static_cast<int16_t>(p[i - 1].A + Within(rng, tee)),
                                      static_cast<int16_t>(p[i - 1].B + Within(rng, tee))};
  }
  // Points past the chain repeat its last point, so the loop further down gives them value 0.
  for (int i = n; i < 8; ++i) p[i] = p[n - 1];
  // p[1] copies p[0] unless kRightGreen moves it.
  p[1] = p[0];
  if (flags & coursedb::kRightGreen) {
    p[1] = {static_cast<int16_t>(p[0].A + Within(rng, 120)),
            static_cast<int16_t>(p[0].B + Within(rng, 120))};
  }
  if (flags & coursedb::kGreenOffsets) {
    h.leftFront = {Within(rng, 60), Within(rng, 60)};
    h.leftBack = {Within(rng, 60), Within(rng, 60)};
    if (flags & coursedb::kRightGreen) {
      h.rightFront = {Within(rng, 60), Within(rng, 60)};
      h.rightBack = {Within(rng, 60), Within(rng, 60)};
    }
  }
  if (flags & coursedb::kPins) {
    for (auto& pin : h.pin) pin = {Within(rng, 40), Within(rng, 40)};
  }
  // These values fall in 1..31.
  h.value[0] = static_cast<uint8_t>(1 + rng() % 31);
  h.value[2] = static_cast<uint8_t>(1 + rng() % 31);
  const bool explicitValues = flags & coursedb::kExplicitValues;
  // With explicit values and a right green, this draws 0..31. Otherwise p[1] equal to p[0] gives
  // 0, and a moved p[1] copies value[0].
  h.value[1] = explicitValues && (flags & coursedb::kRightGreen) ? static_cast<uint8_t>(rng() % 32)
               : p[1] == p[0]                                    ? 0
                                                                 : h.value[0];
  // A chain point with explicit values draws 0..31. A point equal to the one before it (a shared
  // tee or padding) gets 0, and any other point copies value[2].
  for (int i = 3; i < 8; ++i) {
    h.value[i] = explicitValues && i < n ? static_cast<uint8_t>(rng() % 32)
                 : p[i] == p[i - 1]      ? 0
                                         : h.value[2];
  }
  return h;
}

// The draw happens only when the first two tests pass, so 9 holes or a count not divisible by 9
// use no draw.
void AddCourses(std::mt19937& rng, CatalogueClub& club, uint32_t country) {
  const int holes = static_cast<int>(club.holes.size());
  if (holes % 9 != 0 || holes == 9 || rng() % 3 == 0) {
    // One unnamed course numbered 0 covers holes 1..holes, with holes + 1 as the exclusive end.
    club.courses.push_back({0, 1, static_cast<uint8_t>(holes + 1), ""});
    return;
  }
  static const char* const kNines[][3] = {
      {"East|동", "West|서", "South|남"},
      {"East|東", "West|西", "South|南"},
      {"Lake", "Forest", "Canyon"},
  };
  // Style 0 names nines for Korea, style 1 for Japan, and style 2 for every other country.
  const int style = country == 82 ? 0 : country == 81 ? 1 : 2;
  // There are at most three nines, and the third takes all remaining holes. With 36 holes the
  // ranges are 1–10, 10–19 and 19–37, ends exclusive. With 18 holes the loop stops after 1–10 and
  // 10–19.
  for (int i = 0; i * 9 < holes && i < 3; ++i) {
    const int end = i == 2 || (i + 1) * 9 >= holes ? holes : (i + 1) * 9;
    club.courses.push_back({static_cast<uint16_t>(i + 1), static_cast<uint8_t>(i * 9 + 1),
                            static_cast<uint8_t>(end + 1), kNines[style][i]});
    if (end == holes) break;
  }
}

}  // namespace

coursedb::Catalogue SyntheticCatalogue(int clubs, uint32_t seed) {
  std::mt19937 rng(seed);
  coursedb::Catalogue catalogue;
  catalogue.year = 26;
  catalogue.month = 12;
  catalogue.day = 1;
  // Zero or a negative count gives one club.
  clubs = std::clamp(clubs, 1, 0xFFFF);
  const int tests = clubs >= 10 ? 3 : 0;
  static const uint32_t kTestCodes[] = {999000001, 999000002, 999001};
  std::vector<uint32_t> perCountry(std::size(kCountries), 0);
  catalogue.clubs.reserve(static_cast<size_t>(clubs));

  for (int i = 0; i < clubs; ++i) {
    CatalogueClub club;
    auto& r = club.record;
    uint32_t country = 0;
    size_t which = 0;
    int roll = static_cast<int>(rng() % 100);
    // Walks down the weights. A roll of 70 becomes 40 after 30 and 12 after 28, and 12 < 24 picks
    // code 1. The last country takes whatever remains.
    while (roll >= kCountries[which].weight && which + 1 < std::size(kCountries)) {
      roll -= kCountries[which].weight;
      ++which;
    }
    const Country& c = kCountries[which];
    country = c.code;
    // A test club still draws a country for its position but does not advance that country's
    // counter or call NameFor.
    if (i < tests) {
      r.CCODE = kTestCodes[i];
      club.nameText = "TEST " + std::to_string(i + 1);
    } else {
      // Local numbers: region (1..) × 1000 + running number in the region.
      const uint32_t n = perCountry[which]++;
      // For country 82 and running number 1234, this gives 82000000 + 2000 + 234 = 82002234.
      r.CCODE = country * 1000000 + (1 + n / 1000) * 1000 + n % 1000;
      club.nameText = NameFor(rng, country);
    }
    std::uniform_real_distribution<double> lat(c.latMin, c.latMax), lon(c.lonMin, c.lonMax);
    const double latitude = lat(rng);
    r.GCLAT = static_cast<int32_t>(std::lround(latitude * kUnitsPerDegree));
    r.GCLON = static_cast<int32_t>(std::lround(lon(rng) * kUnitsPerDegree));
    // At 60 degrees latitude, this gives lround(309225 × 0.5) = 154613.
    r.GCCOS = static_cast<int32_t>(std::lround(309225 * std::cos(latitude * kPi / 180)));
    // The hundreds run from 11 to 26 and the units from 1 to 12, so draws 5 and 3 give 1604.
    r.YYMM = static_cast<uint16_t>(1101 + (rng() % 16) * 100 + rng() % 12);
    // CBLAT falls in 600..2999 and CBLON in 700..3999. MakeHole uses half of each as the spread of
    // a green.
    r.CBLAT = static_cast<uint16_t>(600 + rng() % 2400);
    r.CBLON = static_cast<uint16_t>(700 + rng() % 3300);
    r.flags = FlagsFor(rng);
    // Mostly 18 holes; big resorts are rare.
    const uint32_t size = rng() % 100;
    // The shares are 60 % for 18 holes, 15 % for 9, 12 % for 27, 10 % for 36, 2 % for 54 and 1 %
    // for 72.
    const int holes = size < 60   ? 18
                      : size < 75 ? 9
                      : size < 87 ? 27
                      : size < 97 ? 36
                      : size < 99 ? 54
                                  : 72;
    // Every hole of a club gets the same flags as the club.
    for (int h = 0; h < holes; ++h) club.holes.push_back(MakeHole(rng, r.flags, r));
    AddCourses(rng, club, country);
    club.NS = 1;
    catalogue.clubs.push_back(std::move(club));
  }
  return catalogue;
}

}  // namespace qlm::tools

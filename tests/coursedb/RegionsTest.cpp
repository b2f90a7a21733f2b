/*
 * Tests the region lookups over a small server table fixture: mapping a club code to its group,
 * country and region, picking a name record per language, the built-in region rows, turning an
 * area name and its parent back into a data index, and time zones per region. Each test gets a
 * fresh fixture whose log writes into a capturing sink, so a test can check both the returned
 * values and exactly which log lines were written.
 */
#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/Regions.h"
#include "tests/coursedb/ServerTablesFixture.h"

namespace qlm::coursedb {
namespace {

class RegionsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the sink exists before the log is given its
  // address.
  RegionsTest() : log(&sink), server(testing::SmallServerTables()) {}
  core::CapturingSink sink;
  core::Log log;
  ServerTablesData server;
};

TEST_F(RegionsTest, RegionOfClub) {
  struct Case {
    uint32_t code;
    int32_t group, country, region;
  };
  // Country and region come from the leading digits: 82010001 gives 82 and 82010, while a Japanese
  // code has its fifth digit zeroed, so 81123456 gives 81120. Codes starting with 999 all land in
  // group 1, region 999999.
  const Case cases[] = {
      {81123456, 4, 81, 81120},     // Japanese regions by tens
      {82010001, 4, 82, 82010},     //
      {66001002, 9, 66, 66001},     //
      {999000123, 1, 999, 999999},  // test clubs
      {999, 1, 999, 999999},        //
      {33000001, 1, 33, 33000},     // a country the group table lacks
  };
  for (const Case& c : cases) {
    const ClubRegion r = RegionOfClub(server, c.code);
    EXPECT_EQ(r.group, c.group) << c.code;
    EXPECT_EQ(r.country, c.country) << c.code;
    EXPECT_EQ(r.region, c.region) << c.code;
  }
  // A lookup by a bare country code of 1000 gives group 0, while the club lookup above reports
  // group 1 for a country missing from the table.
  EXPECT_EQ(RegionGroupOfCountry(server, 1000), 0);
}

TEST_F(RegionsTest, NamesPerLanguage) {
  // The arguments are an index position and a language. The match may lie before the indexed
  // record but never past a record with another code. Position 6 gives -1.
  EXPECT_EQ(NameRecordForLanguage(server, 0, 1), 1);
  EXPECT_EQ(NameRecordForLanguage(server, 0, 3), 0) << "no Chinese record: the position's own";
  EXPECT_EQ(NameRecordForLanguage(server, 1, 0), 2) << "a neighbour before the indexed record";
  EXPECT_EQ(NameRecordForLanguage(server, 2, 1), 4) << "Thailand's next record is another code";
  EXPECT_EQ(NameRecordForLanguage(server, 6, 0), -1);

  // The same code can name a country or a region. A five-digit code such as 82010 is looked up
  // only among regions.
  EXPECT_EQ(RegionName(server, 82, 1), u"한국");
  EXPECT_EQ(RegionName(server, 81, 0), u"Japan");
  EXPECT_EQ(RegionName(server, 82010, 1), u"서울");
  EXPECT_EQ(RegionName(server, 81120, 2), u"Hokkaido");
  EXPECT_EQ(RegionName(server, 33, 0), u"X");
  EXPECT_EQ(RegionName(server, 82, 0), u"Korea");
  EXPECT_EQ(RegionName(server, 82010, 0), u"Seoul") << "regions are looked up among regions";
}

// Built-in rows run from 1 to 12 in four languages. Row 13 or language 4 gives an empty name, and
// each row can report its parent row.
TEST_F(RegionsTest, BuiltInRows) {
  EXPECT_EQ(BuiltInRegionName(1, 0), u"All");
  EXPECT_EQ(BuiltInRegionName(9, 1), u"동남아시아");
  EXPECT_EQ(BuiltInRegionName(12, 2), u"オーストラリア");
  EXPECT_EQ(BuiltInRegionName(8, 3), u"拉丁美洲");
  EXPECT_TRUE(BuiltInRegionName(13, 0).empty());
  EXPECT_TRUE(BuiltInRegionName(1, 4).empty());
  EXPECT_EQ(BuiltInRegionParent(12), 7);
  EXPECT_EQ(BuiltInRegionParent(10), 4);
  EXPECT_EQ(BuiltInRegionParent(2), 1);
}

// A built-in row comes back as its row number times 1000000, so row 9 gives 9000000. A country or
// region comes back as its data index, and the name and parent may be in any of the languages. A
// hit writes nothing to the log.
TEST_F(RegionsTest, AreaName2DataIndex) {
  struct Case {
    std::u16string name, parent;
    int language;
    int32_t index;
  };
  const Case cases[] = {
      {u"All", u"", 0, 1000000},
      {u"全体", u"", 2, 1000000},
      {u"South-East Asia", u"Asia", 0, 9000000},
      {u"동남아시아", u"아시아", 1, 9000000},
      {u"Asia", u"All", 0, 4000000},
      {u"Korea", u"Asia", 0, 0},  // a country under its group row
      {u"Thailand", u"South-East Asia", 0, 4},
      {u"Seoul", u"Korea", 0, 5},  // a region under its country
      {u"서울", u"한국", 1, 6},
      {u"Hokkaido", u"Japan", 0, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreaName2DataIndex(log, server, c.name, c.parent, c.language), c.index)
        << core::Utf16ToUtf8(c.name);
  }
  EXPECT_TRUE(sink.Lines().empty()) << sink.Text();
}

// Each miss returns -1 and writes one ERR_NOT_FOUND line that quotes the name and the parent.
TEST_F(RegionsTest, AreaName2DataIndexMisses) {
  // "All" is a row, so only countries of group 1 are searched.
  EXPECT_EQ(AreaName2DataIndex(log, server, u"South-East Asia", u"All", 0), -1);
  EXPECT_EQ(AreaName2DataIndex(log, server, u"Korea", u"Europe", 0), -1) << "wrong group";
  EXPECT_EQ(AreaName2DataIndex(log, server, u"Seoul", u"Japan", 0), -1) << "wrong country";
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              "*** AreaName2DataIndex(): ERR_NOT_FOUND [South-East Asia][All]\r\n",
                              "*** AreaName2DataIndex(): ERR_NOT_FOUND [Korea][Europe]\r\n",
                              "*** AreaName2DataIndex(): ERR_NOT_FOUND [Seoul][Japan]\r\n"}));
  sink.Clear();
  EXPECT_EQ(AreaName2DataIndex(log, server, u"All", u"", 4), -1);
  EXPECT_TRUE(sink.Lines().empty()) << "a bad language is refused without a line";
}

// A missing region and a bare country both give 255 without logging. Only once the time zone table
// is emptied does a lookup log NO TIME ZONE DATA.
TEST_F(RegionsTest, TimeZones) {
  EXPECT_EQ(server.TimeZoneOfRegion(log, 82010), 18);
  EXPECT_EQ(server.TimeZoneOfRegion(log, 81123), 19) << "Japanese districts share their tens";
  EXPECT_EQ(server.TimeZoneOfRegion(log, 66001), 14);
  EXPECT_EQ(server.TimeZoneOfRegion(log, 82), 255) << "countries have no time zone";
  EXPECT_EQ(server.TimeZoneOfRegion(log, 44001), 255);
  EXPECT_TRUE(sink.Lines().empty());
  server.timeZones.clear();
  EXPECT_EQ(server.TimeZoneOfRegion(log, 82010), 255);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** NO TIME ZONE DATA!\r\n"});
}

}  // namespace
}  // namespace qlm::coursedb

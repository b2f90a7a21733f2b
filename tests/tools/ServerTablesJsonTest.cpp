/*
 * Checks that ParseServerTablesJson fills coursedb::ServerTablesData from JSON records, country
 * and region index lists, groups and time zones, and that broken input is refused by returning
 * true with a non-empty error.
 */
#include <gtest/gtest.h>

#include "core/Log.h"
#include "tools/lib/ServerTablesJson.h"

namespace qlm::tools {
namespace {

TEST(ServerTablesJsonTest, ReadsTheTables) {
  const char* json = R"({
    "records": [{"code": 82, "language": 0, "name": "Korea"},
                {"code": 82, "language": 1, "name": "한국"},
                {"code": 82010, "language": 0, "name": "Seoul"}],
    "countries": [0],
    "regions": [2],
    "groups": [[82, 4]],
    "timeZones": [0, 18]
  })";
  coursedb::ServerTablesData t;
  std::string error;
  // Returns false on success; the two index lists together give IndexLength 2, so IndexEntry(1) is
  // the record with code 82010.
  ASSERT_FALSE(ParseServerTablesJson(json, t, error)) << error;
  EXPECT_EQ(t.CountryCount(), 1);
  EXPECT_EQ(t.IndexLength(), 2);
  EXPECT_EQ(t.RecordName(1), u"한국");
  EXPECT_EQ(t.RecordCode(t.IndexEntry(1)), 82010u);
  EXPECT_EQ(t.GroupOf(0), 4u);
  core::Log log;
  EXPECT_EQ(t.TimeZoneOfRegion(log, 82010), 18);
}

TEST(ServerTablesJsonTest, RefusesBrokenTables) {
  const char* cases[] = {
      "[1, 2]",
      R"({"records": [{"code": 82, "name": "Korea"}]})",
      R"({"records": [{"code": 82, "language": 0, "name": "Korea"}], "countries": [1]})",
      R"({"records": [{"code": 82, "language": 0, "name": "Korea"}], "countries": [0],
          "timeZones": [1, 2]})",
      R"({"groups": [[82]]})",
      R"({"records": [{"code": 82, "language": 0, "name": "Korea"}], "countries": [0],
          "timeZones": [256]})",
      "{not json",
  };
  for (const char* json : cases) {
    coursedb::ServerTablesData t;
    std::string error;
    // Each string is broken in its own way, from not being JSON at all to a time zone of 256.
    EXPECT_TRUE(ParseServerTablesJson(json, t, error)) << json;
    EXPECT_FALSE(error.empty()) << json;
  }
}

}  // namespace
}  // namespace qlm::tools

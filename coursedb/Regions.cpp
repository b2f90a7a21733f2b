/*
 * Places clubs and tree nodes in the region tree, whose twelve upper rows are fixed and whose
 * countries and regions come from the server's name records. A club code gives its country and
 * region by integer division, and the group table gives the built-in row a country hangs under.
 * Index positions below CountryCount hold countries and those from CountryCount to IndexLength
 * hold regions. Every lookup by position goes through NameRecordForLanguage, so names and codes
 * are read in the requested language where a neighbouring record has it.
 */
#include "coursedb/Regions.h"

#include "core/Text.h"
#include "coursedb/ClubRecord.h"

namespace qlm::coursedb {

namespace {

// One name per interface language, and the row number (1-based) of the row it is shown under. Row
// 9 names 4, which is Asia, and row 12 names 7, which is Oceania.
struct BuiltInRow {
  const char16_t* name[kInterfaceLanguages];
  int parent;
};

constexpr BuiltInRow kRows[kBuiltInRegionRows] = {
    {{u"All", u"전체", u"全体", u"全体"}, 0},
    {{u"USA", u"미국", u"米国", u"美国"}, 1},
    {{u"Canada", u"캐나다", u"カナダ", u"加拿大"}, 1},
    {{u"Asia", u"아시아", u"アジア", u"亚洲"}, 1},
    {{u"Europe", u"유럽", u"ヨーロッパ", u"欧洲"}, 1},
    {{u"Africa", u"아프리카", u"アフリカ", u"非洲"}, 1},
    {{u"Oceania", u"오세아니아", u"オセアニア", u"大洋洲"}, 1},
    {{u"Latin America", u"중남미", u"中南米", u"拉丁美洲"}, 1},
    {{u"South-East Asia", u"동남아시아", u"東南アジア", u"东南亚"}, 4},
    {{u"Central Asia", u"중앙아시아", u"中央アジア", u"中亚"}, 4},
    {{u"Middle East", u"중동", u"中東", u"中东"}, 4},
    {{u"Australia", u"호주", u"オーストラリア", u"澳大利亚"}, 7},
};

// The name and code of the record chosen for a position. Used when the parent of a region is a
// country known only by its displayed name.
std::u16string_view NameOfPosition(const ServerTables& server, int32_t position, int language) {
  return server.RecordName(NameRecordForLanguage(server, position, language));
}

uint32_t CodeOfPosition(const ServerTables& server, int32_t position, int language) {
  return server.RecordCode(NameRecordForLanguage(server, position, language));
}

}  // namespace

std::u16string_view BuiltInRegionName(int row, int language) {
  // Rows are numbered from 1, so row r is kRows[r - 1].
  if (row < 1 || row > kBuiltInRegionRows || language < 0 || language >= kInterfaceLanguages) {
    return {};
  }
  return kRows[row - 1].name[language];
}

int BuiltInRegionParent(int row) {
  if (row < 1 || row > kBuiltInRegionRows) return 0;
  return kRows[row - 1].parent;
}

int32_t RegionGroupOfCountry(const ServerTables& server, uint32_t country) {
  if (country >= 1000) return 0;
  // A linear scan in which the first group entry for the country wins.
  for (int32_t i = 0; i < server.GroupCount(); ++i) {
    if (server.GroupCountry(i) == country) return static_cast<int32_t>(server.GroupOf(i));
  }
  return 1;
}

ClubRegion RegionOfClub(const ServerTables& server, uint32_t code) {
  ClubRegion r;
  // Test clubs all get the same country and region, so they land together whatever their code.
  if (IsTestClub(code)) {
    r.country = 999;
    r.region = 999999;
  } else {
    // Example: code 82012345 gives country 82012345 / 1000000 = 82 and region 82012345 / 1000 =
    // 82012.
    r.country = static_cast<int32_t>(code / 1000000);
    r.region = static_cast<int32_t>(code / 1000);
    // Japan numbers its regions by tens; the last digit is a district.
    if (r.country == 81) r.region = r.region / 10 * 10;
  }
  // For a test club the group is whatever the table lists for 999, or 1 when it lists nothing.
  r.group = RegionGroupOfCountry(server, static_cast<uint32_t>(r.country));
  return r;
}

// Records of one code are taken to lie next to each other. The search looks at the record itself
// and up to three after it, then up to three before it, and stops in each direction at the first
// record with another code. Example: position → record 10, with records 9..12 sharing its code.
// Language found at 12 gives 12; found nowhere gives 10.
int32_t NameRecordForLanguage(const ServerTables& server, int32_t position, int language) {
  const int32_t r = server.IndexEntry(position);
  if (r < 0 || r >= server.NameRecordCount()) return -1;
  const uint32_t code = server.RecordCode(r);
  auto fits = [&](int32_t q) {
    return q >= 0 && q < server.NameRecordCount() && server.RecordCode(q) == code;
  };
  for (int32_t q = r; q <= r + 3 && fits(q); ++q) {
    if (server.RecordLanguage(q) == static_cast<uint32_t>(language)) return q;
  }
  for (int32_t q = r - 1; q >= r - 3 && fits(q); --q) {
    if (server.RecordLanguage(q) == static_cast<uint32_t>(language)) return q;
  }
  return r;
}

std::u16string RegionName(const ServerTables& server, uint32_t code, int language) {
  // Codes above 999 are regions, so only region positions are searched; otherwise only country
  // positions are. The first match wins.
  const bool region = code > 999;
  const int32_t from = region ? server.CountryCount() : 0;
  const int32_t to = region ? server.IndexLength() : server.CountryCount();
  for (int32_t pos = from; pos < to; ++pos) {
    const int32_t r = NameRecordForLanguage(server, pos, language);
    if (r >= 0 && server.RecordCode(r) == code) return std::u16string(server.RecordName(r));
  }
  return u"X";
}

int32_t AreaName2DataIndex(core::Log& log, const ServerTables& server, std::u16string_view name,
                           std::u16string_view parent, int language) {
  if (language < 0 || language >= kInterfaceLanguages) return -1;
  // The root matches by name alone, whatever the parent.
  if (name == BuiltInRegionName(1, language)) return 1000000;
  // A built-in row must match both its own name and its parent's name. Example: "Asia" under "All"
  // gives 4 * 1000000 = 4000000.
  for (int row = 2; row <= kBuiltInRegionRows; ++row) {
    if (name == BuiltInRegionName(row, language) &&
        parent == BuiltInRegionName(BuiltInRegionParent(row), language)) {
      return row * 1000000;
    }
  }
  int parentRow = 0;
  // The first built-in row named like the parent. When one is found, `name` must be a country in
  // that row's group.
  for (int row = 1; row <= kBuiltInRegionRows && parentRow == 0; ++row) {
    if (parent == BuiltInRegionName(row, language)) parentRow = row;
  }
  if (parentRow != 0) {
    // A country under a built-in row.
    for (int32_t pos = 0; pos < server.CountryCount(); ++pos) {
      // The match returns the name record number, not the index position.
      const int32_t r = NameRecordForLanguage(server, pos, language);
      if (r >= 0 && server.RecordName(r) == name &&
          RegionGroupOfCountry(server, server.RecordCode(r)) == parentRow) {
        return r;
      }
    }
  } else {
    // A region under its country.
    int32_t country = -1;
    // Otherwise the parent is taken as a country: its code comes from the first country position
    // whose name matches. Its regions are then those whose code / 1000 equals that code.
    for (int32_t pos = 0; pos < server.CountryCount() && country < 0; ++pos) {
      if (NameOfPosition(server, pos, language) == parent) {
        country = static_cast<int32_t>(CodeOfPosition(server, pos, language));
      }
    }
    if (country >= 0) {
      for (int32_t pos = server.CountryCount(); pos < server.IndexLength(); ++pos) {
        const int32_t r = NameRecordForLanguage(server, pos, language);
        if (r >= 0 && server.RecordName(r) == name &&
            server.RecordCode(r) / 1000 == static_cast<uint32_t>(country)) {
          return r;
        }
      }
    }
  }
  // Every miss is logged with both names, converted to UTF-8.
  log.LogLine("*** AreaName2DataIndex(): ERR_NOT_FOUND [%s][%s]\r\n",
              core::Utf16ToUtf8(name).c_str(), core::Utf16ToUtf8(parent).c_str());
  return -1;
}

}  // namespace qlm::coursedb

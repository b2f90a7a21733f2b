#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Log.h"
#include "coursedb/ServerTables.h"

namespace qlm::coursedb {

// The fixed upper rows of the region tree, numbered 1..12.
inline constexpr int kBuiltInRegionRows = 12;
inline constexpr int kInterfaceLanguages = 4;

// The row's name in an interface language (0 English, 1 Korean, 2 Japanese,
// 3 Chinese); empty outside the table.
std::u16string_view BuiltInRegionName(int row, int language);
// The row under which a row is shown; 0 for row 1 and outside the table.
int BuiltInRegionParent(int row);

struct ClubRegion {
  int32_t group = 0;    // built-in row the country is shown under
  int32_t country = 0;  // telephone country code
  int32_t region = 0;   // country * 1000 + region number
};

ClubRegion RegionOfClub(const ServerTables& server, uint32_t code);

// The group of a country code by the group table: 0 for codes of 1000 and
// above, 1 when the table does not list the country.
int32_t RegionGroupOfCountry(const ServerTables& server, uint32_t country);

// The record of index position `position` in `language` when a neighbour of
// the same code has it, else the position's own record; -1 outside the table.
int32_t NameRecordForLanguage(const ServerTables& server, int32_t position, int language);

// A country's (code below 1000) or region's name; "X" when none is listed.
std::u16string RegionName(const ServerTables& server, uint32_t code, int language);

// The data index of a tree node: 1000000 for the root, row * 1000000 for a
// built-in row, else a name record number; -1 when nothing is found.
int32_t AreaName2DataIndex(core::Log& log, const ServerTables& server, std::u16string_view name,
                           std::u16string_view parent, int language);

}  // namespace qlm::coursedb

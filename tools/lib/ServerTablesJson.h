#pragma once

#include <string>
#include <string_view>

#include "coursedb/ServerTables.h"

namespace qlm::tools {

// Reads the region tables the device image builder needs from a small JSON
// description:
//
//   {
//     "records":   [{"code": 82, "language": 0, "name": "Korea"}, ...],
//     "countries": [0, 2],        // record numbers, index positions 0..N1-1
//     "regions":   [5, 7],        // record numbers, index positions N1..NA-1
//     "groups":    [[82, 4], ...],  // {country code, region group}
//     "timeZones": [0, 0, 18, 19]   // optional: one byte per index position
//   }
//
// True on failure, with `error` saying what is wrong.
bool ParseServerTablesJson(std::string_view json, coursedb::ServerTablesData& out,
                           std::string& error);

}  // namespace qlm::tools

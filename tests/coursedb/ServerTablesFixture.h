#pragma once

// Small server tables for the region lookups and DB25 time zones.

#include "coursedb/ServerTables.h"

namespace qlm::coursedb::testing {

// Countries Korea (82), Japan (81), Thailand (66); regions Seoul (82010),
// Hokkaido (81120), Bangkok (66001). Japan's index entry points at its
// Japanese record, so lookups in English must look back.
inline ServerTablesData SmallServerTables() {
  ServerTablesData t;
  t.records = {
      {82, 0, u"Korea"},   {82, 1, u"한국"},        {81, 0, u"Japan"},
      {81, 2, u"日本"},    {66, 0, u"Thailand"},    {82010, 0, u"Seoul"},
      {82010, 1, u"서울"}, {81120, 0, u"Hokkaido"}, {66001, 0, u"Bangkok"},
  };
  t.index = {0, 3, 4, 5, 7, 8};
  t.countryCount = 3;
  t.groups = {{82, 4}, {81, 4}, {66, 9}};
  t.timeZones = {0, 0, 0, 18, 19, 14};
  return t;
}

}  // namespace qlm::coursedb::testing

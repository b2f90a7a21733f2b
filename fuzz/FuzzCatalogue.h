#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/Bytes.h"
#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/LoadBDB.h"

namespace qlm::fuzz {

// Where a club of a fuzzer's catalogue lies.
struct ClubPlace {
  uint32_t code;
  int32_t lat, lon;
};

// A small catalogue of nine-hole clubs at the places given, loaded as the
// manager loads the served file, for the matchers the fuzzers drive.
inline coursedb::CourseDatabase LoadCatalogue(std::initializer_list<ClubPlace> places) {
  coursedb::Catalogue c;
  for (const ClubPlace& k : places) {
    coursedb::CatalogueClub club;
    club.record = {k.code, 0x10, 2611, k.lat, k.lon, 280000, 900, 1100, 0};
    club.nameText = "Club";
    club.courses.push_back({0, 1, 10, "Main"});
    club.holes.resize(9);
    c.clubs.push_back(club);
  }
  core::Bytes file;
  std::string error;
  coursedb::WriteCatalogue(c, file, error);
  core::Log log;
  coursedb::CourseDatabase loaded;
  coursedb::LoadBDBImage(loaded, log, file, 0);
  return loaded;
}

}  // namespace qlm::fuzz

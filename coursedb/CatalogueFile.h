#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/HoleRecord.h"

namespace qlm::coursedb {

// A course database as plain data, for writing files (the authoring tool,
// the tests' fixtures) and for reading a loaded one back out.
struct CatalogueCourse {
  uint16_t tag = 0;
  uint8_t firstHole = 1;
  uint8_t endHole = 1;  // one past the last hole
  std::string nameText;

  bool operator==(const CatalogueCourse&) const = default;
};

struct CatalogueClub {
  ClubRecord record;  // GCPTR is assigned when the file is written
  uint16_t NS = 1;
  uint16_t value = 0;
  std::string nameText;
  std::vector<CatalogueCourse> courses;
  std::vector<HoleRecord> holes;

  bool operator==(const CatalogueClub&) const = default;
};

struct Catalogue {
  uint8_t deviceByte = 0;
  uint8_t year = 26, month = 1, day = 1;  // the date mark before C-INFO
  std::vector<CatalogueClub> clubs;

  bool operator==(const Catalogue&) const = default;
};

// Writes a course database file. The clubs are stored in ascending order of
// longitude, as readers rely on; clubs of equal longitude keep their order.
// True on failure, with `error` saying which club or field is wrong.
bool WriteCatalogue(const Catalogue& catalogue, core::Bytes& out, std::string& error);

// The clubs of a loaded database in club index order.
bool ReadCatalogue(const CourseDatabase& db, Catalogue& out);

}  // namespace qlm::coursedb

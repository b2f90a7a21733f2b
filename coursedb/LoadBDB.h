#pragma once

#include "core/Bytes.h"
#include "core/Log.h"
#include "coursedb/CourseDatabase.h"

namespace qlm::coursedb {

// Builds the catalogue model on a downloaded course database file: validates
// it, reads the per-club arrays out of it and sorts the clubs by their names
// in `language` (the interface language). The database takes the image.
// True on failure; every failure is logged and leaves no database loaded.
bool LoadBDBImage(CourseDatabase& db, core::Log& log, core::Bytes image, int language);

// Orders RB2GC by the clubs' display names in `language`. Names that compare
// equal keep their club order.
void SortClubsByName(CourseDatabase& db, int language);

}  // namespace qlm::coursedb

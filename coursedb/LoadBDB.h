#pragma once

#include "core/Bytes.h"
#include "core/Log.h"
#include "core/ProgressBar.h"
#include "coursedb/CourseDatabase.h"
#include "web/WebAccess.h"

namespace qlm::coursedb {

// Builds the catalogue model on a downloaded course database file: validates
// it, reads the per-club arrays out of it and sorts the clubs by their names
// in `language` (the interface language). The database takes the image.
// True on failure; every failure is logged and leaves no database loaded.
bool LoadBDBImage(CourseDatabase& db, core::Log& log, core::Bytes image, int language);

// Why a load from the server failed. The user is told different things: a
// file that never arrived points at the connection, one that arrived whole
// and failed the checks at the server.
enum class LoadFailure { kNone, kNotFetched, kDamaged };

// Replaces the catalogue with the course database file at `url`: releases
// the current one, downloads the file whole (moving `progress`), then builds
// the model as LoadBDBImage does. True on failure, with its reason in `why`
// when given; afterwards no database is loaded.
bool LoadBDB(CourseDatabase& db, web::WebAccess& web, const std::string& url,
             core::ProgressBar* progress, int language, LoadFailure* why = nullptr);

// Orders RB2GC by the clubs' display names in `language`. Names that compare
// equal keep their club order.
void SortClubsByName(CourseDatabase& db, int language);

}  // namespace qlm::coursedb

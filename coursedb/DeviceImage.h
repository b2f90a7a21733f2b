#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/CourseTypes.h"
#include "core/Log.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/ServerTables.h"

namespace qlm::coursedb {

// Device database image versions.
enum ImageVersion : int { kDB15 = 15, kDB16 = 16, kDB20 = 20, kDB25 = 25 };

// What a build takes besides the catalogue.
struct ImageSources {
  // Time zones of DB25 images; without it every club gets 255.
  const ServerTables* server = nullptr;
  // The language information block. When given it is loaded before any
  // build, as the manager does; DB25 images cannot be built without it.
  LanguageInformationSource* linf = nullptr;
};

// Sizes the image of the Selected clubs. True on failure (logged).
bool SizeBDB(core::Log& log, const CourseDatabase& db, int version, core::DatabaseSummary& summary,
             bool keepOffsets, bool logIt, const LanguageInformationSource* linf);

// Builds the image sized by SizeBDB into `buffer`, which must hold summary.EA
// bytes. For DB25 the final LR and EA are written back into the summary, and
// EA bytes are what the device gets. True on failure (logged); the buffer
// must then not be transferred.
bool MakeBDB(core::Log& log, const CourseDatabase& db, int version, core::DatabaseSummary& summary,
             bool keepOffsets, bool logIt, std::span<uint8_t> buffer, uint8_t deviceByte,
             const ImageSources& sources);

// A quick byte count of the non-test clubs having a bit of `mask`, for the
// memory gauge; -1 for an unknown version or when nothing is loaded.
int64_t EstimateMemory(core::Log& log, const CourseDatabase& db, int version, uint8_t mask,
                       bool keepOffsets);

// A DB25 club name: the default name folded to ASCII, ending before the first
// '_' or NUL, at most 80 bytes.
std::string Db25ClubName(std::string_view defaultName);

}  // namespace qlm::coursedb

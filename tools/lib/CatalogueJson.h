#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "coursedb/CatalogueFile.h"

namespace qlm::tools {

using Json = nlohmann::ordered_json;

// The readable form of a course database (schema in tools/README.md).
Json CatalogueToJson(const coursedb::Catalogue& catalogue);
// True on failure, with `error` naming the club and field.
bool CatalogueFromJson(const Json& json, coursedb::Catalogue& out, std::string& error);

// The JSON as text: one key per line, but each hole and each course on a
// single line, so that a catalogue stays readable and diffable.
std::string FormatCatalogueJson(const Json& json);

}  // namespace qlm::tools

#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/Bytes.h"

namespace qlm::tools {

// The server information file in readable form. Two shapes are read:
//
// the flat shape, one to one with the file (what DumpServerInformation
// writes):
//   {"version": 7, "names": [{"code", "language", "name"}],
//    "groups": [{"country", "group"}], "i2": n,
//    "index": [{"record", "timeZone"}],          // the first len(groups) are countries
//    "models": [{"model", "latest", "voices": [..]}],
//    "voiceData": ["..."], "links": ["..."], "timeZones": true}
//
// and the authored shape, a tree of countries and regions with a name per
// interface language, from which the file of one language is made:
//   {"version": 7, "countries": [{"code", "group", "timeZone", "names": [4],
//                                 "regions": [{"code", "timeZone", "names": [4]}]}],
//    "models": [...], "voiceData": [...], "links": [...]}
//
// See tools/SERVER-DATA.md.

// The authored shape for one interface language, as the flat shape.
nlohmann::json FlattenServerInformation(const nlohmann::json& authored, int language);

// The decoded file of a description of either shape (the authored one for
// `language`). Throws std::runtime_error on a description that cannot be
// written (counts beyond the format's limits, a missing field).
core::Bytes EncodeServerInformation(const nlohmann::json& description, int language = 0);
// The stored form: the decoded length, then the zero-run compressed bytes.
core::Bytes CompressServerInformation(core::ByteSpan decoded);
// The flat shape of a decoded file; throws std::runtime_error when the file
// does not parse.
nlohmann::json DumpServerInformation(core::ByteSpan decoded);

// The language information file:
//   {"word": n,                      // bytes 4..7, not read by the manager
//    "a": ["22 hex digits", ...],    // the A records of 11 bytes
//    "b": ["20 hex digits", ...],    // the B records of 10 bytes
//    "tail": n}                      // the 4 bytes after "ALTA"
core::Bytes EncodeLanguageInformation(const nlohmann::json& description);
nlohmann::json DumpLanguageInformation(core::ByteSpan file);

}  // namespace qlm::tools

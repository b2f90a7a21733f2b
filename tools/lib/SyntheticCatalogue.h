#pragma once

#include <cstdint>

#include "coursedb/CatalogueFile.h"

namespace qlm::tools {

// A made-up but realistic catalogue of `clubs` clubs (1..65535): clubs in
// Korea, Japan, the USA, Europe and a few other countries, names in their
// home languages with tagged translations, a mix of hole layouts, and a few
// test clubs. The same seed gives the same catalogue.
coursedb::Catalogue SyntheticCatalogue(int clubs, uint32_t seed);

}  // namespace qlm::tools

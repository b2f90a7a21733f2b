// The course database validation and loader on any bytes, then every
// accessor on whatever loaded. Inputs whose first byte is odd patch a small
// valid catalogue instead of standing for the file themselves, so that the
// fuzzer also reaches the loader's later steps and the decoders.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/Validation.h"
#include "tools/lib/SyntheticCatalogue.h"

namespace {

using namespace qlm;

// The loader sizes its per-club arrays from the header's club count before it
// checks the file; a claim of tens of thousands of clubs in a file of a few
// hundred bytes only costs the fuzzer time, so such inputs are skipped.
constexpr size_t kMostClubsTried = 256;

// The synthetic catalogues the patches apply to, written once each: building
// and encoding one for every input cost more than all the checks after it.
const core::Bytes& BaseCatalogue(int clubs, uint8_t seed) {
  static std::array<std::array<core::Bytes, 256>, 4> written;
  core::Bytes& image = written[clubs - 1][seed];
  if (image.empty()) {
    std::string error;
    coursedb::WriteCatalogue(tools::SyntheticCatalogue(clubs, seed), image, error);
  }
  return image;
}

core::Bytes Patched(const uint8_t* data, size_t size) {
  core::Bytes image = BaseCatalogue(1 + data[1 % size] % 4, data[2 % size]);
  // The rest is (offset high, offset low, xor) triples; 0xFFFF cuts the file.
  for (size_t i = 3; i + 2 < size && !image.empty(); i += 3) {
    const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]);
    if (at == 0xFFFF)
      image.resize(data[i + 2] * image.size() / 256);
    else
      image[at % image.size()] ^= data[i + 2];
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  core::Bytes image = (data[0] & 1) ? Patched(data, size) : core::Bytes(data + 1, data + size);
  if (coursedb::ClaimedClubCount(image) > kMostClubsTried) return 0;

  core::CapturingSink sink;
  core::Log log(&sink);
  core::DatabaseSummary summary;
  const bool invalid = coursedb::CheckBDB(log, image, summary);

  coursedb::CourseDatabase db;
  const bool failed = coursedb::LoadBDBImage(db, log, image, data[0] >> 1 & 3);
  if (invalid && !failed) __builtin_trap();
  if (failed != !db.loaded()) __builtin_trap();
  if (!db.loaded()) return 0;

  const int32_t nc = db.clubCount();
  std::vector<int32_t> seen(db.RB2GC());
  std::sort(seen.begin(), seen.end());
  for (int32_t i = 0; i < nc; ++i) {
    if (seen[i] != i || db.GC2RB()[db.RB2GC()[i]] != i) __builtin_trap();
  }
  // The display order is a stable sort under the name comparison.
  const int language = data[0] >> 1 & 3;
  for (int32_t p = 1; p < nc; ++p) {
    const int order =
        core::CompareNameBytes(db.DisplayName(p - 1, language), db.DisplayName(p, language));
    if (order > 0 || (order == 0 && db.RB2GC()[p - 1] > db.RB2GC()[p])) __builtin_trap();
  }
  std::vector<coursedb::HoleRecord> holes;
  for (int32_t g = 0; g < nc; ++g) {
    const coursedb::ClubEntry entry = db.Entry(g);
    for (const auto& course : entry.courses) coursedb::ParseNameText(course.nameText);
    for (int language = -1; language < coursedb::kLanguageCount; ++language) {
      db.ClubName(g, language);
    }
    db.Holes(g, holes);
    db.DisplayName(g, 2);
    // The encoder takes whatever the decoder gave. The layout follows the
    // club's flags, so one hole of each club reaches every layout there is;
    // encoding every hole took half of each run.
    if (!holes.empty()) coursedb::EncodeHoleRecord(holes.front(), db.Club(g).flags);
  }
  coursedb::DatabaseDate(db);
  coursedb::Catalogue catalogue;
  coursedb::ReadCatalogue(db, catalogue);
  return 0;
}

/*
 * Converts between Catalogue data and the bytes of a course database file. WriteCatalogue first
 * checks every club and encodes its hole block, then sorts club indices by longitude. It writes in
 * order: a 12-byte header, the hole blocks, a 4-byte date mark, the counted club record table
 * pointing into the blocks, and the "RD16" entry section of '@' club entries and '^' course heads
 * closed by "ED16". CA and the entry header are patched in once their sizes are known.
 * ReadCatalogue rebuilds the data from a loaded CourseDatabase.
 */
#include "coursedb/CatalogueFile.h"

#include <algorithm>
#include <numeric>

#include "core/Log.h"

namespace qlm::coursedb {

namespace {

// A byte for which EndsNameText holds would cut the name short in the entry section, so such names
// are refused.
bool ValidNameText(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return EndsNameText(static_cast<uint8_t>(c)); });
}

// Checks one club and encodes its hole block (NH and the records); an
// empty result means it can be written as it is.
std::string EncodeClub(const CatalogueClub& club, core::Bytes& block) {
  const uint32_t code = club.record.CCODE;
  auto problem = [code](const std::string& what) {
    return core::Format("club %ld: %s", static_cast<long>(code), what.c_str());
  };
  ClubRecord record = club.record;
  // GCPTR is zeroed for the fit check because the real pointer is only known once the blocks are
  // laid out.
  record.GCPTR = 0;
  if (!ClubRecordFits(record)) return problem("a field of the club record is out of range");
  // NH is a single byte that must lie in 1..kMaxHolesPerClub.
  if (club.holes.empty() || club.holes.size() > kMaxHolesPerClub) {
    return problem(core::Format("%ld holes (1..72)", static_cast<long>(club.holes.size())));
  }
  block.clear();
  // Each hole record's size depends on the club flags, so a block is 1 + holes × HoleRecordSize
  // bytes.
  block.reserve(1 + club.holes.size() * HoleRecordSize(record.flags));
  block.push_back(static_cast<uint8_t>(club.holes.size()));
  for (size_t i = 0; i < club.holes.size(); ++i) {
    const EncodedHole hole = EncodeHoleRecord(club.holes[i], record.flags);
    if (!hole.fits) {
      return problem(core::Format("hole %ld does not fit flags 0x%02X", static_cast<long>(i + 1),
                                  static_cast<unsigned>(record.flags)));
    }
    block.insert(block.end(), hole.bytes.begin(), hole.bytes.end());
  }
  if (!ValidNameText(club.nameText)) return problem("name holds '@', '^' or NUL");
  for (const auto& course : club.courses) {
    if (!ValidNameText(course.nameText)) return problem("course name holds '@', '^' or NUL");
  }
  return {};
}

}  // namespace

// True means failure. `out` is assigned only at the very end, so it is left as it was on any
// error.
bool WriteCatalogue(const Catalogue& catalogue, core::Bytes& out, std::string& error) {
  error.clear();
  const auto& clubs = catalogue.clubs;
  // The club count is stored in a 16-bit field.
  if (clubs.empty() || clubs.size() > 0xFFFF) {
    error = core::Format("%ld clubs (1..65535)", static_cast<long>(clubs.size()));
    return true;
  }
  // All blocks are encoded before any output, so every club is checked first and the total size is
  // known for the reserve.
  std::vector<core::Bytes> blocks(clubs.size());
  for (size_t i = 0; i < clubs.size(); ++i) {
    error = EncodeClub(clubs[i], blocks[i]);
    if (!error.empty()) return true;
  }
  std::vector<size_t> order(clubs.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than clubs, so clubs[i], blocks[i] and blockAt[i] stay paired.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return clubs[a].record.GCLON < clubs[b].record.GCLON;
  });

  size_t blockBytes = 0;
  for (const auto& block : blocks) blockBytes += block.size();
  core::ByteWriter w;
  // Roughly the whole file, so that it is allocated once.
  w.bytes().reserve(16 + blockBytes + (kClubRecordSize + 64) * clubs.size());
  // Header: magic, device byte, test-club count; CA follows once the hole
  // blocks are written.
  w.bytes().assign(12, 0);
  std::copy_n(kDatabaseMagic, 6, w.bytes().begin());
  w.bytes()[6] = catalogue.deviceByte;
  w.bytes()[7] = static_cast<uint8_t>(std::count_if(
      clubs.begin(), clubs.end(), [](const auto& c) { return IsTestClub(c.record.CCODE); }));

  std::vector<uint32_t> blockAt(clubs.size());
  for (size_t i : order) {
    // Each block's offset from the start of the file becomes that club's GCPTR.
    blockAt[i] = static_cast<uint32_t>(w.size());
    w.Append(blocks[i]);
    // Swapping with an empty vector frees each block once it is copied, so the blocks are not held
    // twice at the peak.
    core::Bytes().swap(blocks[i]);
  }
  w.U8('C');
  // Day and month are stored plus 32; ReadCatalogue subtracts it again. Example: day 1 is written
  // as 33.
  w.U8(catalogue.day + 32u);
  w.U8(catalogue.year);
  w.U8(catalogue.month + 32u);
  const size_t ca = w.size();
  // Every block offset lies below CA, and GCPTR holds 28 bits.
  if (ca > 0x0FFFFFFF) {
    error = "hole data passes 256 MiB";
    return true;
  }
  core::PutU32LE(&w.bytes()[8], static_cast<uint32_t>(ca));

  w.U16LE(static_cast<uint32_t>(clubs.size()));
  for (size_t i : order) {
    ClubRecord record = clubs[i].record;
    record.GCPTR = blockAt[i];
    const auto bytes = EncodeClubRecord(record);
    w.Append(core::ByteSpan(bytes));
  }
  w.Append(std::string_view("RD16"));

  const size_t ra = w.size();
  // Space for the entry header, filled in after the entries.
  w.Zeros(kRInfoHeadSize);
  uint32_t nsSum = 0;
  for (size_t i : order) {
    const CatalogueClub& club = clubs[i];
    // Each course head is '^' plus four bytes (tag, first hole, end hole), which NextEntryMark
    // steps over whole.
    w.U8(kEntryMark);
    w.U32BE(club.record.CCODE);
    w.U16BE(club.NS);
    w.U16BE(club.value);
    w.Append(club.nameText);
    for (const auto& course : club.courses) {
      w.U8(kCourseMark);
      w.U16BE(course.tag);
      w.U8(course.firstHole);
      w.U8(course.endHole);
      w.Append(course.nameText);
    }
    nsSum += club.NS;
  }
  w.U8(kEntryMark);
  w.Append(std::string_view("ED16"));
  // The length runs from the header's first byte through the closing '@', excluding "ED16". It
  // must fit the 24-bit field.
  const size_t lr = w.size() - ra - 4;
  if (lr > 0xFFFFFF) {
    error = "club entries pass 16 MiB";
    return true;
  }
  // Entry header, big-endian: 3-byte length, 2-byte club count, 2-byte NS sum.
  core::PutU24BE(&w.bytes()[ra], static_cast<uint32_t>(lr));
  core::PutU16BE(&w.bytes()[ra + 3], static_cast<uint32_t>(clubs.size()));
  // The header holds 16 bits of the sum; readers that need it all add the
  // entries up themselves.
  core::PutU16BE(&w.bytes()[ra + 5], nsSum & 0xFFFF);
  out = std::move(w.bytes());
  return false;
}

bool ReadCatalogue(const CourseDatabase& db, Catalogue& out) {
  out = Catalogue{};
  if (!db.loaded()) return false;
  core::ByteSpan image = db.image();
  const uint32_t ca = static_cast<uint32_t>(db.summary().CA);
  out.deviceByte = image[6];
  // The date mark's day, year and month are the three bytes just before CA.
  out.day = static_cast<uint8_t>(image[ca - 3] - 32);
  out.year = image[ca - 2];
  out.month = static_cast<uint8_t>(image[ca - 1] - 32);
  out.clubs.resize(static_cast<size_t>(db.clubCount()));
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    CatalogueClub& club = out.clubs[g];
    club.record = db.Club(g);
    // Cleared to match WriteCatalogue's input form, since GCPTR is assigned during layout.
    club.record.GCPTR = 0;
    const ClubEntry entry = db.Entry(g);
    club.NS = entry.NS;
    club.value = entry.value;
    club.nameText = entry.nameText;
    for (const auto& block : entry.courses) {
      club.courses.push_back(
          {block.tag, block.firstHole, block.endHole, std::string(block.nameText)});
    }
    // Fails when a club's hole data cannot be read; `out` then keeps the clubs filled so far.
    if (!db.Holes(g, club.holes)) return false;
  }
  return true;
}

}  // namespace qlm::coursedb

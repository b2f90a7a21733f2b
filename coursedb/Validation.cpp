/*
 * Checks a course database image before it is used, and checks single club records read back from
 * a device. CheckBDB walks the header, then the club records with their hole blocks, then the
 * R-INFO section. It stops at the first violation, logs it and returns true. Only a full pass
 * writes the summary and, through a CatalogueScan, the hole counts and entry offsets. CheckCDAT
 * tests one decoded record field by field and returns the code of the first rule it breaks.
 */
#include "coursedb/Validation.h"

#include <cstdint>

#include "coursedb/ByteScan.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/HoleRecord.h"

namespace qlm::coursedb {

namespace {

constexpr int kVersion = 20;

}  // namespace

bool CheckBDB(core::Log& log, core::ByteSpan image, core::DatabaseSummary& summary) {
  // The empty spans can never match NC, which is at least 1 once checked, so nothing is stored.
  return CheckBDB(log, image, summary, CatalogueScan{});
}

size_t ClaimedClubCount(core::ByteSpan image) {
  uint32_t ca = 0, nc = 0;
  // Neither CA nor the count is validated here, so the result can exceed what the image holds.
  if (!core::ReadU32LE(image, 8, ca) || !core::ReadU16LE(image, ca, nc)) return 0;
  return nc;
}

bool CheckBDB(core::Log& log, core::ByteSpan image, core::DatabaseSummary& summary,
              const CatalogueScan& scan) {
  // Sums of untrusted fields are kept in 64 bits so that none can wrap.
  const auto size = static_cast<long>(image.size());
  // Shorter images cannot hold the header fields read below, and the hole section starts at offset
  // 16.
  if (image.size() < 16) {
    log.LogLine("*** CheckBDB(): ERR_SIZE [%ld]\r\n", size);
    return true;
  }
  if (std::string_view(reinterpret_cast<const char*>(image.data()), 6) != kDatabaseMagic) {
    log.LogLine("*** CheckBDB(): ERR_HEAD_DB%d [%c%c%c%c%c%c]\r\n", kVersion,
                core::Printable(image[0]), core::Printable(image[1]), core::Printable(image[2]),
                core::Printable(image[3]), core::Printable(image[4]), core::Printable(image[5]));
    return true;
  }
  uint32_t field = 0;
  core::ReadU32LE(image, 8, field);
  const int64_t ca = field;
  // CA must leave room for the 16-bit club count stored at CA; for example, CA 1000 needs an image
  // of at least 1002 bytes.
  if (ca < 12 || ca + 2 > size) {
    log.LogLine("*** CheckBDB(): ERR_SIZE [%ld][CA=%ld]\r\n", size, static_cast<long>(ca));
    return true;
  }
  core::ReadU16LE(image, ca, field);
  const int64_t nc = field;
  // RA, where R-INFO begins, lies 6 bytes past CA plus NC records, which start at CA+2.
  const int64_t ra = ca + 6 + static_cast<int64_t>(kClubRecordSize) * nc;
  if (nc == 0 || ra > size) {
    log.LogLine("*** CheckBDB(): ERR_SIZE [%ld][NC=%ld,RA=%ld]\r\n", size, static_cast<long>(nc),
                static_cast<long>(ra));
    return true;
  }

  // Only the code, flags and pointer of each record matter here.
  const uint8_t* const records = image.data() + ca + 2;
  // A scan array is written only when it is sized exactly NC; otherwise its pointer stays null and
  // each store below is skipped.
  uint8_t* const holeCounts =
      scan.holeCounts.size() == static_cast<size_t>(nc) ? scan.holeCounts.data() : nullptr;
  uint32_t* const entryOffsets =
      scan.entryOffsets.size() == static_cast<size_t>(nc) ? scan.entryOffsets.data() : nullptr;
  int64_t nl = 0, nt = 0, end = 16;
  for (int64_t g = 0; g < nc; ++g) {
    const uint8_t* record = records + kClubRecordSize * g;
    if (g + static_cast<int64_t>(kHoleBlockPrefetch) < nc) {
      PrefetchHoleBlock(image, record + kClubRecordSize * kHoleBlockPrefetch);
    }
    const uint32_t code = ClubRecordCode(record);
    const uint32_t pointer = ClubRecordPointer(record);
    // A pointer below CA keeps the NH byte inside the hole section, and the earlier CA+2 check
    // already puts that inside the image.
    if (pointer >= ca) {
      log.LogLine("*** CheckBDB(): ERR_CINFO [GCPTR=%ld][CA=%ld][GCIDX=%ld,CC=%ld]\r\n",
                  static_cast<long>(pointer), static_cast<long>(ca), static_cast<long>(g),
                  static_cast<long>(code));
      return true;
    }
    const int nh = image[pointer];
    if (nh < 1 || nh > kMaxHolesPerClub) {
      log.LogLine("*** CheckBDB(): ERR_NHOLE [GCIDX=%ld][CC=%ld][GCPTR=%ld][NH=%ld]\r\n",
                  static_cast<long>(g), static_cast<long>(code), static_cast<long>(pointer),
                  static_cast<long>(nh));
      return true;
    }
    nl += nh;
    if (holeCounts) holeCounts[g] = static_cast<uint8_t>(nh);
    if (IsTestClub(code)) ++nt;
    // Each club takes one NH byte plus NH hole records, whose size depends on the record's flags.
    end += 1 + static_cast<int64_t>(nh) * HoleRecordSize(ClubRecordFlags(record));
  }
  // The blocks must fill 16..CA exactly, though only their total is checked: with 10-byte hole
  // records, clubs of NH 1 and 2 give 16+11+21 = 48, so CA must be 48.
  if (end != ca) {
    log.LogLine("*** CheckBDB(): ERR_CINFO [%ld][CA=%ld,NC=%ld,NL=%ld]\r\n", static_cast<long>(end),
                static_cast<long>(ca), static_cast<long>(nc), static_cast<long>(nl));
    return true;
  }

  if (ra + kRInfoHeadSize > size) {
    log.LogLine("*** CheckBDB(): ERR_SIZE(DB%d) [%ld][RA=%ld]\r\n", kVersion, size,
                static_cast<long>(ra));
    return true;
  }
  // LR is a 24-bit big-endian length at RA; the R-INFO fields are big-endian, unlike the header.
  core::ReadU24BE(image, ra, field);
  const int64_t lr = field;
  // EA, the end of R-INFO, is RA plus LR plus 4.
  const int64_t ea = ra + lr + 4;
  // The summary holds 32-bit addresses; a larger image cannot be described.
  if (lr < 7 || ea > size || ea > INT32_MAX) {
    log.LogLine("*** CheckBDB(): ERR_SIZE(DB%d) [%ld][RA=%ld,LR=%ld,EA=%ld]\r\n", kVersion, size,
                static_cast<long>(ra), static_cast<long>(lr), static_cast<long>(ea));
    return true;
  }
  core::ReadU16BE(image, ra + 3, field);
  // The club count repeated at RA+3 must equal NC.
  if (field != nc) {
    log.LogLine("*** CheckBDB(): ERR_R-INFO [NC=%ld,NB=%ld]\r\n", static_cast<long>(nc),
                static_cast<long>(field));
    return true;
  }
  core::ReadU16BE(image, ra + 5, field);
  const int64_t ns = field;

  int64_t p = ra + kRInfoHeadSize;
  for (int64_t g = 0; g < nc; ++g) {
    // Entries are located in club order, so the g-th mark found must carry the g-th record's code.
    p = NextEntryMark(image.data(), p, ea);
    // The entry's code must lie inside R-INFO too, or the next read would
    // take bytes from beyond it.
    if (p + 5 > ea) {
      log.LogLine("*** CheckBDB(): ERR_INDEX [GCIDX=%ld,EA=%ld,P=%ld]\r\n", static_cast<long>(g),
                  static_cast<long>(ea), static_cast<long>(p));
      return true;
    }
    const uint32_t code = ClubRecordCode(records + kClubRecordSize * g);
    // The code is the big-endian word right after the mark byte.
    const uint32_t entryCode = core::LoadU32BE(image.data() + p + 1);
    if (entryCode != code) {
      log.LogLine("*** CheckBDB(): ERR_INDEX [GCIDX=%ld,CCC=%ld,RCC=%ld,P=%ld]\r\n",
                  static_cast<long>(g), static_cast<long>(code), static_cast<long>(entryCode),
                  static_cast<long>(p));
      return true;
    }
    if (entryOffsets) entryOffsets[g] = static_cast<uint32_t>(p);
    p += kEntryHeadSize;
  }

  // Reached only when every check passes; on failure the summary is left as the caller passed it.
  summary = core::DatabaseSummary::Of(ca, ra, ea, lr, nc, nl, ns, nt);
  return false;
}

int CheckCDAT(core::Log& log, const ClubRecord& r) {
  const auto cc = static_cast<long>(r.CCODE);
  // Test clubs are always written to devices, so their codes must read back.
  if (!((r.CCODE == 15 || r.CCODE >= 1000000 || IsTestClub(r.CCODE)) && r.CCODE <= 999999999u)) {
    log.LogLine("*** CheckCDAT(): ERR_CCODE [C%ld][%ld]\r\n", cc, cc);
    return kCdatCode;
  }
  // The checks run in a fixed order, so a record that breaks several rules reports the earliest,
  // such as a bad month before a bad latitude.
  if (r.YYMM < 1101 || r.YYMM > 5308) {
    log.LogLine("*** CheckCDAT(): ERR_MONTH [C%ld][%d]\r\n", cc, static_cast<int>(r.YYMM));
    return kCdatMonth;
  }
  if (r.GCLAT < -32400000 || r.GCLAT > 32400000) {
    log.LogLine("*** CheckCDAT(): ERR_GCLAT [C%ld][%ld]\r\n", cc, static_cast<long>(r.GCLAT));
    return kCdatLatitude;
  }
  if (r.GCLON < -64800000 || r.GCLON > 64800000) {
    log.LogLine("*** CheckCDAT(): ERR_GCLON [C%ld][%ld]\r\n", cc, static_cast<long>(r.GCLON));
    return kCdatLongitude;
  }
  if (r.GCCOS < -309225 || r.GCCOS > 309225) {
    log.LogLine("*** CheckCDAT(): ERR_GCCOS [C%ld][%ld]\r\n", cc, static_cast<long>(r.GCCOS));
    return kCdatCosine;
  }
  // The extents are capped at 0x3FFF and 0x7FFF, and the pointer at 0x0FFFFFFF.
  if (r.CBLAT > 0x3FFF) {
    log.LogLine("*** CheckCDAT(): ERR_CBLAT [C%ld][%d](%lf)\r\n", cc, static_cast<int>(r.CBLAT),
                r.CBLAT / 360000.0);
    return kCdatLatitudeExtent;
  }
  if (r.CBLON > 0x7FFF) {
    log.LogLine("*** CheckCDAT(): ERR_CBLON [C%ld][%d](%lf)\r\n", cc, static_cast<int>(r.CBLON),
                r.CBLON / 360000.0);
    return kCdatLongitudeExtent;
  }
  if (r.GCPTR > 0x0FFFFFFFu) {
    log.LogLine("*** CheckCDAT(): ERR_GCPTR [C%ld][%ld]\r\n", cc, static_cast<long>(r.GCPTR));
    return kCdatPointer;
  }
  return kCdatOk;
}

}  // namespace qlm::coursedb

/*
 * Parses a device image of version 15, 16, 20 or 25 into club records, hole counts and names, and
 * cuts spans of its club section and hole blocks. ReadDeviceImage picks the version from the
 * six-byte magic and decodes the club records at CA. It then reads the area at RA: nothing for
 * DB15, the DB25 name area when its marks check out, and otherwise the DB16/DB20 R-INFO entries.
 * DeviceClubSection and DeviceHoleBlock later rely on the CA, NH and GCPTR values it fills in.
 */
#include "coursedb/DeviceImageReader.h"

#include <cstring>

#include "core/Log.h"
#include "coursedb/ByteScan.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/HoleRecord.h"
#include "coursedb/NameText.h"

namespace qlm::coursedb {

namespace {

// The bounds check runs first, so memcmp never reads past the image, and text that would pass the
// end simply does not match.
bool HasText(core::ByteSpan b, uint64_t at, std::string_view text) {
  return core::InBounds(b, at, text.size()) &&
         std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

size_t ClubSize(int version) {
  return version == 16 ? kClubRecord16Size : kClubRecordSize;
}

uint64_t HoleSize(int version, uint8_t flags) {
  return version == 15 || version == 16 ? kHoleRecord15Size : HoleRecordSize(flags);
}

// The DB25 name area at RA: end offsets, total, names, "TZ", zones, marks.
bool ReadNameArea(core::ByteSpan image, DeviceImageInfo& out) {
  // Unlike ReadEntries, true here means success; on false the caller reads R-INFO entries instead.
  // RA goes through uint32_t so that a negative int32 cannot sign-extend.
  const uint64_t ra = static_cast<uint32_t>(out.summary.RA);
  const uint64_t nc = out.clubs.size();
  uint32_t total = 0;
  // The total comes after the nc end offsets, so reading it successfully also proves that every
  // end offset lies in the image, which is why the loop's reads are not checked.
  if (!core::ReadU32LE(image, ra + 4 * nc, total)) return false;
  const uint64_t names = ra + 4 * nc + 4;
  // With RA 100, nc 2 and total 20, names start at 112 and marks at 112+20+2+2 = 136, after the
  // "TZ" pair and one zone byte per club.
  const uint64_t marks = names + total + 2 + nc;
  if (!HasText(image, names + total, "TZ") ||
      !HasText(image, marks, std::string_view("\0ND25\0ED16", 10))) {
    return false;
  }
  uint32_t begin = 0;
  for (uint64_t j = 0; j < nc; ++j) {
    uint32_t end = 0;
    core::ReadU32LE(image, ra + 4 * j, end);
    // End offsets may not decrease or pass total, which keeps each name inside the name bytes
    // already checked.
    if (end < begin || end > total) return false;
    out.clubs[j].name.assign(reinterpret_cast<const char*>(image.data() + names + begin),
                             end - begin);
    begin = end;
  }
  out.timeZones.assign(image.begin() + static_cast<ptrdiff_t>(names + total + 2),
                       image.begin() + static_cast<ptrdiff_t>(marks));
  // LR is the area's length: 4 bytes per end offset and 1 per zone, plus 16 for the total, "TZ"
  // and the 10 mark bytes. With nc 2 and total 20 that gives 20+10+16 = 46.
  out.summary.LR = static_cast<int32_t>(total + 5 * nc + 16);
  // The marks check guarantees marks + 10 ≤ size, so this cannot wrap.
  out.languageInfoLength = static_cast<uint32_t>(image.size() - (marks + 10));
  out.summary.EA = static_cast<int32_t>(image.size());
  return true;
}

// The R-INFO of DB16 and DB20 images: header, then one entry per club.
bool ReadEntries(core::ByteSpan image, DeviceImageInfo& out, std::string& error) {
  const uint64_t ra = static_cast<uint32_t>(out.summary.RA);
  uint32_t lr = 0, nb = 0, ns = 0;
  if (!core::ReadU24BE(image, ra, lr) || !core::ReadU16BE(image, ra + 3, nb) ||
      !core::ReadU16BE(image, ra + 5, ns)) {
    error = "R-INFO header outside the image";
    return true;
  }
  // The 24-bit length counts from 4 bytes after RA, so RA 1000 and LR 500 give EA 1504.
  const uint64_t ea = ra + lr + 4;
  if (ea > image.size() || lr < kRInfoHeadSize) {
    error = core::Format("R-INFO length %ld does not fit the image", static_cast<long>(lr));
    return true;
  }
  out.summary.LR = static_cast<int32_t>(lr);
  out.summary.EA = static_cast<int32_t>(ea);
  out.summary.NS = static_cast<int32_t>(ns);
  uint64_t p = ra + kRInfoHeadSize;
  for (size_t g = 0; g < out.clubs.size(); ++g) {
    // Each search starts after the previous entry's head and stays below EA, so entries pair with
    // clubs in record order.
    p = static_cast<uint64_t>(
        NextEntryMark(image.data(), static_cast<int64_t>(p), static_cast<int64_t>(ea)));
    uint32_t code = 0;
    if (p >= ea || !core::ReadU32BE(image, p + 1, code) || p + kEntryHeadSize > ea) {
      error = core::Format("club %ld has no entry", static_cast<long>(g));
      return true;
    }
    // The name is the first part of the entry's text, which may run up to EA.
    if (out.clubs[g].record.CCODE == code) {
      const core::ByteSpan text = image.subspan(p + kEntryHeadSize, ea - (p + kEntryHeadSize));
      out.clubs[g].name = std::string(ParseNameText(text).part[0]);
    } else {
      error = core::Format("club %ld: record code %ld, entry code %ld", static_cast<long>(g),
                           static_cast<long>(out.clubs[g].record.CCODE), static_cast<long>(code));
      return true;
    }
    p += kEntryHeadSize;
  }
  return false;
}

}  // namespace

bool ReadDeviceImage(core::ByteSpan image, DeviceImageInfo& out, std::string& error) {
  out = DeviceImageInfo{};
  error.clear();
  // 16 bytes cover the magic, bytes 6 and 7, and the DB15 CA word at 12..15, so the unchecked
  // header reads below stay inside the image.
  if (image.size() < 16) {
    error = core::Format("%ld bytes are no device image", static_cast<long>(image.size()));
    return true;
  }
  uint64_t holeStart = 12;
  uint32_t ca = 0;
  if (HasText(image, 0, "QL15NR")) {
    out.version = 15;
    holeStart = 16;
    core::ReadU32LE(image, 12, ca);
  } else if (HasText(image, 0, "NRQL16")) {
    out.version = 16;
    core::ReadU32LE(image, 8, ca);
  } else if (HasText(image, 0, "NRQL20")) {
    out.version = 20;  // or 25, told apart by what follows the club records
    core::ReadU32LE(image, 8, ca);
  } else {
    error = "unknown magic [" + core::PrintableText(image.first(6)) + "]";
    return true;
  }
  out.deviceByte = image[6];
  out.testCount = image[7];
  uint32_t nc = 0;
  // A CA below the hole start would place the club section in the header.
  if (ca < holeStart || !core::ReadU16LE(image, ca, nc)) {
    error = core::Format("CA=%ld lies outside the image", static_cast<long>(ca));
    return true;
  }
  const uint64_t clubSize = ClubSize(out.version);
  // For DB16, CA 5000 with 3 records of 21 bytes gives RA 5000+2+63+4 = 5069. Versions other than
  // 15 have four bytes between the records and RA.
  const uint64_t ra = ca + 2 + clubSize * nc + (out.version == 15 ? 0 : 4);
  if (ra > image.size()) {
    error = core::Format("%ld club records pass the end of the image", static_cast<long>(nc));
    return true;
  }
  out.summary.CA = static_cast<int32_t>(ca);
  out.summary.RA = static_cast<int32_t>(ra);
  out.summary.EA = static_cast<int32_t>(ra);
  out.summary.NC = static_cast<int32_t>(nc);
  out.clubs.resize(nc);
  for (uint32_t j = 0; j < nc; ++j) {
    const uint8_t* at = image.data() + ca + 2 + clubSize * j;
    DeviceImageClub& club = out.clubs[j];
    club.record = out.version == 15   ? DecodeClubRecord15(at)
                  : out.version == 16 ? DecodeClubRecord16(at)
                                      : DecodeClubRecord(at);
    uint32_t nh = 0;
    // NH is read only when GCPTR lies between the hole start and CA; otherwise it stays 0 and adds
    // nothing to NL.
    if (club.record.GCPTR >= holeStart && club.record.GCPTR < ca &&
        core::ReadU8(image, club.record.GCPTR, nh)) {
      club.NH = static_cast<uint8_t>(nh);
    }
    out.summary.NL += club.NH;
    if (IsTestClub(club.record.CCODE)) ++out.summary.NT;
  }
  if (out.version == 15) return false;
  // A DB20 image whose name area checks out is taken as DB25; otherwise its R-INFO is read as
  // DB20.
  if (out.version == 20 && ReadNameArea(image, out)) {
    out.version = 25;
    return false;
  }
  return ReadEntries(image, out, error);
}

core::ByteSpan DeviceClubSection(core::ByteSpan image, const DeviceImageInfo& info) {
  const uint64_t ca = static_cast<uint32_t>(info.summary.CA);
  const uint64_t size = 2 + ClubSize(info.version) * info.clubs.size();
  if (!core::InBounds(image, ca, size)) return {};
  return image.subspan(ca, size);
}

core::ByteSpan DeviceHoleBlock(core::ByteSpan image, const DeviceImageInfo& info,
                               const DeviceImageClub& club) {
  const uint64_t size = 1 + club.NH * HoleSize(info.version, club.record.flags);
  // A club without holes has no block, and a block that runs past the image is refused, not cut
  // short.
  if (club.NH == 0 || !core::InBounds(image, club.record.GCPTR, size)) return {};
  return image.subspan(club.record.GCPTR, size);
}

}  // namespace qlm::coursedb

/*
 * Builds device images of the selected catalogue clubs in four layouts (DB15, DB16, DB20, DB25)
 * from the loaded catalogue, which none of the functions change. SizeBDB adds up the clubs whose
 * STATE has kSelected into a summary of the area addresses CA, RA and EA. MakeBDB then fills a
 * caller buffer of at least EA bytes from that summary: a header, the hole blocks up to CA, the
 * club records after CA, and then either R-INFO entries (DB16, DB20) or packed names, time zones
 * and LINF bytes (DB25). EstimateMemory gives a size figure for the clubs matching a state mask,
 * leaving test clubs out. Both SizeBDB and MakeBDB return true on failure.
 */
#include "coursedb/DeviceImage.h"

#include <cstring>
#include <unordered_map>

#include "core/Text.h"
#include "coursedb/DeviceRecords.h"

namespace qlm::coursedb {

namespace {

// SizeBDB refuses a DB15 or DB16 image whose CA reaches this limit, as its overflow message
// reports.
constexpr int64_t kAddress24 = 0x1000000;
// The longest DB25 club name in bytes; Db25ClubName stops before a folded unit would pass it.
constexpr size_t kDb25NameMax = 80;

bool KnownVersion(int v) {
  return v == kDB15 || v == kDB16 || v == kDB20 || v == kDB25;
}

// The flags a club's hole records are written with in DB20 and DB25 images.
uint8_t ImageFlags(uint8_t flags, bool keepOffsets) {
  // Without keepOffsets the kGreenOffsets bit is cleared, so HoleRecordSize of the result gives
  // the per-hole size the image uses.
  return keepOffsets ? flags : static_cast<uint8_t>(flags & ~kGreenOffsets);
}

// The bytes from the entry's '@' up to the next entry; 0 when the offsets do not ascend. g + 1
// must be inside entryOffsets, which is not checked here.
uint32_t EntryLength(const CourseDatabase& db, int32_t g) {
  const auto& offsets = db.entryOffsets();
  return offsets[g + 1] > offsets[g] ? offsets[g + 1] - offsets[g] : 0;
}

// Unchecked copy with no terminator; callers keep at + text.size() within the buffer.
void Put(std::span<uint8_t> buffer, size_t at, std::string_view text) {
  std::memcpy(buffer.data() + at, text.data(), text.size());
}

// Unchecked index: g must be below clubCount().
bool Selected(const CourseDatabase& db, int32_t g) {
  return (db.STATE()[g] & core::kSelected) != 0;
}

// The NH byte and hole records of a club whose record is already decoded,
// or nothing when they do not lie inside the image.
core::ByteSpan HoleBlockOf(const CourseDatabase& db, const ClubRecord& record, uint8_t nh) {
  // Like CourseDatabase::HoleBlock, but it takes the record the caller has already decoded instead
  // of decoding it again.
  const uint64_t size = 1 + uint64_t{nh} * HoleRecordSize(record.flags);
  if (!core::InBounds(db.image(), record.GCPTR, size)) return {};
  return db.image().subspan(record.GCPTR, size);
}

// Collects copies whose sources and destinations both continue the previous
// one and makes each such run one memcpy.
class BulkCopy {
 public:
  // For example, a copy of 10 bytes to X from Y followed by one to X+10 from Y+10 becomes a single
  // 20-byte run; anything else flushes the pending run first. Both pointers must stay valid until
  // Flush, and the last run is only copied by an explicit Flush.
  void Add(uint8_t* to, core::ByteSpan from) {
    if (length_ > 0 && to == to_ + length_ && from.data() == from_ + length_) {
      length_ += from.size();
      return;
    }
    Flush();
    to_ = to;
    from_ = from.data();
    length_ = from.size();
  }
  void Flush() {
    if (length_ > 0) std::memcpy(to_, from_, length_);
    length_ = 0;
  }

 private:
  uint8_t* to_ = nullptr;
  const uint8_t* from_ = nullptr;
  size_t length_ = 0;
};

}  // namespace

// Each UTF-16 unit folds to n ASCII bytes. The name ends before the first unit that folds to '_'
// or NUL, so "Oak_Hills" gives "Oak". It also ends before the unit that would push it past 80
// bytes, so no folded unit is ever split.
std::string Db25ClubName(std::string_view defaultName) {
  std::string out;
  for (char16_t unit : core::Utf8ToUtf16(defaultName)) {
    char folded[2];
    const int n = FoldToAscii(unit, folded);
    if (folded[0] == '_' || folded[0] == 0) break;
    if (out.size() + n > kDb25NameMax) break;
    out.append(folded, n);
  }
  return out;
}

// Returns true without logging when nothing is loaded. For a DB15 or DB16 overflow the summary is
// already written when true is returned.
bool SizeBDB(core::Log& log, const CourseDatabase& db, int version, core::DatabaseSummary& summary,
             bool keepOffsets, bool logIt, const LanguageInformationSource* linf) {
  if (!db.loaded()) return true;
  if (!KnownVersion(version)) {
    log.LogLine("*** SizeBDB(): ERR_DB_VERSION [%d]\r\n", version);
    return true;
  }
  // nc counts the clubs, nl their holes and nt the test clubs; blocks is the hole-area size in
  // bytes (DB20/DB25 only), entries the R-INFO bytes and ns the sum of NS values.
  int64_t nc = 0, nl = 0, nt = 0, blocks = 0, entries = 0, ns = 0;
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    if (!Selected(db, g)) continue;
    const int64_t nh = db.NH()[g];
    ++nc;
    nl += nh;
    if (IsTestClub(db.EntryCode(g))) ++nt;
    if (version == kDB20 || version == kDB25) {
      blocks +=
          1 + nh * HoleRecordSize(ImageFlags(ClubRecordFlags(db.ClubRecordBytes(g)), keepOffsets));
    }
    entries += EntryLength(db, g);
    ns += db.EntryNS(g);
  }
  // Eight bytes more than the entries: the 7-byte R-INFO head (kRInfoHeadSize) and the closing
  // '@'.
  int64_t lr = entries + 8;
  if (nc == 0) {
    log.LogLine("*** SizeBDB(): ERR_NO_SELECTION\r\n");
    return true;
  }
  const int64_t linfLength = linf ? static_cast<int64_t>(linf->UsedBytes().size()) : 0;
  int64_t ca = 0, ra = 0, ea = 0;
  switch (version) {
    case kDB15:
      // Example with two clubs of 18 and 9 holes: ca = 16 + 2 + 36*27 = 990 and ra = 990 + 2 +
      // 22*2 = 1036. DB15 has no R-INFO, so ea equals ra and lr, ns and nt are zeroed.
      ca = 16 + nc + 36 * nl;
      ra = ca + 2 + 22 * nc;
      ea = ra;
      lr = ns = nt = 0;
      break;
    case kDB16:
      ca = 16 + nc + 36 * nl;
      // The 6 is the 2-byte club count plus the 4-byte "RD16" mark in front of RA. The 4 after lr
      // is the "ED16" mark in front of EA.
      ra = ca + 6 + 21 * nc;
      ea = ra + lr + 4;
      break;
    case kDB20:
      ca = 16 + blocks;
      ra = ca + 6 + 22 * nc;
      ea = ra + lr + 4;
      break;
    default:
      ca = 16 + blocks;
      ra = ca + 6 + 22 * nc;
      // The nc term is one time-zone byte per club. MakeBDB later replaces LR and EA with the
      // sizes of the names it actually packs.
      ea = ra + lr + nc + linfLength + 12;
      ns = 0;
      break;
  }
  if (logIt) {
    log.LogLine("--- SizeBDB(): [DB%d] CA=%ld,RA=%ld,EA=%ld,LR=%ld,NC=%ld,NS=%ld,NL=%ld,NT=%ld\r\n",
                version, static_cast<long>(ca), static_cast<long>(ra), static_cast<long>(ea),
                static_cast<long>(lr), static_cast<long>(nc), static_cast<long>(ns),
                static_cast<long>(nl), static_cast<long>(nt));
  }
  // Only test clubs: the device gets its test set, whatever it looks like.
  const bool onlyTests = nc <= nt;
  if (!onlyTests) {
    // Each area must start no earlier than the one before it, and each club must have at least one
    // hole.
    bool implausible = ca < 16 || ra < ca || ea < ra || nl < nc;
    if (version == kDB16 || version == kDB20) implausible = implausible || lr < 16 || ns < nc;
    if (implausible) {
      log.LogLine("*** SizeBDB(): ERR_SIZE!");
      return true;
    }
  }
  // The summary and the image's own fields hold 32-bit addresses; an end
  // past them would be cut to a wrong (even negative) size.
  if (ea > INT32_MAX) {
    log.LogLine("*** SizeBDB(): ERR_SIZE!");
    return true;
  }
  summary = core::DatabaseSummary::Of(ca, ra, ea, lr, nc, nl, ns, nt);
  if ((version == kDB15 || version == kDB16) && ca >= kAddress24) {
    log.LogLine("*** SizeBDB(): DB%d OVERFLOW (CA=%ld >= 0x1000000(24bit), NL=%ld)\r\n", version,
                static_cast<long>(ca), static_cast<long>(nl));
    return true;
  }
  return false;
}

// s is read for its addresses and counts; for DB25 its LR and EA are rewritten on success.
bool MakeBDB(core::Log& log, const CourseDatabase& db, int version, core::DatabaseSummary& s,
             bool keepOffsets, bool logIt, std::span<uint8_t> buffer, uint8_t deviceByte,
             const ImageSources& sources) {
  if (!db.loaded()) return true;
  if (!KnownVersion(version)) {
    log.LogLine("*** MakeBDB(): ERR_DB_VERSION [%d]\r\n", version);
    return true;
  }
  // The summary comes from SizeBDB; still, nothing is written outside the
  // buffer whatever it says.
  const int64_t ca = s.CA, ra = s.RA, ea = s.EA;
  const size_t clubSize = version == kDB16 ? kClubRecord16Size : kClubRecordSize;
  const int64_t recordsEnd =
      ca + 2 + static_cast<int64_t>(clubSize) * s.NC + (version == kDB15 ? 0 : 4);
  // These checks keep every write below EA and inside the buffer, and leave room for the NC club
  // records between CA and RA.
  if (ea < 0 || static_cast<uint64_t>(ea) > buffer.size() || ca < 16 || ra < recordsEnd ||
      ra > ea || s.NC < 1) {
    log.LogLine("*** MakeBDB(): ERR_BUFFER [CA=%ld,RA=%ld,EA=%ld,size=%ld]\r\n",
                static_cast<long>(ca), static_cast<long>(ra), static_cast<long>(ea),
                static_cast<long>(buffer.size()));
    return true;
  }
  // Every byte of the hole area is written below, block by block, when the
  // build succeeds (and a failed build's buffer is not used), so only the
  // rest is zeroed: for a large image the hole area is most of it.
  const size_t holeStart = version == kDB15 ? 16 : 12;
  const size_t holeEnd = static_cast<size_t>(version == kDB15 ? ca : ca - 4);
  std::memset(buffer.data(), 0, holeStart);
  std::memset(buffer.data() + holeEnd, 0, static_cast<size_t>(ea) - holeEnd);
  // A failing LINF load returns true without logging anything here.
  if (sources.linf && sources.linf->LoadLINF() != 0) return true;
  if (version == kDB25 && !sources.linf) {
    log.LogLine("*** MakeBDB(): ERR_LINF\r\n");
    return true;
  }

  // Header and marks.
  const bool legacy = version == kDB15;
  if (legacy) {
    int64_t tests = 0;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (Selected(db, g) && IsTestClub(db.EntryCode(g))) ++tests;
    }
    Put(buffer, 0, "QL15NR");
    buffer[6] = deviceByte;
    buffer[7] = static_cast<uint8_t>(tests);
    Put(buffer, 8, "0000");
  } else {
    Put(buffer, 0, version == kDB16 ? "NRQL16" : "NRQL20");
    buffer[6] = deviceByte;
    buffer[7] = static_cast<uint8_t>(s.NT);
    Put(buffer, static_cast<size_t>(ca - 4), "CD16");
    Put(buffer, static_cast<size_t>(ra - 4), "RD16");
    Put(buffer, static_cast<size_t>(ea - 4), "ED16");
    if (version != kDB16) {
      const uint64_t dbCa = static_cast<uint32_t>(db.summary().CA);
      // Overwrites the last three bytes of the "CD16" mark with the catalogue's three date bytes,
      // which sit just before the catalogue's own CA, where DatabaseDate reads them.
      std::memcpy(buffer.data() + ca - 3, db.image().data() + dbCa - 3, 3);
    }
  }
  core::PutU32LE(buffer.data() + holeStart - 4, static_cast<uint32_t>(ca));
  // The club count is written as 16 bits at CA, and the records follow two bytes later.
  core::PutU16LE(buffer.data() + ca, static_cast<uint32_t>(s.NC));

  int64_t p = static_cast<int64_t>(holeStart);
  int32_t written = 0;
  std::vector<HoleRecord> holes;
  // Kept blocks of clubs that follow each other in the catalogue lie one
  // after the other in both the catalogue and the image: each such run is
  // copied with one memcpy.
  BulkCopy blocks;
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    if (!Selected(db, g)) continue;
    const uint8_t* source = db.ClubRecordBytes(g);
    // A club whose flags the image keeps gets its catalogue record with a new
    // pointer, which needs only the code, the flags and the pointer.
    const bool repoint =
        (version == kDB20 || version == kDB25) &&
        ImageFlags(ClubRecordFlags(source), keepOffsets) == ClubRecordFlags(source);
    // In the repoint case only CCODE, flags and GCPTR are filled; RepointClubRecord copies the
    // rest from the source bytes.
    ClubRecord record;
    if (repoint) {
      record.CCODE = ClubRecordCode(source);
      record.flags = ClubRecordFlags(source);
      record.GCPTR = ClubRecordPointer(source);
    } else {
      record = DecodeClubRecord(source);
    }
    const uint8_t nh = db.NH()[g];
    const size_t sourceSize = HoleRecordSize(record.flags);
    // Empty when the catalogue's block lies outside the image, which stops the build with
    // ERR_ADDRESS.
    const core::ByteSpan block = HoleBlockOf(db, record, nh);
    size_t holeSize = kHoleRecord15Size;
    if (version == kDB20 || version == kDB25) {
      holeSize = HoleRecordSize(ImageFlags(record.flags, keepOffsets));
    }
    // The end of this club's block in the image. It must not pass CA, which is checked before
    // anything is written.
    const int64_t next = p + 1 + int64_t{nh} * static_cast<int64_t>(holeSize);
    if (block.empty() || next > ca || written >= s.NC) {
      log.LogLine("*** MakeBDB(): ERR_ADDRESS (C%ld) [p=%ld,CADDR=%ld]\r\n",
                  static_cast<long>(record.CCODE), static_cast<long>(next), static_cast<long>(ca));
      return true;
    }
    uint8_t* out = buffer.data() + p;
    // The source block is copied as it is only when its hole records already have the image's
    // layout.
    const bool copyBlock =
        (version == kDB20 || version == kDB25) && (keepOffsets || !(record.flags & kGreenOffsets));
    if (copyBlock) {
      blocks.Add(out, block);
    } else if (version == kDB20 || version == kDB25) {
      out[0] = nh;
      for (size_t i = 0; i < nh; ++i) {
        StripGreenOffsets(block.subspan(1 + i * sourceSize, sourceSize), record.flags,
                          out + 1 + i * holeSize);
      }
    } else {
      // DB15 and DB16 decode each hole and re-encode it in the old layout. The DB16 encoder can
      // refuse a hole, which stops the build with ERR_POINT.
      out[0] = nh;
      holes.resize(nh);
      DecodeHoleRecords(block.subspan(1), record.flags, nh, holes.data());
      for (size_t i = 0; i < nh; ++i) {
        const HoleRecord& hole = holes[i];
        uint8_t* to = out + 1 + i * holeSize;
        if (version == kDB15) {
          const auto bytes = EncodeHoleRecord15(hole);
          std::memcpy(to, bytes.data(), bytes.size());
        } else if (version == kDB16) {
          std::array<uint8_t, kHoleRecord16Size> bytes;
          if (!EncodeHoleRecord16(hole, bytes)) {
            log.LogLine("*** MakeBDB(): ERR_POINT (C%ld) [hole=%ld]\r\n",
                        static_cast<long>(record.CCODE), static_cast<long>(i + 1));
            return true;
          }
          std::memcpy(to, bytes.data(), bytes.size());
        }
      }
    }
    // The record now points at the block's offset in the image rather than in the catalogue.
    record.GCPTR = static_cast<uint32_t>(p);
    // Records are placed in selection order, by the count written so far, not by g.
    uint8_t* at = buffer.data() + ca + 2 + clubSize * written;
    if (repoint) {
      RepointClubRecord(source, record.GCPTR, at);
    } else if (version == kDB15) {
      const auto bytes = EncodeClubRecord15(record);
      std::memcpy(at, bytes.data(), bytes.size());
    } else if (version == kDB16) {
      const auto bytes = EncodeClubRecord16(record);
      std::memcpy(at, bytes.data(), bytes.size());
    } else {
      record.flags = ImageFlags(record.flags, keepOffsets);
      const auto bytes = EncodeClubRecord(record);
      std::memcpy(at, bytes.data(), bytes.size());
    }
    p = next;
    ++written;
  }
  // Flushing comes before the address checks, but the buffer of a failed build is not used, so
  // copying first does no harm.
  blocks.Flush();
  // Skips the "CD16" mark that ends the hole area.
  if (!legacy) p += 4;
  if (p != ca) {
    log.LogLine("*** MakeBDB(): ERR_ADDRESS [p=%ld,CADDR=%ld]\r\n", static_cast<long>(p),
                static_cast<long>(ca));
    return true;
  }
  if (written != s.NC) {
    log.LogLine("*** MakeBDB(): ERR_NCLUB [q=%ld,NC=%ld]\r\n", static_cast<long>(written),
                static_cast<long>(s.NC));
    return true;
  }

  if (version == kDB16 || version == kDB20) {
    // Entries are copied as they are after the 7-byte head. Requiring the end to stay strictly
    // below EA leaves a byte for the closing '@'.
    int64_t at = ra + kRInfoHeadSize;
    uint32_t entries = 0, nsSum = 0;
    BulkCopy copies;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (!Selected(db, g)) continue;
      const core::ByteSpan entry = db.EntryBytes(g);
      if (at + static_cast<int64_t>(entry.size()) >= ea) {
        log.LogLine("*** MakeBDB(): ERR_INDEX [GCIDX=%ld,GC2AD=%ld,Size=%ld,p=%ld]\r\n",
                    static_cast<long>(g), static_cast<long>(db.entryOffsets()[g]),
                    static_cast<long>(entry.size()), static_cast<long>(at + entry.size()));
        return true;
      }
      copies.Add(buffer.data() + at, entry);
      at += static_cast<int64_t>(entry.size());
      ++entries;
      nsSum += db.EntryNS(g);
    }
    copies.Flush();
    buffer[at] = kEntryMark;
    // The head is LR as 24 bits, then the entry count, then the low 16 bits of the NS sum, all
    // big-endian.
    core::PutU24BE(buffer.data() + ra, static_cast<uint32_t>(s.LR));
    core::PutU16BE(buffer.data() + ra + 3, entries);
    core::PutU16BE(buffer.data() + ra + 5, nsSum & 0xFFFF);
    if (logIt) {
      log.LogLine("--- MakeBDB(): [DB%d] CA=%ld,NC=%ld,RA=%ld,LR=%ld,EA=%ld\r\n", version,
                  static_cast<long>(ca), static_cast<long>(s.NC), static_cast<long>(ra),
                  static_cast<long>(s.LR), static_cast<long>(ea));
    }
  } else if (version == kDB25) {
    std::string names;
    std::vector<uint32_t> ends;
    std::vector<uint8_t> zones;
    // Neighbouring clubs share regions, and each lookup walks the region
    // list, so every region is looked up once per image.
    std::unordered_map<uint32_t, uint8_t> zoneOfRegion;
    // Returns 255 when there is no server. Otherwise each region's zone is cached, so every region
    // is looked up once.
    auto ZoneOf = [&](uint32_t region) -> uint8_t {
      if (!sources.server) return 255;
      // Without time zones every lookup reports the missing block.
      if (!sources.server->HasTimeZones()) return sources.server->TimeZoneOfRegion(log, region);
      const auto known = zoneOfRegion.find(region);
      if (known != zoneOfRegion.end()) return known->second;
      const uint8_t zone = sources.server->TimeZoneOfRegion(log, region);
      zoneOfRegion.emplace(region, zone);
      return zone;
    };
    int32_t j = 0;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      if (!Selected(db, g)) continue;
      const uint32_t code = db.EntryCode(g);
      // An NS of 0x8000 or more stops the build.
      if (db.EntryNS(g) >= 0x8000) {
        log.LogLine("*** ERR_GET_CLUBNAME [RBIDX=%ld,GCIDX=%ld,j=%ld]\r\n",
                    static_cast<long>(db.GC2RB()[g]), static_cast<long>(g), static_cast<long>(j));
        return true;
      }
      names += Db25ClubName(db.ClubNameParts(g).part[0]);
      ends.push_back(static_cast<uint32_t>(names.size()));
      // The region is the code divided by 1000, so code 123456 gives region 123.
      zones.push_back(ZoneOf(code / 1000));
      ++j;
    }
    const int64_t nc = s.NC;
    const int64_t total = static_cast<int64_t>(names.size());
    // The end of the packed data: nc 4-byte name ends, a 4-byte total, the names, "TZ" and nc zone
    // bytes. That gives 5*nc + 6 + total bytes from RA.
    const int64_t marks = ra + 5 * nc + 6 + total;
    const core::ByteSpan linf = sources.linf->UsedBytes();
    const int64_t length = static_cast<int64_t>(linf.size());
    if (marks + 10 + length > ea) {
      log.LogLine("*** MakeBDB(): ERR_SIZE_DB25 (%ld, %ld, %ld)\r\n", static_cast<long>(marks),
                  static_cast<long>(length), static_cast<long>(ea));
      return true;
    }
    uint8_t* out = buffer.data() + ra;
    for (size_t i = 0; i < ends.size(); ++i) core::PutU32LE(out + 4 * i, ends[i]);
    core::PutU32LE(out + 4 * nc, static_cast<uint32_t>(total));
    std::memcpy(out + 4 * nc + 4, names.data(), names.size());
    std::memcpy(out + 4 * nc + 4 + total, "TZ", 2);
    std::memcpy(out + 4 * nc + 6 + total, zones.data(), zones.size());
    // Ten bytes: a NUL, "ND25", another NUL and "ED16"; the LINF bytes follow.
    std::memcpy(buffer.data() + marks, "\0ND25\0ED16", 10);
    if (length > 0) std::memcpy(buffer.data() + marks + 10, linf.data(), linf.size());
    // LR spans from RA to the end of the ten mark bytes: (5*nc + 6 + total) + 10.
    s.LR = static_cast<int32_t>(total + 5 * nc + 16);
    s.EA = static_cast<int32_t>(ra + s.LR + length);
    if (logIt) {
      log.LogLine("--- [DB25] CA=%ld, NC=%ld, RA=%ld, LR=%ld, LL=%ld, EA=%ld\r\n",
                  static_cast<long>(ca), static_cast<long>(nc), static_cast<long>(ra),
                  static_cast<long>(s.LR), static_cast<long>(length), static_cast<long>(s.EA));
    }
  }
  return false;
}

// Returns -1 when nothing is loaded or the version is unknown. A club counts when its state shares
// any bit with mask and lacks kTest. For example, one 18-hole club in DB15 gives 23 + 36*18 = 671.
// For DB20 and DB25 the figure is the hole-record bytes plus 23 per club.
int64_t EstimateMemory(core::Log& log, const CourseDatabase& db, int version, uint8_t mask,
                       bool keepOffsets) {
  if (!db.loaded()) return -1;
  if (!KnownVersion(version)) {
    log.LogLine("*** EstimateMemory(): ERR_DB_VERSION [%d]\r\n", version);
    return -1;
  }
  int64_t clubs = 0, holes = 0, bytes = 0;
  const auto& state = db.STATE();
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    if (!(state[g] & mask) || (state[g] & core::kTest)) continue;
    const int64_t nh = db.NH()[g];
    ++clubs;
    holes += nh;
    if (version == kDB20 || version == kDB25) {
      bytes += nh * HoleRecordSize(ImageFlags(ClubRecordFlags(db.ClubRecordBytes(g)), keepOffsets));
    }
  }
  switch (version) {
    case kDB15:
      return 23 * clubs + 36 * holes;
    case kDB16:
      return 22 * clubs + 36 * holes;
    default:
      return bytes + 23 * clubs;
  }
}

}  // namespace qlm::coursedb

#include "coursedb/CourseDatabase.h"

#include "core/Log.h"

namespace qlm::coursedb {

namespace {

std::string_view TextOf(core::ByteSpan bytes, size_t from, size_t to) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from);
}

// The first '^' at or after `from`, or `end`.
size_t NextCourseMark(core::ByteSpan bytes, size_t from, size_t end) {
  while (from < end && bytes[from] != kCourseMark) ++from;
  return from;
}

}  // namespace

bool ParseClubEntry(core::ByteSpan entry, uint32_t offset, ClubEntry& out) {
  out = ClubEntry{};
  out.offset = offset;
  if (entry.size() < kEntryHeadSize) return false;
  uint32_t v = 0;
  core::ReadU32BE(entry, 1, out.CCODE);
  core::ReadU16BE(entry, 5, v);
  out.NS = static_cast<uint16_t>(v);
  core::ReadU16BE(entry, 7, v);
  out.value = static_cast<uint16_t>(v);
  size_t p = kEntryHeadSize;
  size_t mark = NextCourseMark(entry, p, entry.size());
  out.nameText = TextOf(entry, p, mark);
  for (p = mark; p < entry.size();) {
    CourseBlock course;
    course.offset = offset + static_cast<uint32_t>(p);
    // A course head cut by the end of the entry still shows what it has.
    uint32_t field = 0;
    if (core::ReadU16BE(entry, p + 1, field)) course.tag = static_cast<uint16_t>(field);
    if (core::ReadU8(entry, p + 3, field)) course.firstHole = static_cast<uint8_t>(field);
    if (core::ReadU8(entry, p + 4, field)) course.endHole = static_cast<uint8_t>(field);
    const size_t nameStart = std::min(entry.size(), p + kCourseHeadSize);
    mark = NextCourseMark(entry, nameStart, entry.size());
    course.nameText = TextOf(entry, nameStart, mark);
    out.courses.push_back(course);
    p = mark;
  }
  return true;
}

ClubRecord CourseDatabase::Club(int32_t g) const {
  ClubRecord r;
  if (ValidClub(g)) {
    DecodeClubRecordAt(image_, static_cast<uint64_t>(summary_.CA) + 2 + kClubRecordSize * g, r);
  }
  return r;
}

uint32_t CourseDatabase::EntryCode(int32_t g) const {
  uint32_t code = 0;
  if (HasEntry(g)) core::ReadU32BE(image_, uint64_t{entryOffsets_[g]} + 1, code);
  return code;
}

uint32_t CourseDatabase::EntryValue(int32_t g) const {
  uint32_t value = 0;
  if (HasEntry(g)) core::ReadU32BE(image_, uint64_t{entryOffsets_[g]} + 5, value);
  return value;
}

core::ByteSpan CourseDatabase::EntryBytes(int32_t g) const {
  if (!HasEntry(g)) return {};
  const uint64_t begin = entryOffsets_[g];
  // The last entry of a damaged file may end before its own head does.
  const uint64_t end = std::max<uint64_t>(entryOffsets_[g + 1], begin + kEntryHeadSize);
  if (!core::InBounds(image_, begin, end - begin)) return {};
  return core::ByteSpan(image_).subspan(begin, end - begin);
}

ClubEntry CourseDatabase::Entry(int32_t g) const {
  ClubEntry entry;
  if (HasEntry(g)) ParseClubEntry(EntryBytes(g), entryOffsets_[g], entry);
  return entry;
}

NameParts CourseDatabase::ClubNameParts(int32_t g) const {
  core::ByteSpan entry = EntryBytes(g);
  if (entry.size() <= kEntryHeadSize) return {};
  return ParseNameText(entry.subspan(kEntryHeadSize));
}

std::string_view CourseDatabase::ClubName(int32_t g, int language) const {
  if (language == 0) {
    core::ByteSpan entry = EntryBytes(g);
    if (entry.size() <= kEntryHeadSize) return {};
    entry = entry.subspan(kEntryHeadSize);
    return DefaultNamePart(
        std::string_view(reinterpret_cast<const char*>(entry.data()), entry.size()));
  }
  return SelectDisplayName(ClubNameParts(g), EntryCode(g), language);
}

core::ByteSpan CourseDatabase::HoleBlock(int32_t g) const {
  if (!ValidClub(g) || static_cast<size_t>(g) >= nh_.size()) return {};
  const ClubRecord record = Club(g);
  const uint64_t at = record.GCPTR;
  const uint64_t size = 1 + uint64_t{nh_[g]} * HoleRecordSize(record.flags);
  if (!core::InBounds(image_, at, size)) return {};
  return core::ByteSpan(image_).subspan(at, size);
}

bool CourseDatabase::Holes(int32_t g, std::vector<HoleRecord>& out) const {
  if (!ValidClub(g) || static_cast<size_t>(g) >= nh_.size()) {
    out.clear();
    return false;
  }
  // Only the flags and the pointer of the club record are needed. A club
  // with a hole count belongs to a database that passed CheckBDB.
  const uint8_t* club = ClubRecordBytes(g);
  const uint8_t flags = ClubRecordFlags(club);
  const uint64_t at = ClubRecordPointer(club);
  const size_t size = HoleRecordSize(flags);
  if (!core::InBounds(image_, at, 1 + uint64_t{nh_[g]} * size)) {
    out.clear();
    return false;
  }
  const size_t count = image_[at];
  // The records are handed over with whatever of the image follows them:
  // the decoder never uses bytes past a record, but with some there it
  // needs no padded copy for the last ones. Decoding writes every byte of
  // each record, so the records a caller's vector already holds are reused
  // as they are rather than cleared first.
  const core::ByteSpan records = core::ByteSpan(image_).subspan(at + 1);
  out.resize(count);
  if (count <= nh_[g] && DecodeHoleRecords(records, flags, count, out.data())) return true;
  out.assign(count, HoleRecord{});
  return false;
}

int32_t CourseDatabase::ClubOfPosition(int32_t p) const {
  if (p < 0 || static_cast<size_t>(p) >= rb2gc_.size()) return -1;
  return rb2gc_[p];
}

int32_t ClubOfCode(const CourseDatabase& db, uint32_t code) {
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    if (db.EntryCode(g) == code) return g;
  }
  return -1;
}

std::string_view CourseDatabase::DisplayName(int32_t p, int language) const {
  return ClubName(ClubOfPosition(p), language);
}

void ReleaseCourseDatabase(CourseDatabase& db) {
  db.loaded_ = false;
  // Swapping with empty vectors gives the memory back, which clear() would not.
  core::Bytes().swap(db.image_);
  db.summary_ = core::DatabaseSummary{};
  std::vector<uint8_t>().swap(db.nh_);
  std::vector<uint32_t>().swap(db.entryOffsets_);
  std::vector<int32_t>().swap(db.rb2gc_);
  std::vector<int32_t>().swap(db.gc2rb_);
  std::vector<uint8_t>().swap(db.state_);
  db.asciiSearchNames_.Clear();
  db.wideSearchNames_.Clear();
  ClubPlaces().swap(db.places_);
  db.placesByLongitude_ = false;
}

const ClubPlaces& CourseDatabase::places() {
  const auto nc = static_cast<size_t>(clubCount());
  if (places_.size() != nc) {
    places_.resize(nc);
    placesByLongitude_ = true;
    for (size_t g = 0; g < nc; ++g) {
      const ClubRecord r = Club(static_cast<int32_t>(g));
      places_[g] = {r.GCLON, r.GCLAT, r.CCODE, r.YYMM};
      if (g > 0 && places_[g - 1].GCLON > r.GCLON) placesByLongitude_ = false;
    }
  }
  return places_;
}

std::string DatabaseDate(const CourseDatabase& db) {
  if (!db.loaded()) return {};
  core::ByteSpan image = db.image();
  const uint64_t ca = static_cast<uint32_t>(db.summary().CA);
  uint32_t day = 0, year = 0, month = 0;
  if (ca < 3 || !core::ReadU8(image, ca - 3, day) || !core::ReadU8(image, ca - 2, year) ||
      !core::ReadU8(image, ca - 1, month)) {
    return {};
  }
  return core::Format("20%02d-%02d-%02d", static_cast<int>(year), static_cast<int>(month) - 32,
                      static_cast<int>(day) - 32);
}

}  // namespace qlm::coursedb

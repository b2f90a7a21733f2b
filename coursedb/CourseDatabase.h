#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CourseTypes.h"
#include "core/Log.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/HoleRecord.h"
#include "coursedb/NameText.h"

namespace qlm::coursedb {

// Marks and fixed places of the course database file.
inline constexpr char kDatabaseMagic[] = "NRQL20";
inline constexpr uint8_t kEntryMark = '@';
inline constexpr uint8_t kCourseMark = '^';
inline constexpr uint32_t kEntryHeadSize = 9;   // '@', code, NS, value
inline constexpr uint32_t kCourseHeadSize = 5;  // '^', 2 bytes, first hole, end hole
inline constexpr uint32_t kRInfoHeadSize = 7;   // LR, NB, NS
inline constexpr int kMaxHolesPerClub = 72;

// One course of a club entry.
struct CourseBlock {
  uint32_t offset = 0;  // file offset of its '^'
  uint16_t tag = 0;     // the two bytes after '^', carried unchanged
  uint8_t firstHole = 0;
  uint8_t endHole = 0;  // one past the last hole
  std::string_view nameText;
  int HoleCount() const { return endHole - firstHole; }
};

// A club's R-INFO entry: code, counts, name text and courses.
struct ClubEntry {
  uint32_t offset = 0;  // file offset of its '@'
  uint32_t CCODE = 0;
  uint16_t NS = 0;
  uint16_t value = 0;  // the 16-bit value after NS, carried unchanged
  std::string_view nameText;
  std::vector<CourseBlock> courses;
};

// Splits the bytes of one entry (from its '@' up to the next entry) into
// its parts. Bytes before the first '^' are the club's name text; bytes
// between a course head and the next '^' are that course's name text.
// False when the entry is shorter than its head.
bool ParseClubEntry(core::ByteSpan entry, uint32_t offset, ClubEntry& out);

// Every club's name in one display language, folded the way keyword search
// compares names, in club order; each name is followed by a NUL, which no
// name holds. Made on the first search in a language and dropped with the
// catalogue it was made from.
template <typename Char>
struct FoldedNames {
  int language = -1;  // -1: not made
  std::basic_string<Char> text;
  std::vector<uint32_t> ends;  // by club index: where its NUL is in text

  void Clear() {
    language = -1;
    std::basic_string<Char>().swap(text);
    std::vector<uint32_t>().swap(ends);
  }
};

// Code, position and month of a club out of its record, for matching device
// records: a match probes many clubs and needs only these. Made on first use
// and dropped with the catalogue.
struct ClubPlace {
  int32_t GCLON = 0;
  int32_t GCLAT = 0;
  uint32_t CCODE = 0;
  uint16_t YYMM = 0;
};
// Kept together: each probe of a match reads one line of memory.
using ClubPlaces = std::vector<ClubPlace>;

// The loaded catalogue. The file image is kept whole and read on demand;
// only the per-club arrays are built at load time. Club index g is the
// position of the club record in the file (ascending longitude); display
// position p the position in name order.
class CourseDatabase {
 public:
  bool loaded() const { return loaded_; }
  const core::DatabaseSummary& summary() const { return summary_; }
  core::ByteSpan image() const { return image_; }
  int32_t clubCount() const { return loaded_ ? summary_.NC : 0; }

  // Per-club arrays; entryOffsets has NC + 1 elements, the last being the
  // closing '@'.
  const std::vector<uint8_t>& NH() const { return nh_; }
  const std::vector<uint32_t>& entryOffsets() const { return entryOffsets_; }
  const std::vector<int32_t>& RB2GC() const { return rb2gc_; }
  const std::vector<int32_t>& GC2RB() const { return gc2rb_; }
  std::vector<uint8_t>& STATE() { return state_; }
  const std::vector<uint8_t>& STATE() const { return state_; }

  // Names folded for keyword search: ASCII-folded UTF-8 for ASCII keywords,
  // fully folded UTF-16 for the others.
  FoldedNames<char>& asciiSearchNames() { return asciiSearchNames_; }
  FoldedNames<char16_t>& wideSearchNames() { return wideSearchNames_; }
  const ClubPlaces& places();
  // True when places() is in ascending longitude, as a catalogue should be.
  bool placesByLongitude() {
    places();
    return placesByLongitude_;
  }

  // Accessors by club index g; out-of-range indices give empty values.
  ClubRecord Club(int32_t g) const;
  // The 22 bytes of club g's record, unchecked: g must be below NC of a
  // database that passed CheckBDB.
  const uint8_t* ClubRecordBytes(int32_t g) const {
    return image_.data() + summary_.CA + 2 + kClubRecordSize * static_cast<size_t>(g);
  }
  uint32_t EntryCode(int32_t g) const;
  // NS in the upper 16 bits, the value after it in the lower.
  uint32_t EntryValue(int32_t g) const;
  uint16_t EntryNS(int32_t g) const { return static_cast<uint16_t>(EntryValue(g) >> 16); }
  core::ByteSpan EntryBytes(int32_t g) const;
  ClubEntry Entry(int32_t g) const;
  NameParts ClubNameParts(int32_t g) const;
  // The club's name for a display language (-1: its home language).
  std::string_view ClubName(int32_t g, int language) const;
  // The NH byte and the hole records of a club, or nothing when the block
  // does not lie inside the image.
  core::ByteSpan HoleBlock(int32_t g) const;
  bool Holes(int32_t g, std::vector<HoleRecord>& out) const;

  // By display position p.
  std::string_view DisplayName(int32_t p, int language) const;
  int32_t ClubOfPosition(int32_t p) const;

 private:
  friend bool LoadBDBImage(CourseDatabase&, core::Log&, core::Bytes, int);
  friend void ReleaseCourseDatabase(CourseDatabase&);
  friend void SortClubsByName(CourseDatabase&, int);
  bool ValidClub(int32_t g) const { return g >= 0 && g < summary_.NC; }
  bool HasEntry(int32_t g) const {
    return g >= 0 && static_cast<size_t>(g) + 1 < entryOffsets_.size();
  }

  bool loaded_ = false;
  core::Bytes image_;
  core::DatabaseSummary summary_;
  std::vector<uint8_t> nh_;
  std::vector<uint32_t> entryOffsets_;
  std::vector<int32_t> rb2gc_;
  std::vector<int32_t> gc2rb_;
  std::vector<uint8_t> state_;
  FoldedNames<char> asciiSearchNames_;
  FoldedNames<char16_t> wideSearchNames_;
  ClubPlaces places_;
  bool placesByLongitude_ = false;
};

// Frees the image and every array and clears the loaded flag.
void ReleaseCourseDatabase(CourseDatabase& db);

// The first club whose entry carries `code`, or -1.
int32_t ClubOfCode(const CourseDatabase& db, uint32_t code);

// The file's date, "20YY-MM-DD"; empty when nothing is loaded.
std::string DatabaseDate(const CourseDatabase& db);

}  // namespace qlm::coursedb

/*
 * Implements the plain-data tables with the same out-of-range sentinels as the adapter. It also
 * holds the region-code time-zone lookup that every ServerTables shares, and the check that finds
 * the used length of a language information file.
 */
#include "coursedb/ServerTables.h"

#include <algorithm>
#include <cstring>

#include "coursedb/LanguageInformation.h"

namespace qlm::coursedb {

int32_t ServerTablesData::CountryCount() const {
  // A countryCount outside 0..NA is pulled into that range; -3 gives 0.
  return std::clamp<int32_t>(countryCount, 0, IndexLength());
}

int32_t ServerTablesData::IndexEntry(int32_t position) const {
  if (position < 0 || position >= IndexLength()) return -1;
  return index[position];
}

uint32_t ServerTablesData::RecordCode(int32_t r) const {
  return r >= 0 && r < NameRecordCount() ? records[r].code : 0;
}

uint32_t ServerTablesData::RecordLanguage(int32_t r) const {
  return r >= 0 && r < NameRecordCount() ? records[r].language : 0xFFFFFFFFu;
}

std::u16string_view ServerTablesData::RecordName(int32_t r) const {
  if (r < 0 || r >= NameRecordCount()) return {};
  std::u16string_view name = records[r].name;
  // Cut at the first NUL or at 80 units, whichever comes first; npos from find leaves the 80-unit
  // cap.
  name = name.substr(0, std::min<size_t>(name.find(u'\0'), 80));
  return name;
}

uint32_t ServerTablesData::GroupCountry(int32_t i) const {
  return i >= 0 && i < GroupCount() ? groups[i].country : 0;
}

uint32_t ServerTablesData::GroupOf(int32_t i) const {
  return i >= 0 && i < GroupCount() ? groups[i].group : 0;
}

uint8_t ServerTablesData::TimeZoneAt(int32_t position) const {
  return position >= 0 && static_cast<size_t>(position) < timeZones.size() ? timeZones[position]
                                                                           : 255;
}

uint8_t ServerTables::TimeZoneOfRegion(core::Log& log, uint32_t regionCode) const {
  if (!HasTimeZones()) {
    log.LogLine("*** NO TIME ZONE DATA!\r\n");
    return 255;
  }
  // Codes 81000 to 81999 drop their last digit: 81234 is looked up as 81230.
  const uint32_t wanted = regionCode / 1000 == 81 ? regionCode / 10 * 10 : regionCode;
  // Only region positions are scanned, and the first whose record has the code gives the byte; an
  // index entry of -1 reads as code 0.
  for (int32_t pos = CountryCount(); pos < IndexLength(); ++pos) {
    if (RecordCode(IndexEntry(pos)) == wanted) return TimeZoneAt(pos);
  }
  return 255;
}

size_t LanguageInformationLength(core::ByteSpan file) {
  uint32_t a = 0, b = 0;
  // A and B are little-endian words at offsets 8 and 12; a file shorter than 16 bytes gives 0.
  if (!core::ReadU32LE(file, 8, a) || !core::ReadU32LE(file, 12, b)) return 0;
  const uint64_t used = LanguageInformationLength(a, b);
  if (used > file.size()) return 0;
  if (std::memcmp(file.data() + used - 8, "ALTA", 4) != 0) return 0;
  return static_cast<size_t>(used);
}

bool LanguageInformationBytes::Set(core::Bytes file) {
  const size_t used = LanguageInformationLength(file);
  // A rejected file drops any earlier one, so LoadLINF then returns 1 and UsedBytes is empty.
  if (used == 0) {
    file_.clear();
    used_ = 0;
    return false;
  }
  file_ = std::move(file);
  used_ = used;
  return true;
}

}  // namespace qlm::coursedb

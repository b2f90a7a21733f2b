/*
 * Adapts a loaded ServerInformation to the ServerTables interface and keeps only a reference to
 * it, so the information must outlive the adapter. Each record name is copied and cut once, at
 * construction. Every other query reads through to the information after a bounds check, and an
 * out-of-range argument gets a sentinel instead. ServerLanguageInformation gets the span of its
 * loaded block here too.
 */
#include "coursedb/ServerInformationTables.h"

#include <algorithm>

namespace qlm::coursedb {

ServerInformationTables::ServerInformationTables(const ServerInformation& info) : info_(info) {
  names_.reserve(info.ND);
  for (uint32_t r = 0; r < info.ND; ++r) {
    std::u16string name = info.RecordName(r);
    // find returns npos when there is no NUL, so the cut falls at the string's size or kNameUnits,
    // whichever is less; "Ab\0\0" of size 4 becomes "Ab".
    name.resize(std::min(name.find(u'\0'), std::min<size_t>(name.size(), kNameUnits)));
    names_.push_back(std::move(name));
  }
}

int32_t ServerInformationTables::CountryCount() const {
  // N1 is capped at NA, so the country range never runs past the index table.
  return static_cast<int32_t>(std::min(info_.N1, info_.NA));
}

int32_t ServerInformationTables::IndexLength() const { return static_cast<int32_t>(info_.NA); }

int32_t ServerInformationTables::IndexEntry(int32_t position) const {
  // A position outside 0..NA-1 gives -1, which RecordCode and the other record queries treat as
  // out of range.
  if (position < 0 || static_cast<uint32_t>(position) >= info_.NA) return -1;
  return static_cast<int32_t>(info_.IndexEntry(static_cast<uint32_t>(position)));
}

int32_t ServerInformationTables::NameRecordCount() const {
  return static_cast<int32_t>(names_.size());
}

uint32_t ServerInformationTables::RecordCode(int32_t r) const {
  if (r < 0 || r >= NameRecordCount()) return 0;
  return static_cast<uint32_t>(info_.RecordCode(static_cast<uint32_t>(r)));
}

uint32_t ServerInformationTables::RecordLanguage(int32_t r) const {
  if (r < 0 || r >= NameRecordCount()) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(info_.RecordLanguage(static_cast<uint32_t>(r)));
}

std::u16string_view ServerInformationTables::RecordName(int32_t r) const {
  if (r < 0 || r >= NameRecordCount()) return {};
  return names_[static_cast<size_t>(r)];
}

int32_t ServerInformationTables::GroupCount() const { return static_cast<int32_t>(info_.N1); }

uint32_t ServerInformationTables::GroupCountry(int32_t i) const {
  if (i < 0 || i >= GroupCount()) return 0;
  return static_cast<uint32_t>(info_.GroupCountry(static_cast<uint32_t>(i)));
}

uint32_t ServerInformationTables::GroupOf(int32_t i) const {
  if (i < 0 || i >= GroupCount()) return 0;
  return static_cast<uint32_t>(info_.GroupRegion(static_cast<uint32_t>(i)));
}

uint8_t ServerInformationTables::TimeZoneAt(int32_t position) const {
  if (position < 0 || static_cast<uint32_t>(position) >= info_.NA) return 255;
  return info_.TimeZoneAt(static_cast<uint32_t>(position));
}

core::ByteSpan ServerLanguageInformation::UsedBytes() const {
  // Empty when nothing is loaded or the recorded length exceeds the buffer, so first() never
  // reaches past the buffer's end.
  if (!info_.Loaded() || info_.length > info_.buffer.size()) return {};
  return core::ByteSpan(info_.buffer).first(info_.length);
}

}  // namespace qlm::coursedb

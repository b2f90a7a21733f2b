#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/Log.h"

namespace qlm::coursedb {

// What the region lookups and the image builder need of the server
// information: its name records, the index table (countries first, then
// regions), the group table and the time zones. The server information
// object answers it through a thin adapter; tests and the tools use
// ServerTablesData.
class ServerTables {
 public:
  virtual ~ServerTables() = default;

  // N1: index positions 0..N1-1 are countries, N1..NA-1 regions.
  virtual int32_t CountryCount() const = 0;
  // NA: the length of the index table.
  virtual int32_t IndexLength() const = 0;
  // The name record number at an index position (0..NA-1).
  virtual int32_t IndexEntry(int32_t position) const = 0;

  // ND and the fields of name record r (0..ND-1): its code, its interface
  // language (0..3) and its name up to the first NUL (at most 80 units).
  virtual int32_t NameRecordCount() const = 0;
  virtual uint32_t RecordCode(int32_t r) const = 0;
  virtual uint32_t RecordLanguage(int32_t r) const = 0;
  virtual std::u16string_view RecordName(int32_t r) const = 0;

  // The group table: {country code, region group} entries.
  virtual int32_t GroupCount() const = 0;
  virtual uint32_t GroupCountry(int32_t i) const = 0;
  virtual uint32_t GroupOf(int32_t i) const = 0;

  // Whether the file carried time zones, and the byte of index position p.
  virtual bool HasTimeZones() const = 0;
  virtual uint8_t TimeZoneAt(int32_t position) const = 0;

  // The time-zone byte of a region code, 255 when unknown; logs
  // "*** NO TIME ZONE DATA!" when the file carried none. Japanese regions
  // share the time zone of their tens.
  uint8_t TimeZoneOfRegion(core::Log& log, uint32_t regionCode) const;
};

// The language information block copied into DB25 images.
class LanguageInformationSource {
 public:
  virtual ~LanguageInformationSource() = default;
  // Loads the block when it is not loaded yet: 0 loaded, 1 failure.
  virtual int LoadLINF() = 0;
  // The first LL bytes of the loaded file; empty when nothing is loaded.
  virtual core::ByteSpan UsedBytes() const = 0;
};

// Server tables held as plain data.
struct ServerTablesData final : ServerTables {
  struct NameRecord {
    uint32_t code = 0;
    uint32_t language = 0;
    std::u16string name;
  };
  struct Group {
    uint32_t country = 0;
    uint32_t group = 0;
  };

  std::vector<NameRecord> records;
  std::vector<int32_t> index;  // NA record numbers
  int32_t countryCount = 0;    // N1
  std::vector<Group> groups;
  // One byte per index position; empty when the file had no time zones.
  std::vector<uint8_t> timeZones;

  int32_t CountryCount() const override;
  int32_t IndexLength() const override { return static_cast<int32_t>(index.size()); }
  int32_t IndexEntry(int32_t position) const override;
  int32_t NameRecordCount() const override { return static_cast<int32_t>(records.size()); }
  uint32_t RecordCode(int32_t r) const override;
  uint32_t RecordLanguage(int32_t r) const override;
  std::u16string_view RecordName(int32_t r) const override;
  int32_t GroupCount() const override { return static_cast<int32_t>(groups.size()); }
  uint32_t GroupCountry(int32_t i) const override;
  uint32_t GroupOf(int32_t i) const override;
  bool HasTimeZones() const override { return !timeZones.empty(); }
  uint8_t TimeZoneAt(int32_t position) const override;
};

// A language information file given as bytes (a file on disk, a test's
// fixture). The block is checked as the loader checks a download: LL from
// the counts A and B, "ALTA" at LL-8.
class LanguageInformationBytes final : public LanguageInformationSource {
 public:
  LanguageInformationBytes() = default;
  // False when the bytes are no language information file; nothing is
  // loaded then.
  bool Set(core::Bytes file);
  int LoadLINF() override { return used_ > 0 ? 0 : 1; }
  core::ByteSpan UsedBytes() const override { return core::ByteSpan(file_).first(used_); }

 private:
  core::Bytes file_;
  size_t used_ = 0;
};

// The used length LL of a language information file, or 0 when the bytes
// are too short for it or lack "ALTA" at LL-8.
size_t LanguageInformationLength(core::ByteSpan file);

}  // namespace qlm::coursedb

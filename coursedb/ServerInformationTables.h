#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coursedb/LanguageInformation.h"
#include "coursedb/ServerInformation.h"
#include "coursedb/ServerTables.h"
#include "web/WebAccess.h"

namespace qlm::coursedb {

// The loaded server information as the region lookups and the image builder
// read it. The names are decoded once, so make it after the information is
// loaded and sorted (it is replaced only at start-up).
class ServerInformationTables final : public ServerTables {
 public:
  explicit ServerInformationTables(const ServerInformation& info);

  int32_t CountryCount() const override;
  int32_t IndexLength() const override;
  int32_t IndexEntry(int32_t position) const override;
  int32_t NameRecordCount() const override;
  uint32_t RecordCode(int32_t r) const override;
  uint32_t RecordLanguage(int32_t r) const override;
  std::u16string_view RecordName(int32_t r) const override;
  int32_t GroupCount() const override;
  uint32_t GroupCountry(int32_t i) const override;
  uint32_t GroupOf(int32_t i) const override;
  bool HasTimeZones() const override { return info_.timeZones.has_value(); }
  uint8_t TimeZoneAt(int32_t position) const override;

 private:
  const ServerInformation& info_;
  std::vector<std::u16string> names_;
};

// The language information for DB25 images, fetched from the server the
// first time an image needs it.
class ServerLanguageInformation final : public LanguageInformationSource {
 public:
  ServerLanguageInformation(web::WebAccess& web, LanguageInformation& info, uint8_t serverChoice)
      : web_(web), info_(info), serverChoice_(serverChoice) {}
  int LoadLINF() override { return coursedb::LoadLINF(web_, info_, serverChoice_); }
  core::ByteSpan UsedBytes() const override;

 private:
  web::WebAccess& web_;
  LanguageInformation& info_;
  uint8_t serverChoice_;
};

}  // namespace qlm::coursedb

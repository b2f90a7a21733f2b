// The server information file as it comes from the server: decoded from its
// stored form, parsed, sorted and looked up.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Bytes.h"
#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "coursedb/ServerInformation.h"

namespace {

class NoBoxes final : public qlm::core::MessageBoxes {
 public:
  int ShowMessage(const std::string&, int) override { return qlm::core::kResultOk; }
  void ShowWarning(const std::string&) override {}
};

// A claimed decoded length between this and the decoder's own cap would have
// the decoder reserve and zero up to 64 MiB for every such input, which holds
// the fuzzer to a few hundred inputs a second: such inputs are only parsed as
// they stand. Lengths above the cap are still decoded, since the decoder
// refuses them before it reserves anything.
constexpr uint32_t kLargestDecodedTried = 64u << 10;

bool ClaimsLargeDecoding(const uint8_t* data, size_t size) {
  uint32_t decoded = 0;
  return qlm::core::ReadU32LE(qlm::core::ByteSpan(data, size), 0, decoded) &&
         decoded > kLargestDecodedTried && decoded <= qlm::coursedb::kMaxDecodedServerInformation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlm;
  core::Log log;
  NoBoxes boxes;
  std::optional<core::Bytes> decoded;
  if (!ClaimsLargeDecoding(data, size)) {
    decoded = coursedb::DecodeServerInformationFile(log, core::ByteSpan(data, size));
  }
  // The decoded bytes are parsed as well as the raw input, so that the
  // fuzzer reaches the parser without first learning the zero-run code.
  for (int pass = 0; pass < 2; ++pass) {
    coursedb::ServerInformation info;
    if (pass == 0) {
      if (!decoded) continue;
      info.buffer = std::move(*decoded);
    } else {
      info.buffer.assign(data, data + size);
    }
    if (coursedb::ParseServerInformation(log, boxes, info) == coursedb::kServerInfoMalformed) {
      continue;
    }
    coursedb::SortRegionIndex(info);
    // Each lookup builds the tables again, so a few regions are enough: the
    // first, the last and one between.
    for (uint32_t p : {0u, info.NA / 2, info.NA - 1}) {
      if (p < info.NA)
        coursedb::TimeZoneOfRegion(log, info, info.RecordCode(info.IndexEntry(p)) + 3);
    }
    coursedb::LookupLatestFirmware(info.registry, 354);
  }
  return 0;
}

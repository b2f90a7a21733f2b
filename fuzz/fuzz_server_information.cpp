// The server information file as it comes from the server: decoded from its
// stored form, parsed, sorted and looked up.
#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "coursedb/ServerInformation.h"

namespace {

class NoBoxes final : public qlm::core::MessageBoxes {
 public:
  int ShowMessage(const std::string&, int) override { return qlm::core::kResultOk; }
  void ShowWarning(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlm;
  core::Log log;
  NoBoxes boxes;
  auto decoded = coursedb::DecodeServerInformationFile(log, core::ByteSpan(data, size));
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
    for (uint32_t p = 0; p < info.NA && p < 64; ++p) {
      coursedb::TimeZoneOfRegion(log, info, info.RecordCode(info.IndexEntry(p)) + 3);
    }
    coursedb::LookupLatestFirmware(info.registry, 354);
  }
  return 0;
}

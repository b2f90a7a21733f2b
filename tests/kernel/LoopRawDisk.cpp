#include "tests/kernel/LoopRawDisk.h"

#include <strings.h>

#include <cstring>
#include <fstream>

#include "links/RawDiskFormats.h"
#include "platform/FatVolume.h"
#include "sim/DeviceImages.h"

namespace qlm::kernel {
namespace {

constexpr uint32_t kSector = 512;
constexpr int kAnswerFiles = 6;

// The name the firmware keeps an answer file under while it holds no
// answer: "h1_3.bin" for "file1_3.bin".
std::string HiddenName(int kind, int number) {
  return "h" + std::to_string(kind) + "_" + std::to_string(number) + ".bin";
}
std::string AnswerName(int kind, int number) {
  return "file" + std::to_string(kind) + "_" + std::to_string(number) + ".bin";
}

uint32_t U32(const core::Bytes& b, size_t at) {
  uint32_t v = 0;
  core::ReadU32LE(b, at, v);
  return v;
}

bool PutFile(const std::string& path, const core::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

bool LoopRawDisk::Prepare(std::string& error) {
  const std::string root = volume_.mountPoint() + "/";
  core::Bytes info = sim::MakeInfoBlock({});
  info.resize(links::rawdisk::kSmallAnswer, 0);
  bool ok = PutFile(root + "file1_7.bin", info);
  for (int n = 1; n <= kAnswerFiles; ++n) {
    ok = ok && PutFile(root + HiddenName(1, n), core::Bytes(links::rawdisk::kSmallAnswer, 0));
    ok = ok && PutFile(root + HiddenName(2, n), core::Bytes(links::rawdisk::kLargeAnswer, 0));
  }
  if (!ok) {
    error = "the device's files could not be laid on the mounted volume";
    return false;
  }
  volume_.FlushHost();
  if (!medium_.Open()) {
    error = "the volume is not the FAT16 volume it was made as";
    return false;
  }
  // fusefat gives every file a long name and a made-up short one ("~1");
  // the firmware names its own files as the devices do, by short name only.
  for (const DeviceMedium::Entry& e : medium_.RootEntries()) {
    if (!e.longName.empty() && e.longName.rfind("pad", 0) != 0) medium_.Rename(e, e.longName);
  }
  // The host's file system rewrites the folder sectors holding the entries
  // it changes, from what it read before; the entries the firmware renames
  // must not share a sector with those. Fill the sectors they are in (a
  // short pad takes two entries, a long one three).
  medium_.RootEntries();
  for (int pad = 1; medium_.slots() % 16 != 0 && pad < 32; ++pad) {
    const uint64_t need = 16 - medium_.slots() % 16;
    const std::string name = (need == 1 || need == 3) ? "padding-" + std::to_string(pad) + ".bin"
                                                      : "pad" + std::to_string(pad) + ".bin";
    PutFile(root + name, core::Bytes(16, 0));
    volume_.FlushHost();
    medium_.RootEntries();
  }
  if (medium_.slots() % 16 != 0) {
    error = "the device's files could not be given folder sectors of their own";
    return false;
  }
  // Sector 1 carries the firmware's signature; the volume's reserved
  // sectors keep it from every file.
  uint8_t signature[kSector] = {'B', 'R', 'M', 'S', 'C', 0};
  if (!volume_.WriteMedium(kSector, signature, kSector) || !volume_.ReadMedium(0, boot_.data())) {
    error = "the medium could not be written";
    return false;
  }
  return true;
}

void LoopRawDisk::HideAnswers() {
  for (int kind = 1; kind <= 2; ++kind) {
    for (int n = 1; n <= kAnswerFiles; ++n) {
      DeviceMedium::Entry e;
      if (medium_.Find(AnswerName(kind, n), e)) medium_.Rename(e, HiddenName(kind, n));
    }
  }
}

void LoopRawDisk::Step() {
  namespace rd = links::rawdisk;
  // The reset block lands on the boot sector; the firmware takes it and
  // keeps its volume readable.
  uint8_t sector[kSector];
  const rd::Page reset = rd::MakeResetBlock();
  if (volume_.ReadMedium(0, sector) && std::memcmp(sector, reset.data(), kSector) == 0) {
    volume_.WriteMedium(0, boot_.data(), kSector);
    HideAnswers();
    small_ = large_ = 0;
    ++resets;
  }

  DeviceMedium::Entry request;
  core::Bytes record;
  if (medium_.Find("file0.bin", request) && medium_.ReadFile(request, rd::kRequestSize, record) &&
      std::memcmp(record.data(), "QLMSC", 5) == 0) {
    // Taken: the same request again is a new one.
    medium_.WriteFile(request, core::Bytes(rd::kRequestSize, 0));
    const uint32_t address = U32(record, 131), length = U32(record, 135);
    if (record[130] == rd::kRequestRead &&
        (length == rd::kSmallAnswer || length == rd::kLargeAnswer)) {
      const bool small = length == rd::kSmallAnswer;
      const int number = small ? ++small_ : ++large_;
      DeviceMedium::Entry answer;
      if (number <= kAnswerFiles && medium_.Find(HiddenName(small ? 1 : 2, number), answer) &&
          medium_.WriteFile(answer, memory_.ReadMemory(address, length)) &&
          medium_.Rename(answer, AnswerName(small ? 1 : 2, number))) {
        ++answers;
      }
    }
  }

  DeviceMedium::Entry stream;
  core::Bytes header;
  if (medium_.Find("test.msc", stream) && medium_.ReadFile(stream, rd::kHeaderSize, header) &&
      header[rd::kHeaderMark] == '#' && header[rd::kHeaderType] == rd::kHeaderData) {
    const uint32_t address = U32(header, rd::kHeaderAddress);
    const uint32_t length = U32(header, rd::kHeaderLength);
    core::Bytes whole;
    if (stream.size >= rd::kHeaderSize + length &&
        medium_.ReadFile(stream, static_cast<uint32_t>(rd::kHeaderSize + length), whole)) {
      memory_.WriteMemory(address, core::ByteSpan(whole.data() + rd::kHeaderSize, length));
      ++streams;
      core::Bytes taken = header;
      taken[rd::kHeaderMark] = 0;
      medium_.WriteFile(stream, taken);
    }
  }
}

}  // namespace qlm::kernel

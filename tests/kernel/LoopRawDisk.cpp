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
  if (!ReadLayout()) {
    error = "the volume is not the FAT16 volume it was made as";
    return false;
  }
  // fusefat gives every file a long name and a made-up short one ("~1");
  // the firmware names its own files as the devices do, by short name only.
  for (const Entry& e : RootEntries()) {
    if (!e.longName.empty() && e.longName.rfind("pad", 0) != 0) Rename(e, e.longName);
  }
  // The host's file system rewrites the folder sectors holding the entries
  // it changes, from what it read before; the entries the firmware renames
  // must not share a sector with those. Fill the sectors they are in (a
  // short pad takes two entries, a long one three).
  RootEntries();
  for (int pad = 1; slots_ % 16 != 0 && pad < 32; ++pad) {
    const uint64_t need = 16 - slots_ % 16;
    const std::string name = (need == 1 || need == 3) ? "padding-" + std::to_string(pad) + ".bin"
                                                      : "pad" + std::to_string(pad) + ".bin";
    PutFile(root + name, core::Bytes(16, 0));
    volume_.FlushHost();
    RootEntries();
  }
  if (slots_ % 16 != 0) {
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

bool LoopRawDisk::ReadLayout() {
  uint8_t boot[kSector];
  if (!volume_.ReadMedium(0, boot)) return false;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(boot[at] | (boot[at + 1] << 8)); };
  if (u16(11) != kSector || std::memcmp(boot + 54, "FAT16", 5) != 0) return false;
  perCluster_ = boot[13];
  fatStart_ = u16(14);
  rootStart_ = fatStart_ + uint64_t{boot[16]} * u16(22);
  rootEntries_ = u16(17);
  dataStart_ = rootStart_ + rootEntries_ * 32 / kSector;
  return perCluster_ != 0;
}

std::vector<LoopRawDisk::Entry> LoopRawDisk::RootEntries() {
  std::vector<Entry> out;
  uint8_t sector[kSector];
  std::string longName;
  slots_ = rootEntries_;
  for (uint64_t i = 0; i < rootEntries_; ++i) {
    if (i % 16 == 0 && !volume_.ReadMedium(rootStart_ + i / 16, sector)) break;
    const uint8_t* e = sector + (i % 16) * 32;
    if (e[0] == 0) {
      slots_ = i;
      break;
    }
    if (e[0] == 0xE5) {
      longName.clear();
      continue;
    }
    if (e[11] == 0x0F) {
      // The pieces come last first, 13 UTF-16 letters each; the names here
      // are ASCII.
      std::string piece;
      for (size_t at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        if (e[at] == 0 && e[at + 1] == 0) break;
        if (e[at] != 0xFF) piece += static_cast<char>(e[at]);
      }
      longName = piece + longName;
      continue;
    }
    Entry entry;
    entry.longName = std::move(longName);
    longName.clear();
    entry.offset = rootStart_ * kSector + i * 32;
    std::memcpy(entry.name.data(), e, 11);
    entry.firstCluster = static_cast<uint16_t>(e[26] | (e[27] << 8));
    entry.size = static_cast<uint32_t>(e[28] | (e[29] << 8) | (e[30] << 16) | (e[31] << 24));
    out.push_back(entry);
  }
  return out;
}

bool LoopRawDisk::FindEntry(const std::string& name, Entry& out) {
  uint8_t wanted[11];
  if (!platform::FatShortName(name, wanted)) return false;
  for (const Entry& e : RootEntries()) {
    if (std::memcmp(e.name.data(), wanted, 11) == 0 ||
        strcasecmp(e.longName.c_str(), name.c_str()) == 0) {
      out = e;
      return true;
    }
  }
  return false;
}

bool LoopRawDisk::FileSectors(const Entry& entry, uint32_t length, std::vector<uint64_t>& out) {
  out.clear();
  uint32_t cluster = entry.firstCluster;
  const uint32_t sectors = (length + kSector - 1) / kSector;
  while (out.size() < sectors) {
    if (cluster < 2 || cluster >= 0xFFF7) return false;
    for (uint32_t s = 0; s < perCluster_ && out.size() < sectors; ++s) {
      out.push_back(dataStart_ + uint64_t{cluster - 2} * perCluster_ + s);
    }
    uint8_t fat[kSector];
    if (!volume_.ReadMedium(fatStart_ + cluster * 2 / kSector, fat)) return false;
    const size_t at = cluster * 2 % kSector;
    cluster = fat[at] | (fat[at + 1] << 8);
  }
  return true;
}

bool LoopRawDisk::ReadFile(const Entry& entry, uint32_t length, core::Bytes& out) {
  std::vector<uint64_t> sectors;
  if (length > entry.size || !FileSectors(entry, length, sectors)) return false;
  out.assign(sectors.size() * kSector, 0);
  for (size_t i = 0; i < sectors.size(); ++i) {
    if (!volume_.ReadMedium(sectors[i], out.data() + i * kSector)) return false;
  }
  out.resize(length);
  return true;
}

bool LoopRawDisk::WriteFile(const Entry& entry, const core::Bytes& bytes) {
  std::vector<uint64_t> sectors;
  if (bytes.size() > entry.size ||
      !FileSectors(entry, static_cast<uint32_t>(bytes.size()), sectors))
    return false;
  for (size_t i = 0; i < sectors.size(); ++i) {
    const size_t n = std::min<size_t>(kSector, bytes.size() - i * kSector);
    if (!volume_.WriteMedium(sectors[i] * kSector, bytes.data() + i * kSector, n)) return false;
  }
  return true;
}

bool LoopRawDisk::Rename(const Entry& entry, const std::string& name) {
  uint8_t shortName[11];
  return platform::FatShortName(name, shortName) &&
         volume_.WriteMedium(entry.offset, shortName, sizeof shortName);
}

void LoopRawDisk::HideAnswers() {
  for (int kind = 1; kind <= 2; ++kind) {
    for (int n = 1; n <= kAnswerFiles; ++n) {
      Entry e;
      if (FindEntry(AnswerName(kind, n), e)) Rename(e, HiddenName(kind, n));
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

  Entry request;
  core::Bytes record;
  if (FindEntry("file0.bin", request) && ReadFile(request, rd::kRequestSize, record) &&
      std::memcmp(record.data(), "QLMSC", 5) == 0) {
    // Taken: the same request again is a new one.
    WriteFile(request, core::Bytes(rd::kRequestSize, 0));
    const uint32_t address = U32(record, 131), length = U32(record, 135);
    if (record[130] == rd::kRequestRead &&
        (length == rd::kSmallAnswer || length == rd::kLargeAnswer)) {
      const bool small = length == rd::kSmallAnswer;
      const int number = small ? ++small_ : ++large_;
      Entry answer;
      if (number <= kAnswerFiles && FindEntry(HiddenName(small ? 1 : 2, number), answer) &&
          WriteFile(answer, memory_.ReadMemory(address, length)) &&
          Rename(answer, AnswerName(small ? 1 : 2, number))) {
        ++answers;
      }
    }
  }

  Entry stream;
  core::Bytes header;
  if (FindEntry("test.msc", stream) && ReadFile(stream, rd::kHeaderSize, header) &&
      header[rd::kHeaderMark] == '#' && header[rd::kHeaderType] == rd::kHeaderData) {
    const uint32_t address = U32(header, rd::kHeaderAddress);
    const uint32_t length = U32(header, rd::kHeaderLength);
    core::Bytes whole;
    if (stream.size >= rd::kHeaderSize + length &&
        ReadFile(stream, static_cast<uint32_t>(rd::kHeaderSize + length), whole)) {
      memory_.WriteMemory(address, core::ByteSpan(whole.data() + rd::kHeaderSize, length));
      ++streams;
      core::Bytes taken = header;
      taken[rd::kHeaderMark] = 0;
      WriteFile(stream, taken);
    }
  }
}

}  // namespace qlm::kernel

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/Bytes.h"
#include "core/DeviceInfo.h"

// The bytes the raw-disk devices exchange with the host: request records,
// sector requests, the download header and the information block.
namespace qlm::links::rawdisk {

inline constexpr uint32_t kPage = 512;
using Page = std::array<uint8_t, kPage>;

// Request record "file0.bin".
inline constexpr size_t kRequestSize = 2048;
inline constexpr uint8_t kRequestRead = 1;
inline constexpr uint8_t kRequestBoot = 0x11;
inline constexpr uint8_t kRequestPrepareDownload = 0x22;
inline constexpr uint32_t kSmallAnswer = 2048;
inline constexpr uint32_t kLargeAnswer = 819200;

// Sectors of the volume.
inline constexpr uint16_t kResetSector = 0;
inline constexpr uint32_t kSignatureSector = 1;
inline constexpr uint16_t kBootSector = 9;
inline constexpr uint16_t kReadRequestSector = 10;
inline constexpr uint32_t kReadAnswerSector = 11;

// The signature sector of a raw-disk device, read as a NUL-terminated text,
// is exactly "BRMSC": so byte 5 is 0. Ordinary drives never answer it; the
// link and the udev helper both know the devices by it.
bool HasSignature(core::ByteSpan sector);

// Download header in front of every stream written to "test.msc".
inline constexpr size_t kHeaderSize = 1024;
inline constexpr size_t kHeaderMark = 256;  // '$' as stored, '#' once sent
inline constexpr size_t kHeaderType = 258;
inline constexpr size_t kHeaderAddress = 259;
inline constexpr size_t kHeaderLength = 263;
inline constexpr uint8_t kHeaderFirmware = 1;
inline constexpr uint8_t kHeaderData = 2;

// Information block.
inline constexpr size_t kInfoKept = 128;
inline constexpr size_t kInfoIdOffset = 100;
inline constexpr size_t kInfoIdLength = 15;

struct MemoryMap {
  uint32_t infoBlock;
  uint32_t courseArea;
  uint32_t identityArea;
};
// Indexed by memoryMap 1..3; entry 0 is "none".
inline constexpr MemoryMap kMemoryMaps[] = {
    {0, 0, 0},
    {0x1FF000, 0x230000, 0x200000},
    {0x11000, 0x70000, 0x60000},
    {0, 0x100000, 0x10000},
};
uint32_t MemoryMapOfModel(int32_t model);
inline const MemoryMap& MemoryMapOf(uint32_t memoryMap) {
  return kMemoryMaps[memoryMap < 4 ? memoryMap : 0];
}

core::Bytes MakeRequestRecord(uint8_t type, uint32_t first, uint32_t second);
core::Bytes MakeBootRequestRecord();
Page MakeResetBlock();
Page MakeBootText();
Page MakeSectorReadRequest(uint32_t address, uint16_t pages);
core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length);

// True for a header the devices take: 1024 bytes or more, the fixed prefix,
// '$' at byte 256 and 0 at byte 257.
bool CheckDownloadHeader(core::ByteSpan image);

// "QL" at 0, "V" at 6 and 11.
bool InfoBlockValid(core::ByteSpan block);
// Fills `info` from a block; false (and `info` untouched) when the block is
// not valid. `identity` is the printable identity, empty unless it begins
// with "nrvV".
bool ParseInfoBlock(core::ByteSpan block, core::DeviceInfo& info, std::string& identity);

}  // namespace qlm::links::rawdisk

#include "device/DeviceReaders.h"

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "coursedb/ClubRecord.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/UpdateState.h"
#include "device/ModelTable.h"
#include "web/Downloads.h"

namespace qlm::device {

namespace {

// The serial and USB-pipe devices keep their databases below these
// addresses; an answer reaching past them is not a course index.
constexpr uint64_t kSerialMemoryEnd = 0x3D0000;
constexpr uint64_t kUsbPipeMemoryEnd = 0x250000;
constexpr uint32_t kSerialBlock = 1024;
constexpr uint32_t kSerialSector = 4096;  // serial uploads start on a sector
constexpr uint32_t kUsbPacket = 64;
constexpr uint32_t kRawPage = 512;
constexpr uint32_t kSerialTimeoutMs = 3000;

uint64_t RoundUp(uint64_t n, uint64_t block) {
  return (n + block - 1) / block * block;
}

// What every reader does first. Nonzero: the reader's result.
int OpenRead(DeviceContext& dc) {
  dc.state.deviceErrorText.clear();
  dc.state.lastCounters = core::DeviceCounters{};
  dc.state.deviceRead = true;
  if (!dc.db.loaded()) return kReaderNoCatalogue;
  for (uint8_t& s : dc.db.STATE()) {
    s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kDeviceOlder));
  }
  return kReaderOk;
}

// Matches the index block against the catalogue; true when a record could
// not be read.
bool Compare(DeviceContext& dc, int format, core::ByteSpan block, core::DeviceCounters& counters,
             int& code) {
  code = coursedb::UpdateState(dc.log(), dc.ctx.clock, dc.ctx.pump, dc.db, format, block, counters);
  return code != coursedb::kUpdateStateOk;
}

// The counters of a finished read, logged and kept for the front ends.
void LogCounters(DeviceContext& dc, const char* reader, const core::DeviceCounters& c) {
  dc.state.lastCounters = c;
  dc.log().LogLine("--- %s(): NC=%ld,NV=%ld,NT=%ld,NU=%ld,NR=%ld,NX=%ld\r\n", reader,
                   static_cast<long>(c.NC), static_cast<long>(c.NV), static_cast<long>(c.NT),
                   static_cast<long>(c.NU), static_cast<long>(c.NR), static_cast<long>(c.NX));
}

// The index count of a block read from the device; 0 when the block is too
// short to hold one.
uint32_t IndexCount(core::ByteSpan bytes, uint64_t offset) {
  uint32_t nc = 0;
  if (!core::ReadU16LE(bytes, offset, nc)) return 0;
  return nc;
}

// Closes the serial port on every way out of the serial reader.
struct SerialCloser {
  links::SerialLink& link;
  ~SerialCloser() { link.Close(); }
};

}  // namespace

size_t IndexEntrySize(int format) {
  return format == 16 ? coursedb::kClubRecord16Size : coursedb::kClubRecordSize;
}

int64_t IndexReadLength(int64_t ca, int64_t nc, int format) {
  const int64_t bytes = nc * static_cast<int64_t>(IndexEntrySize(format)) + 6 + ca % kRawPage;
  const int64_t length = (bytes + kRawPage - 1) / kRawPage * kRawPage;
  // Reads of 2048 bytes or less come from the device's small answer file;
  // the index is always fetched through a large one.
  return length <= 2048 ? 4096 : length;
}

int CheckATMEGA(DeviceContext& dc, core::DeviceCounters& counters) {
  if (int r = OpenRead(dc)) return r;
  core::Log& log = dc.log();
  std::string& detail = dc.state.deviceErrorText;
  links::SerialLink& serial = dc.links.serial;

  uint32_t ca = 0, size = 0;
  const int sent = serial.SendCommand(2, ca, size, kSerialTimeoutMs);
  SerialCloser closer{serial};
  if (sent != 0) return sent + 1;

  // In 64 bits: a huge size must not wrap around into the accepted range.
  if (ca <= 16 || uint64_t{ca} + size >= kSerialMemoryEnd) {
    detail = core::Format("CA:%lu,Size:%lu", static_cast<unsigned long>(ca),
                          static_cast<unsigned long>(size));
    log.LogLine("*** CheckATMEGA(): ERR_READ_RESPONSE [%s]\r\n", detail.c_str());
    return kReaderBadAnswer;
  }
  if (size == 0) {
    log.LogLine("*** CheckATMEGA(): ERR_NO_DATA\r\n");
    return kReaderNoData;
  }
  const uint64_t rounded = RoundUp(size, kSerialBlock);
  auto buffer = web::AllocateDownload(static_cast<int64_t>(rounded));
  if (!buffer) {
    log.LogLine("*** CheckATMEGA(): ERR_MEMORY [%lu bytes]\r\n",
                static_cast<unsigned long>(rounded));
    detail = core::Format("bytes:%lu", static_cast<unsigned long>(rounded));
    return kReaderNoMemory;
  }
  const int uploaded = serial.Upload(buffer->data(), buffer->size(), kSerialTimeoutMs);
  serial.Close();
  if (uploaded == 1) return kReaderDeviceGone;
  if (uploaded != 0) {
    detail = core::Format("EC:%u", static_cast<unsigned>(uploaded));
    log.LogLine("*** CheckATMEGA(): ERR_UPLOAD [%s]\r\n", detail.c_str());
    return kReaderReadFailed;
  }

  // The upload starts at the sector holding the index.
  const uint32_t sa = ca / kSerialSector * kSerialSector;
  const uint64_t offset = ca - sa;
  const uint32_t nc = IndexCount(*buffer, offset);
  const uint64_t end = uint64_t{ca} + 2 + coursedb::kClubRecord15Size * uint64_t{nc};
  const uint64_t needed = offset + 2 + coursedb::kClubRecord15Size * uint64_t{nc};
  if (nc == 0 || end >= kSerialMemoryEnd || needed > buffer->size()) {
    // An index longer than what came is as unusable as one past the memory;
    // the text keeps its units either way: Len a device address, Max the
    // end of the device's memory.
    detail = core::Format("NC:%lu,CA:%lu,Len:%lu,Max:%lu", static_cast<unsigned long>(nc),
                          static_cast<unsigned long>(ca), static_cast<unsigned long>(end),
                          static_cast<unsigned long>(kSerialMemoryEnd));
    log.LogLine("*** CheckATMEGA(): ERR_READ_CINF [%s]\r\n", detail.c_str());
    return kReaderLimits;
  }
  log.LogLine("--- CheckATMEGA(): SA=%lu,CA=%lu,NC=%lu,Size=%lu\r\n",
              static_cast<unsigned long>(sa), static_cast<unsigned long>(ca),
              static_cast<unsigned long>(nc), static_cast<unsigned long>(size));
  int code = 0;
  if (Compare(dc, 15, core::ByteSpan(*buffer).subspan(offset), counters, code)) {
    return kReaderCompareFailed;
  }
  LogCounters(dc, "CheckATMEGA", counters);
  return kReaderOk;
}

int CheckRUV51I(DeviceContext& dc, core::DeviceCounters& counters, int format) {
  if (int r = OpenRead(dc)) return r;
  core::Log& log = dc.log();
  std::string& detail = dc.state.deviceErrorText;
  links::UsbPipeLink& usb = dc.links.usbPipe;

  if (int r = usb.SendCommand('C', 0)) {
    return r == links::UsbPipeLink::kNotConnected ? kReaderDeviceGone : kReaderNotSent;
  }
  uint32_t ca = 0, size = 0;
  if (int r = usb.ReadResponse(ca, size)) {
    return r == links::UsbPipeLink::kNotConnected ? kReaderDeviceGone : kReaderBadAnswer;
  }
  if (ca <= 16 || uint64_t{ca} + size >= kUsbPipeMemoryEnd) {
    detail = core::Format("CA:%lu,Size:%lu", static_cast<unsigned long>(ca),
                          static_cast<unsigned long>(size));
    // The report carries the whole line, formatted even when no log view is
    // attached.
    const std::string line =
        core::Format("*** CheckRUV51I(): ERR_READ_RESPONSE [%s]\r\n", detail.c_str());
    log.LogLine("%s", line.c_str());
    detail = line;
    return kReaderBadAnswer;
  }
  if (size == 0) {
    log.LogLine("*** CheckRUV51I(): ERR_NO_DATA\r\n");
    return kReaderNoData;
  }
  const uint64_t rounded = RoundUp(size, kUsbPacket);
  auto buffer = web::AllocateDownload(static_cast<int64_t>(rounded));
  if (!buffer) {
    log.LogLine("*** CheckRUV51I(): ERR_MEMORY [%lu bytes]\r\n",
                static_cast<unsigned long>(rounded));
    detail = core::Format("bytes:%lu", static_cast<unsigned long>(rounded));
    return kReaderNoMemory;
  }
  if (int r = usb.Read(buffer->data(), buffer->size())) {
    if (r == links::UsbPipeLink::kNotConnected) return kReaderDeviceGone;
    detail = core::Format("EC:%u", static_cast<unsigned>(r));
    log.LogLine("*** CheckRUV51I(): ERR_UPLOAD [%s]\r\n", detail.c_str());
    return kReaderReadFailed;
  }

  const size_t entry = format == 15 ? coursedb::kClubRecord15Size : coursedb::kClubRecord16Size;
  const uint32_t nc = IndexCount(*buffer, 0);
  const uint64_t end = uint64_t{ca} + 2 + entry * uint64_t{nc};
  const uint64_t needed = 2 + entry * uint64_t{nc};
  if (nc == 0 || end >= kUsbPipeMemoryEnd || needed > buffer->size()) {
    detail = core::Format("NC:%lu,CA:%lu,Len:%lu,Max:%lu", static_cast<unsigned long>(nc),
                          static_cast<unsigned long>(ca), static_cast<unsigned long>(end),
                          static_cast<unsigned long>(kUsbPipeMemoryEnd));
    log.LogLine("*** CheckRUV51I(): ERR_READ_CINF [%s]\r\n", detail.c_str());
    return kReaderLimits;
  }
  log.LogLine("--- CheckRUV51I(): NC=%lu,CA=%lu,Size=%lu\r\n", static_cast<unsigned long>(nc),
              static_cast<unsigned long>(ca), static_cast<unsigned long>(size));
  int code = 0;
  if (Compare(dc, format, *buffer, counters, code)) return kReaderCompareFailed;
  LogCounters(dc, "CheckRUV51I", counters);
  return kReaderOk;
}

int CheckREV513(DeviceContext& dc, core::DeviceCounters& counters, int format) {
  if (int r = OpenRead(dc)) return r;
  core::Log& log = dc.log();
  std::string& detail = dc.state.deviceErrorText;
  links::Q2USB& raw = dc.links.rawDisk;
  const core::CurrentDevice& device = dc.device();

  const int64_t nc = device.courseCount;
  const int64_t ca = device.dbAddress;
  if (nc == 0) {
    detail = "EC:5";
    log.LogLine("*** CheckREV513(): ERR_NO_DATA\r\n");
    return kReaderNoData;
  }
  const int64_t entry = static_cast<int64_t>(IndexEntrySize(format));
  const int64_t page = ca / kRawPage;
  const int64_t offset = ca % kRawPage;
  const int64_t dataLen0 = nc * entry;
  const int64_t length = IndexReadLength(ca, nc, format);
  log.LogLine(
      "--- CheckREV513(): NC=%ld,CA=%ld,Len=%ld,#Page=%ld,Offset=%ld,DataLen=%ld,CInfLen=%ld\r\n",
      static_cast<long>(nc), static_cast<long>(ca), static_cast<long>(dataLen0 + 6),
      static_cast<long>(page), static_cast<long>(offset), static_cast<long>(length),
      static_cast<long>(length - offset));

  // A negative address, or one whose pages lie beyond the 32-bit device
  // address space, cannot be asked for either.
  const int64_t address = int64_t{raw.CourseAreaBase()} + page * kRawPage;
  if (nc <= 0 || ca < 0 || length > device.capacityBytes || address > int64_t{UINT32_MAX}) {
    detail = core::Format("EC:6,NC:%ld,CA:%ld,Len:%ld,Max:%ld", static_cast<long>(nc),
                          static_cast<long>(ca), static_cast<long>(length),
                          static_cast<long>(device.capacityBytes));
    log.LogLine("*** CheckREV513(): ERR_READ_CINF [%s]\r\n", detail.c_str());
    return kReaderLimits;
  }
  auto buffer = web::AllocateDownload(length);
  if (!buffer) {
    detail = core::Format("EC:7,bytes:%ld", static_cast<long>(length));
    log.LogLine("*** CheckREV513(): ERR_MEMORY [%ld bytes]\r\n", static_cast<long>(length));
    return kReaderNoMemory;
  }
  raw.ResetProgress();
  const int r = raw.Read(0, buffer->data(), static_cast<uint32_t>(address),
                         static_cast<uint32_t>(length), true);
  raw.CountLargeRead();
  if (r == links::Q2USB::kReadNoDrive) return kReaderDeviceGone;
  if (r != 0) {
    detail = core::Format("EC:8,RV:%u,%s", static_cast<unsigned>(r), raw.lastErrorDetail().c_str());
    log.LogLine("*** CheckREV513(): ERR_UPLOAD [%s]\r\n", detail.c_str());
    return kReaderReadFailed;
  }

  // The count stored with the index may disagree with the record's; the
  // index must still lie inside what was read. The text reads as the check
  // before the read: the read that count would need, and the device's room.
  const uint32_t stored = IndexCount(*buffer, static_cast<uint64_t>(offset));
  const int64_t needed = offset + 2 + entry * int64_t{stored};
  if (needed > length) {
    detail =
        core::Format("EC:6,NC:%ld,CA:%ld,Len:%ld,Max:%ld", static_cast<long>(stored),
                     static_cast<long>(ca), static_cast<long>(IndexReadLength(ca, stored, format)),
                     static_cast<long>(device.capacityBytes));
    log.LogLine("*** CheckREV513(): ERR_READ_CINF [%s]\r\n", detail.c_str());
    return kReaderLimits;
  }
  int code = 0;
  if (Compare(dc, format, core::ByteSpan(*buffer).subspan(static_cast<size_t>(offset)), counters,
              code)) {
    detail = core::Format("EC:9,RV:%u", static_cast<unsigned>(code));
    return kReaderCompareFailed;
  }
  LogCounters(dc, "CheckREV513", counters);
  return kReaderOk;
}

int ReadDeviceCourses(DeviceContext& dc, core::DeviceCounters& counters) {
  switch (LinkOfModel(dc.device().model)) {
    case LinkKind::kSerial:
      return CheckATMEGA(dc, counters);
    case LinkKind::kUsbPipe:
      return CheckRUV51I(dc, counters, 16);
    case LinkKind::kRawDisk:
      return CheckREV513(dc, counters, 20);
    default:
      // No device, or one whose index no reader can fetch.
      dc.state.deviceErrorText.clear();
      return dc.db.loaded() ? kReaderDeviceGone : kReaderNoCatalogue;
  }
}

}  // namespace qlm::device

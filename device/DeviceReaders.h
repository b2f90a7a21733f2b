#pragma once

#include <cstddef>
#include <cstdint>

#include "core/CourseTypes.h"
#include "device/DeviceContext.h"

namespace qlm::device {

// Results of the readers of the device's course index. 0 means the counters
// are valid; 1..4 are transfer problems; 5 and above mean the device's data
// is missing or damaged.
enum ReaderResult : int {
  kReaderOk = 0,
  kReaderNoCatalogue = 1,
  kReaderDeviceGone = 2,
  kReaderNotSent = 3,
  kReaderBadAnswer = 4,
  kReaderNoData = 5,
  kReaderLimits = 6,
  kReaderNoMemory = 7,
  kReaderReadFailed = 8,
  kReaderCompareFailed = 9,
};

// Each reads the course index stored on the device over its link, compares
// it with the catalogue (setting OnDevice and DeviceOlder) and fills the
// counters. The diagnostic text `deviceErrorText` tells what failed.
// Serial models, index format 15.
int CheckATMEGA(DeviceContext& dc, core::DeviceCounters& counters);
// USB-pipe models, format 15 or 16.
int CheckRUV51I(DeviceContext& dc, core::DeviceCounters& counters, int format);
// Raw-disk models, format 16 or 20; reads where the current device record
// says the index is.
int CheckREV513(DeviceContext& dc, core::DeviceCounters& counters, int format);

// The reader of the current model's link with the format a connect (and the
// check after a write) uses: 15 serial, 16 USB pipe, 20 raw disk.
int ReadDeviceCourses(DeviceContext& dc, core::DeviceCounters& counters);

// Bytes of one course index entry in an image of `format` (21 for 16, else 22).
size_t IndexEntrySize(int format);
// How many bytes CheckREV513 reads for an index of `nc` entries at device
// address `ca`: whole pages from the page holding `ca`, at least 4096.
int64_t IndexReadLength(int64_t ca, int64_t nc, int format);

}  // namespace qlm::device

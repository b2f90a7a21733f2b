#pragma once

#include <cstdint>

#include "device/DeviceContext.h"
#include "device/OperationUi.h"

namespace qlm::device {

// Write modes; the operation numbers are passed through as modes.
enum WriteMode : int {
  kWriteAdd = 4,
  kWriteRemove = 5,
  kWriteUpdate = 6,
  kWriteAll = 7,
  kWriteInitialise = 10,
  kWriteInitialiseSmall = 11,   // 4 MB or less
  kWriteInitialiseMedium = 12,  // above 4 MB up to 8 MB
};

enum WriteResult : int {
  kWriteOk = 0,
  kWriteDeviceGone = 1,
  kWriteNothingSelected = 2011,
  kWriteSizeFailed = 2012,
  kWriteTooLarge = 2013,
  kWriteNoMemory = 2014,
  kWriteBuildFailed = 2015,
  kWriteSerialBase = 2020,
  kWriteUsbPipeBase = 2030,
  kWriteRawDiskBase = 2040,
  kWriteVerifyBase = 2050,
};

// Builds the device image of the mode's write set, checks that it fits,
// transfers it over the current model's link and (unless `skipVerify`) reads
// the device back. `message` gets the text the window shows for the outcome.
int WriteCourseData(DeviceContext& dc, OperationUi& ui, int mode, OperationMessage& message,
                    bool skipVerify);

// Whether a failed read-back after a write still counts as success: only on
// devices of 16 MB or more, and only code 6 or 8 when the index
// (`indexLength` bytes, as the reader asks for) is longer than one answer
// file holds. A short index that fails the limits is a write that did not
// land.
bool VerificationExcused(int32_t memoryMB, int readerCode, int64_t indexLength);

// Serial devices: marks the index entries of the clubs picked in the device
// list as removed, in place. Results 0, 1, 2311..2316, 2320 + link code,
// 2350 + reader code.
int RemoveQL104(DeviceContext& dc, OperationUi& ui, OperationMessage& message);

// Mass-storage devices: formats the drive (keeping the device's own files)
// and writes the database, map files and firmware anew. 0..8: 2 also when
// the format is not started (no state folder to keep the device's files
// in, files that cannot be kept, files an earlier reset could put nowhere),
// 8 when the format succeeded but the device's files are not on the drive
// again; a warning box says where they are.
int ResetMassStorageDevice(DeviceContext& dc, OperationUi& ui, int32_t model);

}  // namespace qlm::device

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Log.h"
#include "device/DeviceContext.h"

namespace qlm::device {

// Asks the server for a new device identity; empty when it gave none.
std::string NewDevID(DeviceContext& dc, int32_t model);

// One 64-byte record of a device's log.
struct DeviceLogRecord {
  static constexpr size_t kSize = 64;
  int32_t DTYPE = 0, LDATE = 0, LTIME = 0, BATLV = 0, DLLAT = 0, DLLON = 0;
  int32_t LVAL[10] = {};
};

// Parses the record at `bytes`, of which `remaining` bytes are readable.
// True on failure (logged); the record is cleared first.
bool ReadDevLog(core::Log& log, size_t remaining, const uint8_t* bytes, DeviceLogRecord& record);

// Walks the 64-byte slots of a device's log area: slots that begin with "RD",
// "ID" or two zero bytes are skipped, the first other slot that does not
// begin with "B" ends the log. `onRecord` sees each record in order with its
// offset. The number of records, or -1 (logged) when a slot is cut short.
long WalkDevLog(core::Log& log, const uint8_t* bytes, size_t length,
                const std::function<void(size_t offset, const DeviceLogRecord&)>& onRecord);

// The upload form of one record sent under `identity`.
std::string DevLogForm(const std::string& identity, const DeviceLogRecord& record);

// Posts every record of a device's log area under `identity`. The number of
// records posted, or -1 when a slot is not a record.
long UploadDevLog(DeviceContext& dc, const uint8_t* bytes, size_t length,
                  const std::string& identity);
// The same; `allTaken` tells whether the server answered every post with
// status 200, which is what makes it safe to let the device drop its log.
long UploadDevLog(DeviceContext& dc, const uint8_t* bytes, size_t length,
                  const std::string& identity, bool& allTaken);

// The device-log step of the first connect of a run: reads the log on a
// worker thread, gives the device an identity if it lacks one, uploads the
// records and acknowledges them. Waits for the worker, pumping messages.
// The number of records uploaded, 0, or -1 when the step already ran.
long RunDeviceLogStep(DeviceContext& dc);

}  // namespace qlm::device

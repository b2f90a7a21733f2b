#include "device/DeviceLog.h"

#include <chrono>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Bytes.h"
#include "device/ModelTable.h"
#include "links/RawDiskFormats.h"
#include "web/FormPost.h"

namespace qlm::device {
namespace {

// The identity/log area of a raw-disk device: its identity block first, then
// the log records.
constexpr uint32_t kLogAreaSize = 65536;
constexpr uint32_t kNewDevIdTimeoutMs = 5000;
constexpr uint32_t kUploadTimeoutMs = 30000;
// Identities the server issues are at least this long.
constexpr size_t kMinIdentityLength = 15;

bool IsDeviceIdentity(const std::string& identity) {
  return identity.compare(0, 4, "nrvV") == 0;
}

// Six ASCII digits as a decimal number. The device's digits are taken as
// they come: each byte minus '0', whatever it is.
int32_t SixDigits(const uint8_t* p) {
  int32_t value = 0;
  for (int i = 0; i < 6; ++i) value = value * 10 + (int32_t{p[i]} - '0');
  return value;
}

int32_t SignedBE(core::ByteReader& reader) {
  return static_cast<int32_t>(reader.U32BE());
}

// Slots that hold the identity block, an acknowledgement, or nothing yet.
bool IsSkippedSlot(const uint8_t* slot, size_t available) {
  if (available < 2) return false;
  return (slot[0] == 'R' && slot[1] == 'D') || (slot[0] == 'I' && slot[1] == 'D') ||
         (slot[0] == 0 && slot[1] == 0);
}

// Clears the running flag however the worker ends, so that the waiting
// thread never waits for a worker that is gone.
class RunningFlagGuard {
 public:
  explicit RunningFlagGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~RunningFlagGuard() { flag_ = false; }
  RunningFlagGuard(const RunningFlagGuard&) = delete;
  RunningFlagGuard& operator=(const RunningFlagGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Asks the server for an identity for a device that has none. False, with
// the current identity cleared, when the server gave none.
bool TakeNewIdentity(DeviceContext& dc, int32_t model) {
  core::AppState& state = dc.state;
  state.currentDeviceId = NewDevID(dc, model);
  dc.log().LogLine("--- New Device ID = [%s]\r\n", state.currentDeviceId.c_str());
  if (IsDeviceIdentity(state.currentDeviceId)) return true;
  dc.log().LogLine("*** ERR_GET_NEW_DEVID!\r\n");
  state.currentDeviceId.clear();
  return false;
}

void WriteAcknowledgement(DeviceContext& dc, links::Q2USB& link, const std::string& text) {
  if (link.SetDevID(text)) {
    dc.log().LogLine("*** ERR_SET_DEVID (Q2USB) [%s]\r\n", text.c_str());
    dc.state.currentDeviceId.clear();
  }
}

// Uploads are turned off: the log is neither read nor acknowledged, so the
// device keeps it. A device without an identity still gets one, as
// detection would give it: the request names only the model, and the
// device needs the identity whether or not anything is reported.
void KeepLogOnDevice(DeviceContext& dc, links::Q2USB& link, int32_t model) {
  dc.log().LogLine(">>> DEVICE LOG KEPT ON THE DEVICE (REPORTS TURNED OFF)\r\n");
  dc.state.currentDeviceId = link.GetDevID();
  if (IsDeviceIdentity(dc.state.currentDeviceId)) return;
  if (TakeNewIdentity(dc, model)) WriteAcknowledgement(dc, link, "ID" + dc.state.currentDeviceId);
}

void DeviceLogWorker(DeviceContext& dc) {
  core::AppState& state = dc.state;
  core::Log& log = dc.log();
  RunningFlagGuard running(state.deviceLogRunning);
  const int32_t model = state.deviceInfo.model;
  if (!HasDeviceLog(model)) {
    log.LogLine("*** THIS MODEL (QL%03ld) DOES NOT PROVIDE DEVICE LOG!\r\n",
                static_cast<long>(model));
    return;
  }
  std::vector<uint8_t> area;
  try {
    area.assign(kLogAreaSize, 0);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** ERR_MEMORY! (DEVIDE LOG)\r\n");
    return;
  }
  state.currentDeviceId.clear();

  // Every model with a device log that gets this far is a raw-disk model.
  links::Q2USB& link = dc.links.rawDisk;
  if (!state.sendReports) {
    KeepLogOnDevice(dc, link, model);
    return;
  }
  const uint32_t address = links::rawdisk::MemoryMapOf(link.memoryMap()).identityArea;
  link.CountLargeRead();
  const int read = link.Read(link.rawDrive(), area.data(), address, kLogAreaSize, false);
  link.CountLargeRead();
  // An unread log leaves the device's log and identity as they are.
  if (read != links::Q2USB::kReadOk) return;

  std::string acknowledgement = "RD";
  state.currentDeviceId = link.GetDevID();
  log.LogLine("--- Current Device ID = [%s]\r\n", state.currentDeviceId.c_str());
  if (!IsDeviceIdentity(state.currentDeviceId)) {
    if (!TakeNewIdentity(dc, model)) return;
    acknowledgement = "ID" + state.currentDeviceId;
  }

  // The acknowledgement lets the device drop its log, so the records go up
  // first. A device that keeps its identity is acknowledged only when the
  // server took every record; one that was just given an identity must
  // receive it whatever became of the upload.
  bool allTaken = false;
  state.deviceLogCount =
      UploadDevLog(dc, area.data(), area.size(), state.currentDeviceId, allTaken);
  if (acknowledgement == "RD" && !allTaken) {
    log.LogLine(">>> DEVICE LOG KEPT ON THE DEVICE (UPLOAD INCOMPLETE)\r\n");
    return;
  }
  WriteAcknowledgement(dc, link, acknowledgement);
}

}  // namespace

std::string NewDevID(DeviceContext& dc, int32_t model) {
  const std::string form = core::Format("MODEL=QL%03ld", static_cast<long>(model));
  const std::string answer = web::PostForm(
      dc.web.http, dc.web.bases.primaryHost + "/QLM/NewDevID.php", form, "", kNewDevIdTimeoutMs);
  if (answer.size() < kMinIdentityLength || !IsDeviceIdentity(answer)) {
    dc.log().LogLine("*** ERR_NEW_DEVICE_ID [%s]\r\n", answer.c_str());
    return {};
  }
  return answer;
}

bool ReadDevLog(core::Log& log, size_t remaining, const uint8_t* bytes, DeviceLogRecord& record) {
  record = DeviceLogRecord{};
  if (bytes == nullptr) {
    log.LogLine("*** ReadDevLog(): ERR_NULL_DATA\r\n");
    return true;
  }
  if (remaining < DeviceLogRecord::kSize) {
    log.LogLine("*** ReadDevLog(): ERR_DATA_SIZE (%ld)\r\n", static_cast<long>(remaining));
    return true;
  }
  if (bytes[0] != 'B') {
    log.LogLine("*** ReadDevLog(): ERR_DATA_HEAD (%c,0x%X)\r\n", core::Printable(bytes[0]),
                static_cast<unsigned>(bytes[0]));
    return true;
  }
  core::ByteReader reader(core::ByteSpan(bytes, DeviceLogRecord::kSize), 14);
  record.DTYPE = int32_t{bytes[1]} - '0';
  record.LDATE = SixDigits(bytes + 2);
  record.LTIME = SixDigits(bytes + 8);
  record.BATLV = static_cast<int32_t>(reader.U8());
  record.DLLAT = SignedBE(reader);
  record.DLLON = SignedBE(reader);
  for (int32_t& value : record.LVAL) value = SignedBE(reader);
  return false;
}

long WalkDevLog(core::Log& log, const uint8_t* bytes, size_t length,
                const std::function<void(size_t offset, const DeviceLogRecord&)>& onRecord) {
  long count = 0;
  if (bytes == nullptr) length = 0;
  for (size_t offset = 0; offset < length; offset += DeviceLogRecord::kSize) {
    const uint8_t* slot = bytes + offset;
    const size_t available = length - offset;
    if (IsSkippedSlot(slot, available)) continue;
    if (slot[0] != 'B') break;
    DeviceLogRecord record;
    if (ReadDevLog(log, available, slot, record)) {
      log.LogLine("*** UploadDevLog(): ERR_READ_LOG [@%ld]\r\n", static_cast<long>(offset));
      return -1;
    }
    onRecord(offset, record);
    ++count;
  }
  return count;
}

std::string DevLogForm(const std::string& identity, const DeviceLogRecord& record) {
  // The model part of an identity: five characters from its fourth on, or
  // what there is of them.
  const std::string model = identity.size() > 3 ? identity.substr(3, 5) : std::string();
  const DeviceLogRecord& r = record;
  return core::Format(
             "DEVID=%s&MODEL=%s&DTYPE=%ld&LDATE=%ld&LTIME=%ld&BATLV=%ld&DLLAT=%ld&DLLON=%ld&",
             identity.c_str(), model.c_str(), long{r.DTYPE}, long{r.LDATE}, long{r.LTIME},
             long{r.BATLV}, long{r.DLLAT}, long{r.DLLON}) +
         core::Format(
             "LVAL0=%ld&LVAL1=%ld&LVAL2=%ld&LVAL3=%ld&LVAL4=%ld&LVAL5=%ld&LVAL6=%ld&LVAL7=%ld&"
             "LVAL8=%ld&LVAL9=%ld",
             long{r.LVAL[0]}, long{r.LVAL[1]}, long{r.LVAL[2]}, long{r.LVAL[3]}, long{r.LVAL[4]},
             long{r.LVAL[5]}, long{r.LVAL[6]}, long{r.LVAL[7]}, long{r.LVAL[8]}, long{r.LVAL[9]});
}

long UploadDevLog(DeviceContext& dc, const uint8_t* bytes, size_t length,
                  const std::string& identity) {
  bool allTaken = false;
  return UploadDevLog(dc, bytes, length, identity, allTaken);
}

long UploadDevLog(DeviceContext& dc, const uint8_t* bytes, size_t length,
                  const std::string& identity, bool& allTaken) {
  core::Log& log = dc.log();
  const std::string url = dc.web.bases.primaryHost + "/QLM/DLUpload.php";
  bool taken = true;
  const long count =
      WalkDevLog(log, bytes, length, [&](size_t offset, const DeviceLogRecord& record) {
        // A record whose post fails still counts as uploaded; only the
        // acknowledgement waits for the server to have taken them all.
        const web::PostFormAnswer answer = web::PostFormWithStatus(
            dc.web.http, url, DevLogForm(identity, record), "", kUploadTimeoutMs);
        if (answer.status != 200) {
          taken = false;
          log.LogLine("*** UploadDevLog(): ERR_POST [@%ld] (%d)\r\n", static_cast<long>(offset),
                      answer.status);
        }
      });
  allTaken = count >= 0 && taken;
  if (count < 0) return -1;
  log.LogLine("--- # of data uploaded = %ld\r\n", count);
  return count;
}

long RunDeviceLogStep(DeviceContext& dc) {
  core::AppState& state = dc.state;
  if (state.deviceLogStarted.exchange(true)) return -1;
  state.deviceLogCount = 0;
  state.deviceLogRunning = true;

  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread worker;
  try {
    worker = std::thread([&dc, &finished] {
      try {
        DeviceLogWorker(dc);
      } catch (const std::bad_alloc&) {
        // Nothing may leave the worker; its guard has cleared the flag.
        dc.log().LogLine("*** ERR_MEMORY! (DEVIDE LOG)\r\n");
      } catch (...) {
        dc.log().LogLine("*** RunDeviceLogStep(): ERR_WORKER\r\n");
      }
      finished.set_value();
    });
  } catch (const std::system_error&) {
    dc.log().LogLine("*** RunDeviceLogStep(): ERR_THREAD\r\n");
    state.deviceLogRunning = false;
    return 0;
  }
  // The worker's link waits run on the device clock; this thread waits in
  // real time and keeps its own messages moving meanwhile.
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    dc.ctx.pump.DispatchPending();
  }
  worker.join();
  return state.deviceLogCount;
}

}  // namespace qlm::device

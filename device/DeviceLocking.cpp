#include "device/DeviceLocking.h"

#include <algorithm>

#include "core/Log.h"

namespace qlm::device {

namespace {

// Said instead of a name when the lock file names no one (a holder that
// could not write it).
constexpr const char* kUnknownProgram = "?";

// "%s" the program, "%ld" its process id. The program never waits for the
// device, so each text tells the user what to do instead.
constexpr const char* kDeviceInUse[] = {
    "The device is in use by another program: %s (process %ld).\r\n"
    "Nothing was sent to the device. Wait until that program has finished with it, or close "
    "it, and try again.",
    "다른 프로그램이 장치를 사용하고 있습니다: %s (프로세스 %ld).\r\n"
    "장치에 아무것도 보내지 않았습니다. 그 프로그램이 작업을 마칠 때까지 기다리거나 "
    "프로그램을 닫은 뒤 다시 시도하십시오.",
    "デバイスは別のプログラムが使用中です: %s (プロセス %ld)。\r\n"
    "デバイスには何も送っていません。そのプログラムの処理が終わるまで待つか、"
    "プログラムを閉じてから、もう一度お試しください。",
    "设备正被另一个程序使用：%s（进程 %ld）。\r\n"
    "未向设备发送任何数据。请等待该程序完成操作或将其关闭，然后重试。",
};

// "%s" the port. A terminal program or a modem manager may hold it; they
// take no lock of ours, so all we can tell is the port.
constexpr const char* kSerialPortInUse[] = {
    "The serial port %s is in use by another program, so the device on it could not be "
    "reached.\r\nClose that program and try again.",
    "다른 프로그램이 시리얼 포트 %s을(를) 사용하고 있어서 그 포트의 장치에 연결할 수 "
    "없습니다.\r\n그 프로그램을 닫은 뒤 다시 시도하십시오.",
    "シリアルポート %s は別のプログラムが使用中のため、そのポートのデバイスに接続できません。"
    "\r\nそのプログラムを閉じてから、もう一度お試しください。",
    "串口 %s 正被另一个程序使用，无法连接该端口上的设备。\r\n"
    "请关闭该程序，然后重试。",
};

}  // namespace

std::string SerialPortInUseText(int regionCode, const std::string& port) {
  const int language = regionCode >= 0 && regionCode < 4 ? regionCode : 0;
  return core::Format(kSerialPortInUse[language], port.c_str());
}

std::string DeviceInUseText(int regionCode, const platform::DeviceHolder& holder) {
  const int language = regionCode >= 0 && regionCode < 4 ? regionCode : 0;
  const std::string program = holder.program.empty() ? kUnknownProgram : holder.program;
  return core::Format(kDeviceInUse[language], program.c_str(), holder.pid);
}

DeviceLockSet::DeviceLockSet(core::Log& log, platform::DeviceLocks* locks,
                             platform::DriveSystem& drives, platform::UsbPipes& usb,
                             platform::SerialPorts& serial, std::string simulatedKey)
    : log_(log),
      locks_(locks),
      drives_(drives),
      usb_(usb),
      serial_(serial),
      simulatedKey_(std::move(simulatedKey)) {}

bool DeviceLockSet::Take(const std::string& key) {
  if (locks_ == nullptr || key.empty()) return true;
  probe_.push_back(key);
  if (held_.count(key) != 0 || (simulated_ && key == simulatedKey_)) return true;
  std::unique_ptr<platform::DeviceLock> lock;
  platform::DeviceHolder holder;
  switch (locks_->TryLock(key, lock, holder)) {
    case platform::DeviceLockResult::kTaken:
      held_[key] = std::move(lock);
      return true;
    case platform::DeviceLockResult::kHeld:
      log_.LogLine("*** DeviceLock(): ERR_IN_USE [%s] (%s, %ld)\r\n", key.c_str(),
                   holder.program.c_str(), holder.pid);
      refused_ = true;
      holder_ = holder;
      return false;
    case platform::DeviceLockResult::kFailed:
      // A broken lock folder must not keep the user from the device; the
      // log says that this run went without the lock.
      log_.LogLine("*** DeviceLock(): ERR_LOCK_FILE [%s] (%s)\r\n", key.c_str(),
                   locks_->LastFailure().c_str());
      return true;
  }
  return true;
}

bool DeviceLockSet::HoldSimulatedDevice() {
  if (locks_ == nullptr || simulatedKey_.empty() || simulated_) return true;
  BeginProbe();
  if (!Take(simulatedKey_)) return false;
  if (auto it = held_.find(simulatedKey_); it != held_.end()) {
    simulated_ = std::move(it->second);
    held_.erase(it);
  }
  return true;
}

bool DeviceLockSet::TakeDrive(char letter) {
  probe_.clear();
  if (!simulatedKey_.empty()) return Take(simulatedKey_);
  const std::string node = drives_.DiskNode(letter);
  return node.empty() || Take("block:" + node);
}

bool DeviceLockSet::TakeUsbDevices() {
  probe_.clear();
  if (!simulatedKey_.empty()) return Take(simulatedKey_);
  // The link opens the first of them that it can, so any of them may be
  // the one it talks to.
  for (const std::string& path : usb_.DevicePaths()) {
    if (!Take(path)) return false;
  }
  return true;
}

bool DeviceLockSet::TakeSerialPorts() {
  probe_.clear();
  if (!simulatedKey_.empty()) return Take(simulatedKey_);
  // The search sends its prompt check to every port in turn.
  for (const std::string& name : serial_.Names()) {
    if (!Take("tty:" + name)) return false;
  }
  return true;
}

void DeviceLockSet::BeginProbe() {
  refused_ = false;
  holder_ = platform::DeviceHolder{};
  probe_.clear();
}

void DeviceLockSet::EndProbe(bool keep) {
  for (auto it = held_.begin(); it != held_.end();) {
    const bool kept = keep && std::find(probe_.begin(), probe_.end(), it->first) != probe_.end();
    it = kept ? std::next(it) : held_.erase(it);
  }
}

void DeviceLockSet::Release() {
  if (sessions_ == 0) held_.clear();
}

}  // namespace qlm::device

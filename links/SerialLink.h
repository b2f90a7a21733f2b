#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Context.h"
#include "core/ProgressBar.h"
#include "links/SerialLinkFrames.h"
#include "platform/SerialPorts.h"

namespace qlm::links {

// The port-selection list of the windows: item 0 is "N/C", item n is COMn,
// shown by the system's name of that port.
class PortList {
 public:
  virtual ~PortList() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& text) = 0;
  virtual void Select(int index) = 0;
  virtual int Selection() const = 0;
};

// The link of the models on a serial port: a receiver thread that fills a
// ring, the framed command protocol with XOR checksums, 1024-byte blocks
// both ways and the firmware loader's 256-byte pages. One instance lives for
// the whole program; operations run on the window thread.
class SerialLink : private SerialByteSource {
 public:
  enum OpenResult : int {
    kOpened = 0,
    kPortFailed = 1,
    kBadBaud = 2,
    kNoReceiver = 3,
  };
  static constexpr size_t kRingSize = 4096;
  static constexpr int kMaxPort = 31;
  static constexpr uint32_t kBaud = 115200;

  SerialLink(core::Context& ctx, platform::SerialPorts& ports) : ctx_(ctx), ports_(ports) {}
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  int Open(int port, uint32_t baud);
  void Close();
  bool IsOpen() const { return open_.load(); }
  int Port() const { return portNumber_; }

  size_t Write(const uint8_t* bytes, size_t count);
  size_t Available();
  // True on time-out.
  bool WaitAvailable(size_t count, uint32_t ms);
  std::optional<uint8_t> ReadByte(uint32_t ms) override;
  // At most 4096 bytes; false (nothing taken) when they did not all come.
  bool ReadBytes(uint8_t* out, size_t count, uint32_t ms) override;
  void ClearReceive();
  void SetEchoMode(int mode) { echo_.store(mode); }

  // True when no prompt came.
  bool CheckPrompt(uint32_t ms);
  // True when no device was found. Port 255 means the list's selection.
  bool FindPort(int& port, bool check);
  // The ports ("ttyUSB0", "pts/3") that another program held when the last
  // search met them: the device may be behind one, and only the user can
  // free it.
  const std::vector<std::string>& BusyPorts() const { return busyPorts_; }

  // 1 not connected, 2 unknown code or not sent, 3 the reply failed.
  int SendCommand(int code, uint32_t& argument1, uint32_t& argument2, uint32_t ms);
  // True on failure.
  bool SendACK();
  bool SendNAC();
  int ReadACK(uint32_t ms);
  int ReadValue(uint32_t ms, uint32_t& value);
  int ReadValues(uint32_t ms, uint32_t& value1, uint32_t& value2);
  int ReadBLK(uint8_t* block, uint32_t ms);

  // 4 size not whole blocks, 5 a block not sent or not acknowledged.
  int Download(const uint8_t* data, uint32_t address, size_t size);
  // 1 length not whole blocks, 2 a block failed, 3 an ACK not sent.
  int Upload(uint8_t* buffer, size_t length, uint32_t ms);
  // 1 size not whole pages, 2 the transfer failed.
  int DownloadFW(const uint8_t* data, size_t size);
  // 4 the loader did not answer, 5 DownloadFW failed.
  int Upgrade(const uint8_t* data, size_t size, uint32_t ms);
  int GetFWVersion(int32_t& version, char& language, bool log);

  // Attaches the controls; the list is filled with the ports that exist.
  void FillPortList(core::ProgressBar* bar, PortList* list);
  // Attaches the controls as they are, neither filling nor moving them: how
  // the controls lent for an operation are given back.
  void SetControls(core::ProgressBar* bar, PortList* list);
  PortList* AttachedPortList() const { return list_; }
  void SetUpBar(long from, long to, double scale);
  // Mode 0 sets the position, mode 1 adds x times the scale.
  void StepBar(double x, int mode);
  const core::ProgressAttachment& Progress() const { return progress_; }

 private:
  uint32_t Ticks() override { return ctx_.clock.Ticks(); }
  void DispatchMessages() override { ctx_.pump.DispatchPending(); }
  void Receive();
  bool WaitForByte(uint8_t wanted, uint32_t ms, uint8_t& last);

  core::Context& ctx_;
  platform::SerialPorts& ports_;
  std::unique_ptr<platform::SerialPort> device_;
  std::thread receiver_;
  std::atomic<bool> open_{false};
  std::atomic<int> echo_{0};
  int portNumber_ = 0;
  uint32_t baud_ = 0;

  std::mutex ringLock_;
  std::array<uint8_t, kRingSize> ring_{};
  size_t head_ = 0;  // written by the receiver
  size_t tail_ = 0;  // read by the window thread

  // Shows "N/C" and `names`, with "N/C" selected.
  void ListPorts(std::vector<std::string> names);

  PortList* list_ = nullptr;
  std::vector<std::string> listed_;  // the names the list shows after "N/C"
  std::vector<std::string> busyPorts_;
  core::ProgressAttachment progress_;
};

}  // namespace qlm::links

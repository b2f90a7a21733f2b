#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Bytes.h"

namespace qlm::sim {

// The name of the device's thread, so that its time can be told apart from
// the host's in a profile or a benchmark.
inline constexpr const char* kSerialThreadName = "sim-serial";

// A device of the serial family on the master side of a pseudo-terminal.
// The host opens the slave side like any serial port, so the termios code
// runs for real. The device sends its idle prompt, answers the command
// frames, takes and sends 1024-byte blocks, and runs the firmware loader's
// page protocol. Everything runs in real time on the device's own thread.
class SerialDevice {
 public:
  struct Behaviour {
    std::string prompt = ">";              // idle prompt; empty: none
    std::string firmwareVersion = "1E52";  // the "FW" value; empty: no answer
    bool silent = false;                   // answers nothing at all
    bool badReplyChecksum = false;         // value replies carry a wrong XOR
    bool nacCommands = false;              // every command frame gets NAC
    long nacBlock = -1;                    // incoming data block answered with NAC
    long flashFailBlock = -1;              // incoming data block whose flash write fails
    long rejectPageOnce = -1;              // loader page answered "@" the first time
    int rejections = 1;                    // how many "@" that first answer holds
    bool noLoaderPrompt = false;           // the loader never announces itself
    // Loader page at which the device goes away: it neither stores nor
    // answers that page and comes back in command mode, keeping the pages
    // it took before, as after a cable pulled in the middle of an upgrade.
    long loaderGoneAtPage = -1;
    // The device goes away when this incoming data block arrives: its end
    // of the line closes, as a cable pulled mid-transfer, and it never
    // comes back.
    long vanishAtBlock = -1;
    // Sent right after every reply and every block, in the same write: a
    // device that says more than it was asked for, or more after a refusal.
    core::Bytes trailing;
  };

  SerialDevice();
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // False when no pseudo-terminal could be made.
  bool Started() const { return master_ >= 0; }
  // The slave side, to be opened as the device's port.
  const std::string& PortPath() const { return slavePath_; }

  void SetBehaviour(const Behaviour& b);
  Behaviour GetBehaviour() const;
  // The course data the device reports and sends: its address and bytes
  // (leaves the image memory).
  void SetCourseData(uint32_t address, core::Bytes data);
  // Keeps the device's memory as one flat space holding a DB15 image from
  // address 0, as the firmware does: downloads write into it wherever they
  // start, and the course query answers the index address from the image
  // header and sends from the 4096-byte sector holding the index to its end.
  void UseImageMemory(core::Bytes image);
  core::Bytes ImageMemory() const;
  // Bytes last written to `address` by a download; empty when none.
  core::Bytes Memory(uint32_t address) const;
  // The firmware the loader took, and the page numbers in arrival order.
  core::Bytes Firmware() const;
  std::vector<uint16_t> PagesReceived() const;
  // Whether the loader finished with FF FF.
  bool FirmwareComplete() const;
  // Whether the device went away (Behaviour::vanishAtBlock).
  bool Vanished() const { return vanished_.load(); }
  // Every command frame received, as received.
  std::vector<core::Bytes> Commands() const;

 private:
  void Run();
  std::optional<uint8_t> Next(int ms);
  bool Take(uint8_t* out, size_t n, int ms);
  void PushBack(std::initializer_list<uint8_t> bytes);
  void Send(const uint8_t* data, size_t n);
  void Send(std::initializer_list<uint8_t> bytes);
  // A reply with the bytes the behaviour puts after it.
  void Reply(const uint8_t* data, size_t n, const Behaviour& b);
  void Reply(std::initializer_list<uint8_t> bytes, const Behaviour& b);
  void Command(const uint8_t* frame, const Behaviour& b);
  // Closes the device's end of the line and ends its thread.
  void Vanish();
  void ReceiveBlocks(uint32_t address, uint32_t size, const Behaviour& b);
  void SendBlocks(const Behaviour& b);
  void SendValues(std::initializer_list<uint32_t> values, const Behaviour& b);
  void Loader(uint32_t size, const Behaviour& b);
  // The course query's answer in image mode: index address, the length
  // sent, and where sending starts. Caller holds the lock.
  void ImageCourseData(uint32_t& ca, uint32_t& size, uint32_t& start) const;

  int master_ = -1;
  int slaveHold_ = -1;
  int stopFd_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> vanished_{false};
  std::deque<uint8_t> input_;

  mutable std::mutex mutex_;
  Behaviour behaviour_;
  uint32_t courseAddress_ = 0;
  bool imageMode_ = false;
  core::Bytes flat_;
  std::map<uint32_t, core::Bytes> memory_;
  core::Bytes firmware_;
  std::vector<uint16_t> pages_;
  bool firmwareComplete_ = false;
  std::vector<core::Bytes> commands_;
};

}  // namespace qlm::sim

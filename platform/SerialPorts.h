#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlm::platform {

// What woke a wait for port events.
enum class SerialEvent {
  kReceived,  // bytes are waiting
  kWoken,     // Wake() was called
  kTimeout,
  kError,  // the port is gone or broken; the caller should back off
};

// An open serial port: raw 8N1 at the chosen rate, DTR and RTS on, no flow
// control. Reads return at once; a write gives up after one second.
// Closing is releasing; the port's previous settings are restored.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Applies the rate; false when the system refuses it.
  virtual bool SetBaud(uint32_t baud) = 0;
  // Bytes read into `data` without waiting (0 when none), or -1 on failure.
  virtual long Read(uint8_t* data, size_t len) = 0;
  // Bytes written within one second (0 on failure).
  virtual size_t Write(const uint8_t* data, size_t len) = 0;
  // Bytes the driver holds for reading.
  virtual size_t InputWaiting() = 0;
  // Blocks until bytes arrive, Wake() is called or `ms` pass. Safe to call
  // from one thread while another calls Wake(), Write() or SetDtr().
  virtual SerialEvent WaitEvent(uint32_t ms) = 0;
  virtual void Wake() = 0;
  virtual void SetDtr(bool on) = 0;
  // Drops what is queued in both directions.
  virtual void Purge() = 0;
  // Drops what has arrived and was not read yet; what is being sent stays.
  virtual void PurgeInput() = 0;
};

// Why a port did not open.
enum class SerialOpenError {
  kNone,
  kFailed,  // no such port, no permission, not a serial device
  kInUse,   // another program holds the port
};

// The ports COM1..COM31, mapped to the system's serial devices.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens COM`number` for exclusive use: while it is open no other program
  // can open it. nullptr, with the reason in `error`, when there is no such
  // port or it cannot be opened.
  virtual std::unique_ptr<SerialPort> Open(int number, SerialOpenError& error) = 0;
  // The system's names of the ports that exist now, COM1 first, as a user
  // finds them under /dev ("ttyUSB0", "ttyACM1"); at most 31.
  virtual std::vector<std::string> Names() = 0;
};

}  // namespace qlm::platform

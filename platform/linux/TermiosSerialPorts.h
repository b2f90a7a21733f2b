#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/SerialPorts.h"
#include "platform/linux/OpenFailure.h"

namespace qlm::platform {

// A serial device name as found under /sys/class/tty, and whether a real
// port stands behind it (legacy ttyS nodes exist without hardware).
struct TtyEntry {
  std::string name;  // "ttyUSB0", "ttyACM1", "ttyS0"
  bool present = true;
};

// The order COM1, COM2, ... are handed out in: USB adapters (ttyUSB), then
// modem-class devices (ttyACM), then built-in ports (ttyS), each by number.
// Entries that are not present or not serial devices are left out; at most
// 31 are kept.
std::vector<std::string> OrderSerialDevices(std::vector<TtyEntry> entries);

// Reads /sys/class/tty under `sysRoot` and returns the device paths of
// OrderSerialDevices ("/dev/ttyUSB0", ...).
std::vector<std::string> DiscoverSerialDevices(const std::string& sysRoot = "/sys");

// The paths of a colon-separated list ("/dev/pts/3:/dev/ttyX"), empty items
// left out: the form of QLM_SERIAL_PORTS.
std::vector<std::string> SplitPortList(const std::string& list);

// COM ports through termios. COM n is the n-th device of the list, which is
// found afresh on every open unless the list was given.
class TermiosSerialPorts final : public SerialPorts {
 public:
  TermiosSerialPorts() = default;
  explicit TermiosSerialPorts(std::vector<std::string> devices)
      : devices_(std::move(devices)), fixed_(true) {}

  // Ports the system does not list as serial devices (a pseudo-terminal, an
  // adapter whose driver names its nodes otherwise): they come first, in
  // this order, before the ports found under /sys.
  void AddPorts(std::vector<std::string> paths) { extra_ = std::move(paths); }

  std::unique_ptr<SerialPort> Open(int number, SerialOpenError& error) override;
  std::vector<std::string> Names() override;

  // Told of every serial device that could not be opened; set before the
  // first use.
  void ReportOpenFailures(OpenFailureReport report) { report_ = std::move(report); }

 private:
  std::vector<std::string> Devices() const;

  OpenFailureReport report_;
  std::vector<std::string> devices_;
  std::vector<std::string> extra_;
  bool fixed_ = false;
};

// The serial ports of the environment: the paths QLM_SERIAL_PORTS names
// (`named`, may be null) ahead of the system's ports, or, when `only` is
// "1" (QLM_SERIAL_PORTS_ONLY), those paths alone, so that a test or a user
// keeps the program off the machine's other ports.
std::unique_ptr<TermiosSerialPorts> NamedSerialPorts(const char* named, const char* only);

// Opens one serial device path as a raw 8N1 port for exclusive use (a lock
// and the terminal's exclusive mode); nullptr on failure, with the reason in
// `error` when given, and the refused open told to `report` when given.
std::unique_ptr<SerialPort> OpenTermiosPort(const std::string& path,
                                            SerialOpenError* error = nullptr,
                                            const OpenFailureReport& report = {});

}  // namespace qlm::platform

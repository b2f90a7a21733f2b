/*
 * Finds, names and opens serial ports for COM numbers. Discovery reads /sys/class/tty, keeps the
 * ports with hardware behind them and orders them by kind and number. TermiosSerialPorts puts
 * named paths ahead of those, or uses a fixed list alone, and maps COM n to the n-th path on each
 * call. OpenTermiosPort locks the device, takes exclusive mode and makes it raw. The TermiosPort
 * it returns undoes all of this when destroyed, and its eventfd lets another thread break a
 * WaitEvent.
 */
#include "platform/linux/TermiosSerialPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qlm::platform {

// Rates termios has no constant for are set through termios2 in a file of
// their own, since its header cannot live beside <termios.h>.
bool SetCustomBaud(int fd, uint32_t baud);

namespace {

// COM numbers run from 1 to this value, and longer lists are cut.
constexpr int kMaxPorts = 31;
constexpr int kWriteLimitMs = 1000;

// Returns 0, 1 or 2 for ttyUSB, ttyACM or ttyS and puts the digits after the prefix in `number`;
// anything else gives -1. For example, "ttyUSB12" gives 0 and 12, while "ttySAC0" or a name with
// more than six digits gives -1.
int Kind(const std::string& name, long& number) {
  static const char* const kinds[] = {"ttyUSB", "ttyACM", "ttyS"};
  for (int k = 0; k < 3; ++k) {
    const std::string prefix = kinds[k];
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      const std::string digits = name.substr(prefix.size());
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          digits.size() > 6)
        return -1;
      number = std::strtol(digits.c_str(), nullptr, 10);
      return k;
    }
  }
  return -1;
}

// B0 stands for any rate without a termios constant, and SetBaud sends those rates to termios2.
speed_t SpeedOf(uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, int wake, const termios& saved) : fd_(fd), wake_(wake), saved_(saved) {}
  ~TermiosPort() override {
    // Exclusive mode belongs to the terminal, not to this descriptor: it
    // would outlive us while anyone else still has the port open.
    ioctl(fd_, TIOCNXCL);
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
    close(wake_);
  }

  // Sets raw 8N1 with neither hardware nor software flow control. CLOCAL ignores the modem lines
  // and CREAD enables the receiver. VMIN and VTIME of 0, together with the non-blocking
  // descriptor, make reads return at once with whatever is there.
  bool Configure() {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  bool SetBaud(uint32_t baud) override {
    const speed_t speed = SpeedOf(baud);
    if (speed == B0) return SetCustomBaud(fd_, baud);
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  // Returns 0 both when nothing is waiting and when a read was interrupted, and -1 only on a real
  // error.
  long Read(uint8_t* data, size_t len) override {
    ssize_t n = read(fd_, data, len);
    if (n >= 0) return n;
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  }

  size_t Write(const uint8_t* data, size_t len) override {
    size_t done = 0;
    // The whole write gets at most one second. A full output buffer (EAGAIN or a zero write) waits
    // in poll for room for the rest of that time. The count written so far is returned once time
    // runs out or a write fails.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLimitMs);
    while (done < len) {
      ssize_t n = write(fd_, data + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
    return done;
  }

  size_t InputWaiting() override {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }

  SerialEvent WaitEvent(uint32_t ms) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // The wait is capped at 2^30 ms so that the conversion to int cannot turn a large value
    // negative, which poll would take as waiting forever.
    int rc = poll(p, 2, static_cast<int>(std::min<uint32_t>(ms, 1u << 30)));
    if (rc < 0) return errno == EINTR ? SerialEvent::kTimeout : SerialEvent::kError;
    // A wake wins over data. Reading the eventfd resets its counter, so several Wake calls end
    // only one wait.
    if (p[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(wake_, &v, sizeof v);
      return SerialEvent::kWoken;
    }
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // A hung-up port (an adapter pulled out) reports input together with
      // the hang-up but has nothing to read; calling that a reception would
      // keep the receiver spinning until the port is closed.
      if (!(p[0].revents & POLLIN) || InputWaiting() == 0) return SerialEvent::kError;
    }
    if (p[0].revents & POLLIN) return SerialEvent::kReceived;
    return SerialEvent::kTimeout;
  }

  void Wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wake_, &one, sizeof one);
  }

  void SetDtr(bool on) override {
    int bits = TIOCM_DTR;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  void Purge() override { tcflush(fd_, TCIOFLUSH); }
  void PurgeInput() override { tcflush(fd_, TCIFLUSH); }

  void RaiseDtrRts() {
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &bits);
  }

 private:
  int fd_;
  int wake_;
  termios saved_;
};

}  // namespace

// For example, ttyS0, ttyACM0, ttyUSB1 and ttyUSB0 come out as ttyUSB0, ttyUSB1, ttyACM0, ttyS0.
// Names that Kind rejects and absent entries are dropped before sorting.
std::vector<std::string> OrderSerialDevices(std::vector<TtyEntry> entries) {
  struct Key {
    int kind;
    long number;
    std::string name;
  };
  std::vector<Key> keys;
  for (const TtyEntry& e : entries) {
    long number = 0;
    int kind = Kind(e.name, number);
    if (kind >= 0 && e.present) keys.push_back({kind, number, e.name});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
  });
  std::vector<std::string> out;
  for (const Key& k : keys) {
    if (out.size() == kMaxPorts) break;
    out.push_back(k.name);
  }
  return out;
}

std::vector<std::string> DiscoverSerialDevices(const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::vector<TtyEntry> entries;
  std::error_code ec;
  // Because of `ec`, a missing or unreadable folder ends the loop at once and leaves no ports.
  for (const auto& item : fs::directory_iterator(fs::path(sysRoot) / "class/tty", ec)) {
    TtyEntry e;
    e.name = item.path().filename().string();
    // Only ports with a device behind them; for the legacy UART nodes the
    // kernel reports type 0 when no chip answered.
    e.present = fs::exists(item.path() / "device", ec);
    if (e.present && e.name.rfind("ttyS", 0) == 0) {
      std::ifstream type(item.path() / "type");
      int t = 0;
      // A missing or unreadable type file counts as no hardware.
      e.present = static_cast<bool>(type >> t) && t != 0;
    }
    entries.push_back(e);
  }
  std::vector<std::string> paths;
  for (const std::string& name : OrderSerialDevices(std::move(entries)))
    paths.push_back("/dev/" + name);
  return paths;
}

std::unique_ptr<SerialPort> OpenTermiosPort(const std::string& path, SerialOpenError* error,
                                            const OpenFailureReport& report) {
  auto fail = [error](SerialOpenError why, int fd) -> std::unique_ptr<SerialPort> {
    if (fd >= 0) close(fd);
    if (error != nullptr) *error = why;
    return nullptr;
  };
  // A port in exclusive mode refuses every open but a privileged one.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    if (report) report(OpenFailureText(path, "read/write", why));
    // EBUSY is what an open of a port held in another program's exclusive mode gets, so it is
    // reported as in use.
    return fail(why == EBUSY ? SerialOpenError::kInUse : SerialOpenError::kFailed, -1);
  }
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return fail(SerialOpenError::kFailed, fd);
  // Programs that lock serial ports the same way keep off each other.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? SerialOpenError::kInUse : SerialOpenError::kFailed, fd);
  }
  // A privileged open passes another program's exclusive mode; it must not
  // take the port from under it all the same.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    return fail(SerialOpenError::kInUse, fd);
  }
  // The lock is only advisory: exclusive mode keeps every other program from
  // opening the port while the device talks to us.
  if (ioctl(fd, TIOCEXCL) != 0) return fail(SerialOpenError::kFailed, fd);
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Undoes the TIOCEXCL above by hand, since no TermiosPort exists yet to do it.
    ioctl(fd, TIOCNXCL);
    return fail(SerialOpenError::kFailed, fd);
  }
  auto port = std::make_unique<TermiosPort>(fd, wake, saved);
  if (!port->Configure()) {
    // The port now owns both descriptors. Destroying it restores the settings and closes them, so
    // fail gets -1 and closes nothing twice.
    port.reset();
    return fail(SerialOpenError::kFailed, -1);
  }
  port->RaiseDtrRts();
  if (error != nullptr) *error = SerialOpenError::kNone;
  return port;
}

std::vector<std::string> SplitPortList(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  // For example, "a::b:" gives "a" and "b": empty items are skipped, and the loop ends once start
  // passes the end, so an empty list gives no paths.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) paths.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

std::unique_ptr<TermiosSerialPorts> NamedSerialPorts(const char* named, const char* only) {
  std::vector<std::string> paths = SplitPortList(named != nullptr ? named : "");
  // Only the exact text "1" limits the ports to the named ones. Any other value adds them ahead of
  // the discovered ports.
  if (only != nullptr && std::string(only) == "1") {
    return std::make_unique<TermiosSerialPorts>(std::move(paths));
  }
  auto ports = std::make_unique<TermiosSerialPorts>();
  ports->AddPorts(std::move(paths));
  return ports;
}

std::vector<std::string> TermiosSerialPorts::Devices() const {
  // A given list is used as it is, without the cap below, and Open still refuses numbers above
  // kMaxPorts.
  if (fixed_) return devices_;
  std::vector<std::string> devices = extra_;
  for (std::string& path : DiscoverSerialDevices()) {
    // A named path that discovery also finds keeps its named place and is not listed twice.
    if (std::find(devices.begin(), devices.end(), path) == devices.end()) {
      devices.push_back(std::move(path));
    }
  }
  if (devices.size() > kMaxPorts) devices.resize(kMaxPorts);
  return devices;
}

std::unique_ptr<SerialPort> TermiosSerialPorts::Open(int number, SerialOpenError& error) {
  // Preset so that every early return reports a failure. OpenTermiosPort overwrites it with the
  // real outcome.
  error = SerialOpenError::kFailed;
  if (number < 1 || number > kMaxPorts) return nullptr;
  // The list is found afresh, so a port's COM number can change when adapters come or go between
  // calls.
  const std::vector<std::string> devices = Devices();
  if (static_cast<size_t>(number) > devices.size()) return nullptr;
  return OpenTermiosPort(devices[static_cast<size_t>(number) - 1], &error, report_);
}

std::vector<std::string> TermiosSerialPorts::Names() {
  static const std::string kDev = "/dev/";
  std::vector<std::string> names;
  for (const std::string& path : Devices()) {
    if (names.size() == kMaxPorts) break;
    // A pseudo-terminal keeps its folder ("pts/3"), so the name still says
    // which node it is.
    names.push_back(path.compare(0, kDev.size(), kDev) == 0 ? path.substr(kDev.size()) : path);
  }
  return names;
}

}  // namespace qlm::platform

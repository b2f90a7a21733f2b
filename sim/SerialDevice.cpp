/*
 * Plays a serial-family device on the master side of a pseudo-terminal, on a thread of its own
 * that runs until the destructor or Vanish sets stop_. Run reads bytes, picks out 12-byte command
 * frames by their first two bytes, checks them and hands them to Command. Command starts the block
 * download, the course upload, the version answer or the firmware loader. Each command works from
 * a copy of the behaviour taken after its first byte. The mutex guards what tests read back;
 * input_ and the descriptors are used by the device thread alone.
 */
#include "sim/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sim/DeviceVersions.h"

namespace qlm::sim {

namespace {
// With no byte in this long, Run writes the idle prompt once more.
constexpr int kPromptPeriodMs = 10;
constexpr int kFrameMs = 500;      // the rest of a frame once it began
constexpr int kExchangeMs = 3000;  // the host's next step in a transfer
constexpr int kLoaderBootMs = 50;
// First byte of every reply and every data block, in both directions.
constexpr uint8_t kMark = 0xCA;

// Every frame's last byte is this XOR of all the bytes before it.
uint8_t Xor(const uint8_t* p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

// The command families: CA 33 download, CA C3 course query, CC BB loader, "FW" version.
bool KnownPair(uint8_t a, uint8_t b) {
  return (a == 0xCA && (b == 0x33 || b == 0xC3)) || (a == 0xCC && b == 0xBB) ||
         (a == 'F' && b == 'W');
}
}  // namespace

// If any step fails, master_ stays -1, Started() is false and no thread is made.
SerialDevice::SerialDevice() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return;
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = name;
  // Holding the slave open keeps the master readable while the host has the
  // port closed; raw mode keeps the line discipline from echoing.
  slaveHold_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveHold_ >= 0) {
    termios t{};
    tcgetattr(slaveHold_, &t);
    cfmakeraw(&t);
    tcsetattr(slaveHold_, TCSANOW, &t);
  }
  // Lets the destructor wake a poll in Next at once instead of waiting out its timeout.
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

// The thread is joined before anything is closed, so it never polls a closed descriptor;
// descriptors that Vanish closed are already -1 and are skipped.
SerialDevice::~SerialDevice() {
  stop_.store(true);
  if (stopFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(stopFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {master_, slaveHold_, stopFd_})
    if (fd >= 0) close(fd);
}

void SerialDevice::SetBehaviour(const Behaviour& b) {
  std::lock_guard lock(mutex_);
  behaviour_ = b;
}

// Stores the bytes under their address and leaves image mode, so course queries answer from this
// entry.
void SerialDevice::SetCourseData(uint32_t address, core::Bytes data) {
  std::lock_guard lock(mutex_);
  imageMode_ = false;
  courseAddress_ = address;
  memory_[address] = std::move(data);
}

SerialDevice::Behaviour SerialDevice::GetBehaviour() const {
  std::lock_guard lock(mutex_);
  return behaviour_;
}

void SerialDevice::UseImageMemory(core::Bytes image) {
  std::lock_guard lock(mutex_);
  imageMode_ = true;
  flat_ = std::move(image);
}

core::Bytes SerialDevice::ImageMemory() const {
  std::lock_guard lock(mutex_);
  return flat_;
}

// Example: index at 0x5010 with 3 entries gives start 0x5000 and end 0x5010 + 2 + 66 = 0x5054, so
// size is 0x54 (84); an end past the image is cut to the image's size.
void SerialDevice::ImageCourseData(uint32_t& ca, uint32_t& size, uint32_t& start) const {
  ca = size = start = 0;
  uint32_t nc = 0;
  const core::ByteSpan flat(flat_);
  // DB15: the index address sits at bytes 12..15, the count at the index.
  if (!core::ReadU32LE(flat, 12, ca) || !core::ReadU16LE(flat, ca, nc)) {
    ca = 0;
    return;
  }
  start = ca / 4096 * 4096;
  const uint64_t end = std::min<uint64_t>(flat_.size(), uint64_t{ca} + 2 + 22 * uint64_t{nc});
  size = static_cast<uint32_t>(end - start);
}

core::Bytes SerialDevice::Memory(uint32_t address) const {
  std::lock_guard lock(mutex_);
  auto it = memory_.find(address);
  return it == memory_.end() ? core::Bytes{} : it->second;
}

core::Bytes SerialDevice::Firmware() const {
  std::lock_guard lock(mutex_);
  return firmware_;
}

std::vector<uint16_t> SerialDevice::PagesReceived() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

bool SerialDevice::FirmwareComplete() const {
  std::lock_guard lock(mutex_);
  return firmwareComplete_;
}

std::vector<core::Bytes> SerialDevice::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

// Pushed-back bytes come first; otherwise it polls the line and stopFd_ until the deadline,
// reading up to 4096 bytes at once into input_. A stop, a stop event or an expired deadline gives
// nullopt.
std::optional<uint8_t> SerialDevice::Next(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (input_.empty()) {
    if (stop_.load()) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd p[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    if (p[1].revents & POLLIN) return std::nullopt;
    uint8_t buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) input_.insert(input_.end(), buf, buf + n);
  }
  uint8_t b = input_.front();
  input_.pop_front();
  return b;
}

// Each byte gets the full ms of its own, so n bytes may take up to n times ms.
bool SerialDevice::Take(uint8_t* out, size_t n, int ms) {
  for (size_t i = 0; i < n; ++i) {
    std::optional<uint8_t> b = Next(ms);
    if (!b) return false;
    out[i] = *b;
  }
  return true;
}

// Put at the front in order, so the next reads see them before anything newer.
void SerialDevice::PushBack(std::initializer_list<uint8_t> bytes) {
  input_.insert(input_.begin(), bytes.begin(), bytes.end());
}

// The line is non-blocking: on a short or failed write it waits up to 10 ms for room. After one
// second, or on stop, the rest is dropped without notice.
void SerialDevice::Send(const uint8_t* data, size_t n) {
  size_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (done < n && !stop_.load() && std::chrono::steady_clock::now() < end) {
    ssize_t w = write(master_, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
}

void SerialDevice::Send(std::initializer_list<uint8_t> bytes) {
  Send(bytes.begin(), bytes.size());
}

// The trailing bytes are joined to the reply first, so both leave in one Send.
void SerialDevice::Reply(const uint8_t* data, size_t n, const Behaviour& b) {
  core::Bytes all(data, data + n);
  all.insert(all.end(), b.trailing.begin(), b.trailing.end());
  Send(all.data(), all.size());
}

void SerialDevice::Reply(std::initializer_list<uint8_t> bytes, const Behaviour& b) {
  Reply(bytes.begin(), bytes.size(), b);
}

void SerialDevice::Run() {
  pthread_setname_np(pthread_self(), kSerialThreadName);
  auto current = [this] {
    std::lock_guard lock(mutex_);
    return behaviour_;
  };
  while (!stop_.load()) {
    std::optional<uint8_t> first = Next(kPromptPeriodMs);
    // Taken after the wait, so that a change made before the host's next
    // command already holds for that command.
    const Behaviour b = current();
    if (!first) {
      // Idle: say so, unless the host has not drained what was said before.
      if (!b.silent && !b.prompt.empty()) {
        ssize_t r = write(master_, b.prompt.data(), b.prompt.size());
        (void)r;
      }
      continue;
    }
    // Bytes that cannot start a frame are dropped, and a silent device drops everything.
    if (b.silent || (*first != 0xCA && *first != 0xCC && *first != 'F')) continue;
    std::optional<uint8_t> second = Next(kFrameMs);
    if (!second) continue;
    // Pushing the second byte back resynchronises: in CA CA 33 the second CA starts the next
    // frame.
    if (!KnownPair(*first, *second)) {
      PushBack({*second});
      continue;
    }
    uint8_t frame[12] = {*first, *second};
    // Bytes 2-5 and 6-9 hold two big-endian values; byte 10 must be FF and byte 11 the XOR. Frames
    // are recorded before they are checked, so Commands() also holds refused frames.
    if (!Take(frame + 2, 10, kFrameMs)) continue;
    {
      std::lock_guard lock(mutex_);
      commands_.emplace_back(frame, frame + 12);
    }
    if (b.nacCommands || frame[10] != 0xFF || Xor(frame, 11) != frame[11]) {
      Reply({kMark, 0x99}, b);
      continue;
    }
    Command(frame, b);
  }
}

void SerialDevice::Command(const uint8_t* frame, const Behaviour& b) {
  uint32_t a1 = 0, a2 = 0;
  core::ReadU32BE(core::ByteSpan(frame, 12), 2, a1);
  core::ReadU32BE(core::ByteSpan(frame, 12), 6, a2);
  // Acknowledged first, then a2 bytes are taken into address a1.
  if (frame[0] == 0xCA && frame[1] == 0x33) {
    Reply({kMark, 0x66}, b);
    ReceiveBlocks(a1, a2, b);
  } else if (frame[0] == 0xCA && frame[1] == 0xC3) {
    uint32_t length = 0;
    {
      std::lock_guard lock(mutex_);
      // In image mode a1 becomes the index address from the image header; otherwise the reply is
      // the stored address and the length of its bytes, 0 if none were set.
      if (imageMode_) {
        uint32_t start = 0;
        ImageCourseData(a1, length, start);
      } else {
        length = static_cast<uint32_t>(memory_[courseAddress_].size());
        a1 = courseAddress_;
      }
    }
    SendValues({a1, length}, b);
    SendBlocks(b);
  } else if (frame[0] == 'F' && frame[1] == 'W') {
    // Four characters packed big-endian: "1E52" answers 0x31453532. Any other length gets no
    // answer.
    if (b.firmwareVersion.size() == 4) {
      uint32_t v = 0;
      for (char c : b.firmwareVersion) v = (v << 8) | static_cast<uint8_t>(c);
      SendValues({v}, b);
    }
  } else if (frame[0] == 0xCC && frame[1] == 0xBB) {
    // The loader takes the frame's second value as the firmware size.
    Loader(a2, b);
  }
}

// CA 55, each value as four big-endian bytes, a zero and the XOR. Two values give 12 bytes, the
// size of a command frame.
void SerialDevice::SendValues(std::initializer_list<uint32_t> values, const Behaviour& b) {
  core::ByteWriter w;
  w.U8(kMark);
  w.U8(0x55);
  for (uint32_t v : values) w.U32BE(v);
  w.U8(0);
  uint8_t x = Xor(w.bytes().data(), w.size());
  w.U8(b.badReplyChecksum ? x ^ 0x5A : x);
  Reply(w.bytes().data(), w.size(), b);
}

void SerialDevice::Vanish() {
  // Only this thread uses the line, and it stops here: the descriptors can
  // go at once. The host's end hangs up once no master is left.
  stop_.store(true);
  vanished_.store(true);
  for (int* fd : {&master_, &slaveHold_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Blocks are 1024 bytes, so size 2500 takes blocks 0-2 and keeps 3072 bytes. Each frame is CA AA,
// the data, FF and the XOR. A failure at any block returns before anything is stored, so a
// download lands whole or not at all.
void SerialDevice::ReceiveBlocks(uint32_t address, uint32_t size, const Behaviour& b) {
  core::Bytes data;
  for (long block = 0; static_cast<uint64_t>(block) * 1024 < size; ++block) {
    uint8_t frame[1028];
    if (!Take(frame, sizeof frame, kExchangeMs)) return;
    const bool good = frame[0] == kMark && frame[1] == 0xAA && frame[1026] == 0xFF &&
                      Xor(frame, 1027) == frame[1027];
    if (!good || block == b.nacBlock) {
      Reply({kMark, 0x99}, b);
      return;
    }
    if (block == b.vanishAtBlock) {
      Vanish();
      return;
    }
    if (block == b.flashFailBlock) {
      Reply({kMark, 0x69}, b);
      return;
    }
    data.insert(data.end(), frame + 2, frame + 1026);
    Reply({kMark, 0x66}, b);
  }
  std::lock_guard lock(mutex_);
  if (imageMode_) {
    // A download past the image's end grows it with zeros; the bytes are also kept by address for
    // Memory().
    if (flat_.size() < address + data.size()) flat_.resize(address + data.size(), 0);
    std::copy(data.begin(), data.end(), flat_.begin() + address);
  }
  memory_[address] = std::move(data);
}

void SerialDevice::SendBlocks(const Behaviour& b) {
  core::Bytes data;
  {
    std::lock_guard lock(mutex_);
    if (imageMode_) {
      uint32_t ca = 0, size = 0, start = 0;
      ImageCourseData(ca, size, start);
      if (size > 0) data.assign(flat_.begin() + start, flat_.begin() + start + size);
    } else {
      data = memory_[courseAddress_];
    }
  }
  // Padded to whole blocks, e.g. 84 bytes become 1024; empty data sends nothing.
  data.resize((data.size() + 1023) / 1024 * 1024, 0);
  for (size_t at = 0; at < data.size(); at += 1024) {
    // Each block waits for the host's ACK; anything else ends the upload and
    // is read again as what it is.
    std::optional<uint8_t> first = Next(kExchangeMs);
    if (!first) return;
    if (*first != kMark) {
      PushBack({*first});
      return;
    }
    std::optional<uint8_t> second = Next(kFrameMs);
    if (!second) return;
    if (*second != 0x66) {
      // CA 99 is consumed and ends the upload; any other pair is left for Run to read as a
      // command.
      if (*second != 0x99) PushBack({*first, *second});
      return;
    }
    uint8_t frame[1028];
    frame[0] = kMark;
    frame[1] = 0x55;
    std::memcpy(frame + 2, data.data() + at, 1024);
    frame[1026] = 0;
    frame[1027] = Xor(frame, 1027);
    Reply(frame, sizeof frame, b);
  }
}

// Waits 50 ms, then sends '>' up to 100 times, 20 ms apart, until the host answers '<'. It then
// clears firmware_ to size zeros and sends '!' for the first page. Each page is a big-endian page
// number, 256 bytes and their 8-bit sum; FF FF ends the transfer.
void SerialDevice::Loader(uint32_t size, const Behaviour& b) {
  if (b.noLoaderPrompt) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(kLoaderBootMs));
  // Announce until the host echoes.
  bool echoed = false;
  for (int i = 0; i < 100 && !echoed && !stop_.load(); ++i) {
    Send({'>'});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (!echoed && std::chrono::steady_clock::now() < end) {
      std::optional<uint8_t> c = Next(5);
      echoed = c && *c == '<';
    }
  }
  if (!echoed) return;
  {
    std::lock_guard lock(mutex_);
    firmware_.assign(size, 0);
    pages_.clear();
    firmwareComplete_ = false;
  }
  bool rejected = false;
  Send({'!'});
  for (;;) {
    uint8_t head[2];
    if (!Take(head, 2, kExchangeMs)) return;
    if (head[0] == 0xFF && head[1] == 0xFF) {
      std::lock_guard lock(mutex_);
      firmwareComplete_ = true;
      // The new firmware answers "FW" with its own version, in the old
      // answer's form: major digit, language letter, two minor digits.
      FirmwareTitle title;
      // Writes the shared behaviour, so the next command's copy answers "FW" with the new version.
      // Characters 0, 2 and 3 of the version text are used, with the old language letter or 'E'.
      if (ParseFirmwareTitle(firmware_, kSerialTitleAt, title)) {
        const std::string digits = FirmwareText(title.version);
        const char language =
            behaviour_.firmwareVersion.size() == 4 ? behaviour_.firmwareVersion[1] : 'E';
        behaviour_.firmwareVersion = {digits[0], language, digits[2], digits[3]};
      }
      return;
    }
    uint8_t rest[257];
    if (!Take(rest, sizeof rest, kFrameMs)) return;
    const uint16_t page = static_cast<uint16_t>(head[0] << 8 | head[1]);
    // Returns without storing or answering, leaving firmwareComplete_ false; the pages taken so
    // far stay in firmware_.
    if (page == b.loaderGoneAtPage) return;
    uint8_t sum = 0;
    for (int i = 0; i < 256; ++i) sum = static_cast<uint8_t>(sum + rest[i]);
    const size_t at = size_t{page} * 256;
    std::lock_guard lock(mutex_);
    pages_.push_back(page);
    // A bad sum, a page past the size, or the first arrival of rejectPageOnce is answered with '@'
    // (0x40), once or b.rejections times, and is still listed in pages_.
    if (sum != rest[256] || at + 256 > firmware_.size() ||
        (page == b.rejectPageOnce && !rejected)) {
      const bool once = page == b.rejectPageOnce && !rejected;
      rejected = rejected || page == b.rejectPageOnce;
      for (int i = 0; i < (once ? b.rejections : 1); ++i) Send({0x40});
      continue;
    }
    std::memcpy(firmware_.data() + at, rest, 256);
    Send({'!'});
  }
}

}  // namespace qlm::sim

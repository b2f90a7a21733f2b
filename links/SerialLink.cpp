/*
 * Drives a device on a serial port through its command, block and firmware loader protocols. Open
 * starts a receiver thread that moves driver input into a ring guarded by ringLock_, and the
 * window thread takes bytes back out through ReadByte and ReadBytes, which also feed the shared
 * frame readers through SerialByteSource. SendCommand connects on demand, clears stale input,
 * writes one command frame and reads the reply its code expects; Download, Upload and Upgrade
 * build on it with per-block or per-page handshakes. Close must stop and join the receiver before
 * the port object is released, because the receiver uses it. The attached progress bar and port
 * list are updated through SetUpBar, StepBar and ListPorts.
 */
#include "links/SerialLink.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/Bytes.h"

namespace qlm::links {

namespace {
// Bounds each event wait, so the receiver rechecks open_ at least this often.
constexpr uint32_t kReceiverWaitMs = 200;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kCloseSettleMs = 500;
constexpr uint32_t kPromptWaitMs = 1000;
constexpr uint32_t kLoaderWaitMs = 3000;
constexpr uint32_t kLoaderPollMs = 50;
// Counts rejections across all pages of one DownloadFW: after 51 logged rejections, the next one
// ends the wait with no answer and the transfer fails as a time-out.
constexpr int kMaxRejections = 50;
// The highest page number a transfer can use: FF FF is the end mark.
constexpr size_t kLastPage = 0xFFFE;
// Open refuses any rate outside this table before asking the port to use it.
constexpr uint32_t kBaudRates[] = {1200,  2400,  4800,   9600,   19200,
                                   38400, 57600, 115200, 128000, 256000};
}  // namespace

SerialLink::~SerialLink() {
  Close();
}

// Returns an OpenResult. On any failure the port object is released and open_ stays false.
int SerialLink::Open(int port, uint32_t baud) {
  if (IsOpen()) Close();
  {
    std::lock_guard lock(ringLock_);
    // The receiver is not running here, because a previous session was closed above, so this only
    // drops bytes left from that session.
    head_ = tail_ = 0;
  }
  // Echo is turned off so that a new session never answers a '>' on its own.
  echo_.store(0);
  platform::SerialOpenError why = platform::SerialOpenError::kNone;
  device_ = ports_.Open(port, why);
  if (!device_) {
    // Only a busy port is worth a line: a scan meets many ports that are
    // simply absent.
    if (why == platform::SerialOpenError::kInUse) {
      ctx_.log.LogLine("*** Open(): ERR_PORT_IN_USE [COM%d]\r\n", port);
      const std::vector<std::string> names = ports_.Names();
      const std::string name = port >= 1 && static_cast<size_t>(port) <= names.size()
                                   ? names[static_cast<size_t>(port) - 1]
                                   : core::Format("COM%d", port);
      if (std::find(busyPorts_.begin(), busyPorts_.end(), name) == busyPorts_.end()) {
        busyPorts_.push_back(name);
      }
    }
    return kPortFailed;
  }
  // Only the rates in kBaudRates are tried; for example, 14400 returns kBadBaud without touching
  // the device.
  const bool known =
      std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates);
  if (!known || !device_->SetBaud(baud)) {
    device_.reset();
    return kBadBaud;
  }
  // Drops anything the driver buffered before the link owned the port.
  device_->Purge();
  portNumber_ = port;
  baud_ = baud;
  // Must be set before the thread starts: Receive loops only while open_ is true and would return
  // at once otherwise.
  open_.store(true);
  try {
    receiver_ = std::thread([this] { Receive(); });
  } catch (const std::system_error&) {
    open_.store(false);
    device_.reset();
    return kNoReceiver;
  }
  // DTR is raised only once the receiver is running, so the device's first bytes reach the ring.
  device_->SetDtr(true);
  return kOpened;
}

void SerialLink::Close() {
  // Close can be called repeatedly; the destructor relies on this.
  if (!IsOpen()) return;
  // Order matters: the flag is cleared, the receiver is woken and joined, and only then is device_
  // touched or reset, because the receiver reads device_.
  open_.store(false);
  device_->Wake();
  if (receiver_.joinable()) receiver_.join();
  device_->SetDtr(false);
  device_->Purge();
  device_.reset();
  // Gives the device time to notice the port went away before anyone opens
  // it again.
  ctx_.clock.Sleep(kCloseSettleMs);
}

void SerialLink::Receive() {
  // A batch is never larger than the ring itself.
  std::array<uint8_t, kRingSize> local;
  while (open_.load()) {
    const platform::SerialEvent event = device_->WaitEvent(kReceiverWaitMs);
    // A Close during the wait must not let this pass touch the ring or the port.
    if (!open_.load()) break;
    if (event == platform::SerialEvent::kError) {
      // A port that went away keeps reporting; do not spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (event != platform::SerialEvent::kReceived) continue;
    size_t got = 0;
    {
      // Taken from the driver and put in the ring under one lock, so that
      // ClearReceive never misses a batch that is on its way between them.
      // Reads return at once, so the lock is held only briefly.
      std::lock_guard lock(ringLock_);
      // Takes at most what the driver reports waiting, and stops early when a read returns nothing
      // or fails.
      const size_t n = std::min(device_->InputWaiting(), local.size());
      while (got < n) {
        const long r = device_->Read(local.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      for (size_t i = 0; i < got; ++i) {
        // One slot always stays empty so that head_ == tail_ means empty; with 4096 slots the ring
        // holds at most 4095 bytes.
        const size_t next = (head_ + 1) % kRingSize;
        if (next == tail_) break;  // full: the rest of the batch is lost
        ring_[head_] = local[i];
        head_ = next;
      }
    }
    // In echo mode 1, a batch that holds any '>' is answered with one '<', however many '>' it
    // held. The scan covers every byte read, including any the full ring dropped.
    if (echo_.load() == 1) {
      if (std::find(local.begin(), local.begin() + static_cast<long>(got), '>') !=
          local.begin() + static_cast<long>(got)) {
        const uint8_t answer = '<';
        device_->Write(&answer, 1);
      }
    }
  }
  // Clears the driver on the way out so that the next session starts empty.
  device_->Purge();
}

size_t SerialLink::Write(const uint8_t* bytes, size_t count) {
  if (!device_) return 0;
  return device_->Write(bytes, count);
}

size_t SerialLink::Available() {
  std::lock_guard lock(ringLock_);
  // Counts across the wrap: head 2 and tail 4094 give (2 + 4096 - 4094) % 4096 = 4.
  return (head_ + kRingSize - tail_) % kRingSize;
}

// Polls every 10 ms. The unsigned tick subtraction keeps the elapsed time right across a wrap of
// Ticks.
bool SerialLink::WaitAvailable(size_t count, uint32_t ms) {
  const uint32_t start = ctx_.clock.Ticks();
  for (;;) {
    if (Available() >= count) return false;
    if (ctx_.clock.Ticks() - start >= ms) return true;
    ctx_.clock.Sleep(kPollMs);
  }
}

std::optional<uint8_t> SerialLink::ReadByte(uint32_t ms) {
  if (WaitAvailable(1, ms)) return std::nullopt;
  std::lock_guard lock(ringLock_);
  // Checked again under the lock, because ClearReceive may have emptied the ring since the wait
  // ended.
  if (head_ == tail_) return std::nullopt;
  const uint8_t b = ring_[tail_];
  tail_ = (tail_ + 1) % kRingSize;
  return b;
}

bool SerialLink::ReadBytes(uint8_t* out, size_t count, uint32_t ms) {
  // A request larger than the ring fails at once without waiting.
  if (count > kRingSize || WaitAvailable(count, ms)) return false;
  std::lock_guard lock(ringLock_);
  // Checked again under the lock; on a shortfall nothing is taken, so the bytes stay for a later
  // read.
  if ((head_ + kRingSize - tail_) % kRingSize < count) return false;
  for (size_t i = 0; i < count; ++i) {
    out[i] = ring_[tail_];
    tail_ = (tail_ + 1) % kRingSize;
  }
  return true;
}

void SerialLink::ClearReceive() {
  // What the driver holds is as old as what the ring holds: the rest of an
  // earlier reply, never the answer to a request not yet sent.
  std::lock_guard lock(ringLock_);
  // The driver is purged and the ring emptied under the lock the receiver holds while it moves a
  // batch, so a batch is either dropped whole or arrives after the clear.
  if (device_) device_->PurgeInput();
  tail_ = head_;
}

bool SerialLink::CheckPrompt(uint32_t ms) {
  // The prompt is a lone '>' or the pair "+/" in either order. Silence, or any other two bytes
  // such as 'x' then '+', counts as no prompt.
  ClearReceive();
  const std::optional<uint8_t> first = ReadByte(ms);
  if (!first) return true;
  if (*first == '>') return false;
  const std::optional<uint8_t> second = ReadByte(ms);
  if (!second) return true;
  const bool pair = (*first == '+' && *second == '/') || (*first == '/' && *second == '+');
  return !pair;
}

bool SerialLink::FindPort(int& port, bool check) {
  if (IsOpen()) Close();
  busyPorts_.clear();
  // Without a list the port becomes 0, which fails the range check below, so the scan starts at
  // port 1.
  if (port == 255) port = list_ != nullptr ? list_->Selection() : 0;
  // Opens at kBaud. With check, the port is kept only if a prompt answers within a second;
  // otherwise it is closed again.
  auto tryPort = [&](int p) {
    if (Open(p, kBaud) != kOpened) return false;
    if (!check || !CheckPrompt(kPromptWaitMs)) return true;
    Close();
    return false;
  };
  // The requested port is tried first; if it fails, every port from 1 to kMaxPort is scanned, the
  // requested one included.
  bool found = port >= 1 && port <= kMaxPort && tryPort(port);
  for (int p = 1; !found && p <= kMaxPort; ++p) {
    if (tryPort(p)) {
      found = true;
      port = p;
    }
    // Pending window messages are dispatched after each attempt in the scan.
    ctx_.pump.DispatchPending();
  }
  // A port plugged in since the list was filled has no item yet.
  if (list_ != nullptr) {
    std::vector<std::string> names = ports_.Names();
    // The list is rebuilt only when the system's names changed. ListPorts selects "N/C", and the
    // Select calls below then move the selection.
    if (names != listed_) ListPorts(std::move(names));
  }
  if (!found) {
    // With nothing found, port 0 matches list item 0, "N/C".
    port = 0;
    if (list_ != nullptr) list_->Select(0);
    return true;
  }
  // Item n is port n, because item 0 is taken by "N/C".
  if (list_ != nullptr) list_->Select(port);
  return false;
}

int SerialLink::SendCommand(int code, uint32_t& argument1, uint32_t& argument2, uint32_t ms) {
  if (!IsOpen()) {
    int port = 255;
    // Connects on demand, using the list's selection and requiring a prompt.
    if (FindPort(port, true)) {
      ctx_.log.LogLine("*** SendCommand(): NOT_CONNECTED\r\n");
      return 1;
    }
  }
  std::array<uint8_t, kCommandFrameSize> frame{};
  // An unknown code returns 2 before anything is written or cleared.
  if (!BuildCommandFrame(code, argument1, argument2, frame)) {
    ctx_.log.LogLine("*** SendCommand(): ERR_SEND_COMMAND [CMD=0x%02X]\r\n",
                     static_cast<unsigned>(code));
    return 2;
  }
  // Stale bytes are dropped so that the reader sees only what arrives after this frame.
  ClearReceive();
  if (Write(frame.data(), frame.size()) != frame.size()) {
    ctx_.log.LogLine("*** SendCommand(): ERR_SEND_COMMAND [CMD=%d,0x%02X,0x%02X]\r\n", code,
                     unsigned{frame[0]}, unsigned{frame[1]});
    return 2;
  }
  int reply = kReplyOk;
  // The reply read depends on the code. The course query overwrites both arguments and the version
  // query overwrites argument2, each only when the reply's checksum holds.
  switch (code) {
    case kCommandDownload:
      reply = ReadACK(ms);
      break;
    case kCommandCourseQuery:
      reply = ReadValues(ms, argument1, argument2);
      break;
    case kCommandFirmwareVersion:
      reply = ReadValue(ms, argument2);
      break;
    default:
      break;  // the loader command has no reply
  }
  // Every reply failure, whether time-out, NAC or flash failure, becomes 3.
  return reply == kReplyOk ? 0 : 3;
}

bool SerialLink::SendACK() {
  const uint8_t ack[2] = {kFrameMark, kAckCode};
  // Returns true when the two bytes were not all written.
  return Write(ack, 2) != 2;
}

bool SerialLink::SendNAC() {
  const uint8_t nac[2] = {kFrameMark, kNacCode};
  return Write(nac, 2) != 2;
}

int SerialLink::ReadACK(uint32_t ms) {
  return ReadAckFrom(*this, ctx_.log, ms);
}

int SerialLink::ReadValue(uint32_t ms, uint32_t& value) {
  return ReadValueFrom(*this, ctx_.log, ms, value);
}

int SerialLink::ReadValues(uint32_t ms, uint32_t& value1, uint32_t& value2) {
  return ReadValuesFrom(*this, ctx_.log, ms, value1, value2);
}

int SerialLink::ReadBLK(uint8_t* block, uint32_t ms) {
  return ReadBlockFrom(*this, ctx_.log, ms, block);
}

int SerialLink::Download(const uint8_t* data, uint32_t address, size_t size) {
  // Size 0 passes this check, and then only the command is sent.
  if (size % kBlockSize != 0) {
    ctx_.log.LogLine("*** Download(): ERR_SIZE [%ld]\r\n", static_cast<long>(size));
    return 4;
  }
  uint32_t a1 = address, a2 = static_cast<uint32_t>(size);
  // The command carries the address and size, and its ACK may take up to 120 s.
  if (int c = SendCommand(kCommandDownload, a1, a2, 120000)) return c;
  int lastCode = 0;
  std::array<uint8_t, kBlockFrameSize> frame;
  for (size_t block = 0; block * kBlockSize < size; ++block) {
    // Each block goes as one 1028-byte frame, and the next is sent only after this one's ACK.
    BuildDataBlock(data + block * kBlockSize, frame);
    // Whatever came after the last acknowledgement is not this block's.
    ClearReceive();
    if (Write(frame.data(), frame.size()) != frame.size()) {
      ctx_.log.LogLine("*** Download(): ERR_DOWNLOAD_DATA (SEND) [CODE=%d,BLK=%ld]\r\n", lastCode,
                       static_cast<long>(block));
      return 5;
    }
    // Each block waits up to 3 s for its ACK. A NAC, flash failure or time-out ends the transfer
    // with 5.
    lastCode = ReadACK(3000);
    if (lastCode != kReplyOk) {
      ctx_.log.LogLine("*** Download(): ERR_DOWNLOAD_DATA (NACK) [CODE=%d,BLK=%ld]\r\n", lastCode,
                       static_cast<long>(block));
      return 5;
    }
    // The size/1024 steps add 90 times the scale in total; for size 2048, that is two steps of 45.
    StepBar(92160.0 / static_cast<double>(size), 1);
    ctx_.pump.DispatchPending();
  }
  // The device writes its flash after the last block.
  for (int i = 0; i < 50; ++i) {
    // Fifty waits of 100 ms, about 5 s, add 50 × 0.2 = 10 more, so the bar ends at 100 times the
    // scale.
    ctx_.WaitPumping(100);
    StepBar(0.2, 1);
  }
  return 0;
}

int SerialLink::Upload(uint8_t* buffer, size_t length, uint32_t ms) {
  if (length % kBlockSize != 0) {
    ctx_.log.LogLine("*** Upload(): ERR_SIZE [%ld]\r\n", static_cast<long>(length));
    return 1;
  }
  const long count = static_cast<long>(length / kBlockSize);
  for (long block = 0; block < count; ++block) {
    ClearReceive();
    // Each ACK asks the device for the next block.
    if (SendACK()) return 3;
    // On a bad or missing block, one NAC is sent, its own result ignored, and the upload stops.
    if (ReadBLK(buffer + static_cast<size_t>(block) * kBlockSize, ms) != kReplyOk) {
      SendNAC();
      ctx_.log.LogLine("*** Upload(): ERR_UPLOAD_DATA [BLK%ld/%ld]\r\n", block, count);
      return 2;
    }
    // The length/1024 steps add 100 times the scale in total.
    StepBar(102400.0 / static_cast<double>(length), 1);
    ctx_.pump.DispatchPending();
  }
  return 0;
}

// Reads in 50 ms polls until `wanted` arrives or `ms` passes. `last` keeps the most recent byte
// read, or its old value when nothing came.
bool SerialLink::WaitForByte(uint8_t wanted, uint32_t ms, uint8_t& last) {
  const uint32_t start = ctx_.clock.Ticks();
  while (ctx_.clock.Ticks() - start < ms) {
    if (std::optional<uint8_t> b = ReadByte(kLoaderPollMs)) {
      last = *b;
      if (*b == wanted) return true;
    }
  }
  return false;
}

int SerialLink::DownloadFW(const uint8_t* data, size_t size) {
  // Page numbers are 16 bits and every one below the end mark may be used.
  if (size % kPageSize != 0 || size / kPageSize > kLastPage + 1) {
    // Reached for a size that is not a multiple of 256, or more than 65535 pages (numbers 0 to
    // FFFE); 65535 × 256 bytes is the largest size accepted.
    ctx_.log.LogLine("*** DownloadFW(): ERR_SIZE [%ld]\r\n", static_cast<long>(size));
    return 1;
  }
  uint8_t last = 0;
  // The loader must signal readiness with '!' within 3 s before page 0 is sent.
  if (!WaitForByte(kPageAccepted, kLoaderWaitMs, last)) {
    ctx_.log.LogLine("*** DownloadFW(): ERR_DOWNLOAD_FW (TIMEOUT @ FIRST)\r\n");
    return 2;
  }
  long page = 0;
  int rejections = 0;
  std::array<uint8_t, kPageFrameSize> frame;
  while (static_cast<size_t>(page) * kPageSize < size) {
    const long at = page * static_cast<long>(kPageSize);
    // The size check keeps the page number at or below 0xFFFE, so the cast loses nothing.
    BuildFirmwarePage(static_cast<uint16_t>(page), data + at, frame);
    if (Write(frame.data(), frame.size()) != frame.size()) {
      ctx_.log.LogLine("*** DownloadFW(): ERR_DOWNLOAD_FW (SEND) [page=%ld, i=%ld, size=%ld]\r\n",
                       page, at, static_cast<long>(size));
      return 2;
    }
    // The loader answers "!" or rejects with "@"; rejections within the
    // window each take the next page back by one, and every line names the
    // page the transfer stands at by then.
    const uint32_t start = ctx_.clock.Ticks();
    uint8_t answer = 0;
    long back = 0;
    // The page the transfer stands at after the rejections so far, never below 0.
    auto current = [&] { return std::max(0L, page - back); };
    // A rejection does not end the wait, so several '@' within one window step back several pages.
    while (ctx_.clock.Ticks() - start < kLoaderWaitMs) {
      std::optional<uint8_t> b = ReadByte(kLoaderPollMs);
      if (!b) continue;
      if (*b == kPageAccepted) {
        answer = *b;
        break;
      }
      if (*b == kPageRejected) {
        if (rejections > kMaxRejections) {
          answer = 0;
          break;
        }
        ctx_.log.LogLine("*** DownloadFW(): ERR_DOWNLOAD_FW (NACK) [page=%ld, i=%ld, size=%ld]\r\n",
                         current(), current() * static_cast<long>(kPageSize),
                         static_cast<long>(size));
        ++rejections;
        ++back;
        answer = *b;
      }
    }
    // Answer 0 means nothing usable came within the window, or the rejection limit was passed.
    if (answer != kPageAccepted && answer != kPageRejected) {
      ctx_.log.LogLine(
          "*** DownloadFW(): ERR_DOWNLOAD_FW (TIMEOUT) [page=%ld, i=%ld, size=%ld]\r\n", current(),
          current() * static_cast<long>(kPageSize), static_cast<long>(size));
      return 2;
    }
    // Only accepted pages move the bar; if each page is accepted once, the steps add 100 times the
    // scale. After two '@' and no '!' on page 5, back is 2 and page 4 goes next.
    if (answer == kPageAccepted) StepBar(25600.0 / static_cast<double>(size), 1);
    // A rejected page is sent again, page 0 included.
    page = std::max(0L, page + 1 - back);
  }
  // FF FF, which no page number takes, closes the transfer; the result of its write does not
  // change the return value.
  const uint8_t end[2] = {0xFF, 0xFF};
  Write(end, 2);
  return 0;
}

int SerialLink::Upgrade(const uint8_t* data, size_t size, uint32_t ms) {
  uint32_t a1 = 0, a2 = static_cast<uint32_t>(size);
  // The loader command has no reply, so SendCommand returns 0 once the frame is written; the size
  // travels as the second argument.
  if (int c = SendCommand(kCommandLoader, a1, a2, ms)) return c;
  // The loader announces itself with ">" and waits for the echo "<".
  SetEchoMode(1);
  // Preset so that the time-out line shows a byte even when none came.
  uint8_t last = 'X';
  if (!WaitForByte('>', ms, last)) {
    ctx_.log.LogLine("*** Upgrade(): ERR_RESPONSE (TIMEOUT @ FIRST) [0x%X,%c]\r\n", unsigned{last},
                     core::Printable(last));
    return 4;
  }
  // Turned off before the pages, so later '>' bytes are not echoed.
  SetEchoMode(0);
  // The range fits what follows: accepted pages add 100 and the 50 steps below add 50.
  SetUpBar(0, 150, 1.0);
  if (DownloadFW(data, size) != 0) {
    // The bar returns to 0 to 99 on failure, as it does on success.
    SetUpBar(0, 99, 1.0);
    return 5;
  }
  for (int i = 0; i < 50; ++i) {
    ctx_.WaitPumping(100);
    StepBar(1, 1);
  }
  SetUpBar(0, 99, 1.0);
  return 0;
}

int SerialLink::GetFWVersion(int32_t& version, char& language, bool log) {
  // These defaults, shown as 1.50 and 'K', stay when the query gets no valid reply.
  version = 150;
  language = 'K';
  uint32_t a1 = 0, value = 0;
  const int c = SendCommand(kCommandFirmwareVersion, a1, value, 3000);
  // Only 1 (not connected) and 2 (not sent) are failures; 3 means an older firmware and still
  // returns 0.
  if (c != 0 && c != 3) {
    ctx_.log.LogLine("*** GetFWVersion(): ERR_READ_DATA\r\n");
    return c;
  }
  // No valid answer: the firmware is older than the version query.
  if (c == 0) {
    auto digit = [&](int shift) { return static_cast<int32_t>((value >> shift) & 0xFF) - '0'; };
    // Bytes '1', '.', '5', '0' from high to low give 100×1 + 10×5 + 0 = 150; the second byte is
    // the language.
    version = 100 * digit(24) + 10 * digit(8) + digit(0);
    const char l = static_cast<char>((value >> 16) & 0xFF);
    // A '.' in the language byte is read as 'K'.
    language = l == '.' ? 'K' : l;
  }
  if (log) {
    ctx_.log.LogLine("--- FW Version=%.2lf (Language='%c')\r\n", version / 100.0,
                     core::Printable(static_cast<uint8_t>(language)));
    ctx_.log.LogLine("+++ GetFWVersion(): Done!\r\n");
  }
  return 0;
}

void SerialLink::FillPortList(core::ProgressBar* bar, PortList* list) {
  progress_.Attach(bar);
  list_ = list;
  // The list shows "N/C" and the current names, with "N/C" selected.
  if (list_ != nullptr) ListPorts(ports_.Names());
  if (bar != nullptr) SetUpBar(0, 99, 1.0);
}

void SerialLink::SetControls(core::ProgressBar* bar, PortList* list) {
  progress_.Attach(bar);
  // Forgetting the names shown makes the next FindPort rebuild a list that changed.
  if (list != list_) listed_.clear();
  list_ = list;
}

void SerialLink::ListPorts(std::vector<std::string> names) {
  // COM numbers mean nothing on Linux: the user knows a port by its node.
  if (names.size() > static_cast<size_t>(kMaxPort)) names.resize(kMaxPort);
  list_->Clear();
  list_->Add("N/C");
  for (const std::string& name : names) list_->Add(name);
  listed_ = std::move(names);
  list_->Select(0);
}

void SerialLink::SetUpBar(long from, long to, double scale) {
  if (progress_.bar == nullptr) return;
  progress_.scale = scale;
  // The call 0, 0 changes only the scale and keeps the bar's range and position.
  if (from == 0 && to == 0) return;
  progress_.position = 0;
  // An empty or inverted range is logged and replaced by 0 to 99, starting at 0.
  if (from < to) {
    progress_.bar->SetRange(static_cast<int>(from), static_cast<int>(to));
    progress_.position = static_cast<double>(from);
    progress_.bar->SetPosition(static_cast<int>(from));
  } else {
    ctx_.log.LogLine("*** SetUpBar(): ERR_RANGE (FROM %ld TO %ld)\r\n", from, to);
    progress_.bar->SetRange(0, 99);
    progress_.bar->SetPosition(0);
  }
}

void SerialLink::StepBar(double x, int mode) {
  if (progress_.bar == nullptr) return;
  if (mode == 0) {
    progress_.position = x;
  } else {
    // For example, a step of 45 at scale 1.0 moves the position from 0 to 45.
    progress_.position += x * progress_.scale;
  }
  progress_.Show();
}

}  // namespace qlm::links

/*
 * Simulates a raw-disk device with a sparse memory kept in 512-byte pages, an information block
 * rebuilt from that memory, and a FAT medium laid from the files the device publishes. Commands
 * arrive either as files closed in the in-memory file system or as writes to fixed sectors.
 * Closing "file0.bin" runs a request, which may answer a memory read as a new file or reboot into
 * the loader. Closing "test.msc" runs a download stream, which may write memory, install firmware
 * or take a boot loader. A reboot takes the device away until a due tick; Update, which Present
 * calls, brings it back and delivers delayed answers. Sector reads relay the medium only when the
 * files or mediumStamp_ have changed.
 */
#include "sim/RawDiskDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qlm::sim {
namespace {

constexpr uint32_t kPage = 512;
constexpr const char* kInfoFile = "file1_7.bin";
// The loader area of the firmware that takes a new boot loader.
constexpr uint32_t kBootAreaBytes = 8192;

struct Map {
  uint32_t info, course, identity;
};
// Where the firmware of each model keeps its areas.
Map MapOf(int32_t model) {
  // Any model that matches no earlier test takes the last row.
  if (model >= 504) return {0x11000, 0x70000, 0x60000};
  if (model == 434) return {0, 0x100000, 0x10000};
  return {0x1FF000, 0x230000, 0x200000};
}

// Reads a little-endian 32-bit value at `at`.
uint32_t U32(const core::Bytes& b, size_t at) {
  uint32_t v = 0;
  core::ReadU32LE(b, at, v);
  return v;
}

}  // namespace

RawDiskDevice::RawDiskDevice(platform::Clock& clock, RawDiskOptions options)
    : clock_(clock), options_(std::move(options)) {
  identity_ = options_.identity;
  label_ = options_.label;
  files_.openHook = [this](const std::string& path, platform::OpenMode) {
    if (Away()) return EIO;
    auto it = refusals_.find(path);
    if (it != refusals_.end() && it->second > 0) {
      --it->second;
      // A refused open bumps the stamp so the medium is relaid. LayMedium leaves out files that
      // still have refusals left.
      ++mediumStamp_;
      return EACCES;
    }
    // Opening the stream file starts the page count for vanishAfterStreamPages again.
    if (path == "test.msc") streamPages_ = 0;
    return 0;
  };
  files_.ioHook = [this](const std::string& path, bool write) {
    if (Away()) return EIO;
    if (write && path == "test.msc") {
      if (onWritePiece) onWritePiece();
      if (refuseStreamWrites) return EIO;
      // Each write call to "test.msc" counts as one page. The first write past the limit marks the
      // device vanished and first applies the pages that had arrived.
      if (vanishAfterStreamPages && streamPages_ >= *vanishAfterStreamPages) {
        vanished_ = true;
        TakeCutStream();
        return EIO;
      }
      ++streamPages_;
    }
    return 0;
  };
  files_.closeHook = [this](const std::string& path) {
    if (Away()) return;
    if (path == "file0.bin") OnRequestFile();
    if (path == "test.msc") OnStream();
  };
  RefreshInfo();
}

bool RawDiskDevice::Away() const {
  // The device is away while vanished (until Replug) or while a reboot's back tick has not come;
  // the signed difference handles counter wrap.
  return vanished_ || (away_ && static_cast<int32_t>(clock_.Ticks() - backAt_) < 0);
}

void RawDiskDevice::Update() {
  if (Away()) return;
  // Due answers are delivered and erased; `i` advances only past answers that are not yet due.
  for (size_t i = 0; i < pendingAnswers_.size();) {
    const PendingAnswer a = pendingAnswers_[i];
    if (static_cast<int32_t>(clock_.Ticks() - a.due) < 0) {
      ++i;
      continue;
    }
    pendingAnswers_.erase(pendingAnswers_.begin() + static_cast<std::ptrdiff_t>(i));
    Answer(a.name, a.address, a.length);
  }
  // This runs only once, when a reboot ends. The device enters the loader if that was asked, takes
  // the matching label and rebuilds the info block, which is hidden while in the loader.
  if (!away_) return;
  away_ = false;
  inLoader_ = pendingLoader_;
  label_ = inLoader_ ? "QL BDISK" : options_.label;
  ++mediumStamp_;
  RefreshInfo();
}

bool RawDiskDevice::Present() {
  Update();
  return !Away();
}

void RawDiskDevice::Replug() {
  vanished_ = false;
  vanishAfterStreamPages.reset();
  vanishAfterStreams.reset();
  Reboot(false);
  // Reboot set the back tick in the future. Setting it to now makes Update end the reboot at once,
  // out of the loader.
  backAt_ = clock_.Ticks();  // plugged in by hand: back at once
  Update();
}

void RawDiskDevice::Reboot(bool intoLoader) {
  away_ = true;
  backAt_ = clock_.Ticks() + options_.rebootMs;
  pendingLoader_ = intoLoader;
  small_ = large_ = 0;
  sectorPagesLeft_ = 0;
  pendingAnswers_.clear();
}

uint32_t RawDiskDevice::InfoAddress() const {
  return MapOf(options_.model).info;
}
uint32_t RawDiskDevice::CourseArea() const {
  return MapOf(options_.model).course;
}
uint32_t RawDiskDevice::IdentityArea() const {
  return MapOf(options_.model).identity;
}

// Page by page, walking the map in address order: images are megabytes
// long, and a lookup per byte would make the device, not the link, the cost
// of every transfer.
void RawDiskDevice::WriteMemory(uint32_t address, core::ByteSpan bytes) {
  uint64_t at = address;
  size_t done = 0;
  // Because the pages are visited in rising order, each step starts its search at the iterator
  // after the page just written.
  auto hint = memory_.lower_bound(static_cast<uint32_t>(at / kPage));
  // Nothing is kept past the 32-bit address space.
  while (done < bytes.size() && at <= UINT32_MAX) {
    const size_t offset = static_cast<size_t>(at % kPage);
    const size_t n = std::min<size_t>(kPage - offset, bytes.size() - done);
    const auto page = static_cast<uint32_t>(at / kPage);
    // `hint` is the first page at or after this one: the pages are visited
    // in order.
    auto it = hint;
    if (it == memory_.end() || it->first != page) {
      // A new page starts filled with 0xFF, the value ReadMemory gives for bytes never written, so
      // writing part of a page leaves the rest reading as before.
      it = memory_.emplace_hint(hint, page, std::array<uint8_t, kPage>{});
      it->second.fill(0xFF);
    }
    std::memcpy(it->second.data() + offset, bytes.data() + done, n);
    hint = std::next(it);
    done += n;
    at += n;
  }
  // A database written over the course area's header changes what the
  // information block reports.
  const uint64_t end = uint64_t{address} + bytes.size();
  // A refresh runs when the write overlaps the 12-byte header that RefreshInfo reads. For example,
  // with the course area at 0x70000, 32 bytes written at 0x6FFF0 end at 0x70010 and trigger it.
  if (address < uint64_t{CourseArea()} + 12 && end > CourseArea()) RefreshInfo();
}

core::Bytes RawDiskDevice::ReadMemory(uint32_t address, size_t length) const {
  // Unwritten bytes read as 0xFF. The iterator only moves forward because the pages are read in
  // order.
  core::Bytes out(length, 0xFF);
  uint64_t at = address;
  size_t done = 0;
  auto it = memory_.lower_bound(static_cast<uint32_t>(at / kPage));
  while (done < length) {
    const uint64_t page = at / kPage;
    const size_t offset = static_cast<size_t>(at % kPage);
    const size_t n = std::min<size_t>(kPage - offset, length - done);
    while (it != memory_.end() && it->first < page) ++it;
    if (it != memory_.end() && it->first == page) {
      std::memcpy(out.data() + done, it->second.data() + offset, n);
    }
    done += n;
    at += n;
  }
  return out;
}

void RawDiskDevice::RefreshInfo() {
  InfoBlockFields f;
  f.model = options_.model;
  f.firmware = options_.firmware;
  f.voice = options_.voice;
  f.memoryCode = options_.memoryCode;
  f.identity = identity_;
  // The stored database describes itself; the block reports where its
  // course index lies (as an offset into the course area, the way the
  // image's own header counts it) and how long it is.
  const core::Bytes head = ReadMemory(CourseArea(), 12);
  // Without an "NRQL" header, the database fields keep the InfoBlockFields defaults.
  if (std::memcmp(head.data(), "NRQL", 4) == 0) {
    const uint32_t ca = U32(head, 8);
    // The course count is the 16-bit little-endian value at the start of the index, which lies at
    // `ca` bytes into the course area.
    const core::Bytes count = ReadMemory(CourseArea() + ca, 2);
    // For example, header bytes 4 and 5 of '2' and '5' give "D2.5".
    f.database = std::string("D") + static_cast<char>(head[4]) + "." + static_cast<char>(head[5]);
    f.byte6 = head[6];
    f.byte7 = head[7];
    f.courseArea = ca;
    f.courseCount = count[0] | (count[1] << 8);
  }
  const core::Bytes block = MakeInfoBlock(f);
  WriteMemory(InfoAddress(), block);
  // The info file is shown only with file exchange on and outside the loader; otherwise it is
  // taken off the medium.
  if (options_.fileExchange && !inLoader_) {
    Publish(kInfoFile, block);
  } else {
    Unpublish(kInfoFile);
  }
}

void RawDiskDevice::Publish(const std::string& name, core::Bytes bytes) {
  // With staleFileView set, an existing file keeps its old contents for file reads. The new bytes
  // wait in fresher_, which LayMedium puts on the sector medium instead.
  if (staleFileView && files_.Exists(name)) {
    fresher_[name] = std::move(bytes);
  } else {
    fresher_.erase(name);
    files_.Put(name, std::move(bytes));
  }
  ++mediumStamp_;
}

void RawDiskDevice::Unpublish(const std::string& name) {
  fresher_.erase(name);
  files_.Remove(name);
  ++mediumStamp_;
}

void RawDiskDevice::LayMedium() {
  const uint64_t generation = files_.Generation();
  // The medium is relaid only when the file system's generation or mediumStamp_ has moved since
  // the last lay.
  if (generation == laidGeneration_ && mediumStamp_ == laidStamp_) return;
  laidGeneration_ = generation;
  laidStamp_ = mediumStamp_;
  std::vector<platform::DirEntry> entries;
  files_.List("", entries);
  std::vector<FatMedium::File> files;
  for (const auto& e : entries) {
    auto refused = refusals_.find(e.name);
    // Folders, and files that still have refusals left, stay off the medium.
    if (e.isFolder || (refused != refusals_.end() && refused->second > 0)) continue;
    auto bytes = std::make_shared<core::Bytes>();
    auto fresh = fresher_.find(e.name);
    if (fresh != fresher_.end()) {
      *bytes = fresh->second;
    } else {
      files_.Get(e.name, *bytes);
    }
    files.push_back({e.name, std::move(bytes)});
  }
  medium_.Lay(label_, true, std::move(files));
}

void RawDiskDevice::Reconfigure(const RawDiskOptions& options) {
  options_ = options;
  RefreshInfo();
}

void RawDiskDevice::SetIdentity(const std::string& identity) {
  // The identity is cut to the 15 bytes the info block holds.
  identity_ = identity.substr(0, 15);
  RefreshInfo();
}

void RawDiskDevice::Answer(const std::string& name, uint32_t address, uint32_t length) {
  Publish(name, ReadMemory(address, length));
  answerFiles.push_back(name);
}

void RawDiskDevice::OnRequestFile() {
  core::Bytes request;
  // The request needs the "QLMSC" mark and at least 139 bytes: the type at 130, then two 32-bit
  // fields at 131 and 135.
  if (!files_.Get("file0.bin", request) || request.size() < 139 ||
      std::memcmp(request.data(), "QLMSC", 5) != 0) {
    return;
  }
  const uint8_t type = request[130];
  char name[32];
  if (type == 1 && !inLoader_) {
    const uint32_t address = U32(request, 131), length = U32(request, 135);
    // Only these two lengths are answered. Each answer gets the next number of its kind; for
    // example, the first 2048-byte read is "file1_1.bin". Reboot and the reset block set both
    // counters back to 0.
    if (length == 2048) {
      std::snprintf(name, sizeof name, "file1_%u.bin", static_cast<unsigned>(++small_));
    } else if (length == 819200) {
      std::snprintf(name, sizeof name, "file2_%u.bin", static_cast<unsigned>(++large_));
    } else {
      return;
    }
    if (answerDelayMs == 0) {
      Answer(name, address, length);
    } else {
      // A delayed answer is delivered by Update once its tick has come, unless a reboot clears it
      // first.
      pendingAnswers_.push_back({clock_.Ticks() + answerDelayMs, name, address, length});
    }
  } else if (type == 0x11 && std::memcmp(&request[131], "boot", 4) == 0) {
    ++bootRequests;
    if (!ignoreBoot) Reboot(true);
  } else if (type == 0x22) {
    // Here the request only takes a number from the small counter, so the next "file1_" name skips
    // it.
    ++small_;
  }
}

void RawDiskDevice::OnStream() {
  core::Bytes stream;
  if (!files_.Get("test.msc", stream)) return;
  streams.push_back(stream);
  static const uint8_t kPrefix[12] = {'B', 'R', 'M', 'S', 'C', 0, 0, 'd', 0x84, 0x75, 0x55, 0x82};
  // The stream layout is a 12-byte prefix, '#' at 256, the type at 258, the address at 259, the
  // length at 263, and the payload from byte 1024.
  if (stream.size() < 1024 || std::memcmp(stream.data(), kPrefix, 12) != 0 || stream[256] != '#') {
    return;
  }
  const uint8_t type = stream[258];
  const uint32_t address = U32(stream, 259);
  // The length is capped at the bytes actually present. For example, a header length of 4096 with
  // 1000 payload bytes gives 1000.
  const uint32_t length = std::min<uint64_t>(U32(stream, 263), stream.size() - 1024);
  const core::ByteSpan payload(stream.data() + 1024, length);
  if (onDownload) onDownload(type, address, payload);
  if (type == 2 && !inLoader_) {
    // A dropped stream is acknowledged and counted like any other.
    if (!dropDataStreams) {
      WriteMemory(address, payload);
      // A false answer from onMemoryWritten makes the device vanish, as a device that could not
      // keep the write.
      if (onMemoryWritten && !onMemoryWritten(address, payload.size())) vanished_ = true;
    }
    dataWrites.push_back(address);
    if (address != 0) ++large_;
    // At the identity area, "ID" is followed by up to 15 bytes of identity text, which ends at the
    // first zero byte.
    if (address == IdentityArea() && length >= 2) {
      if (payload[0] == 'I' && payload[1] == 'D') {
        const char* text = reinterpret_cast<const char*>(payload.data() + 2);
        identity_.assign(text, strnlen(text, std::min<size_t>(15, length - 2)));
      } else if (payload[0] == 'R' && payload[1] == 'D') {
        logAcknowledged = true;
      }
    }
    RefreshInfo();
  } else if (type == 1 && inLoader_) {
    installedFirmware.assign(payload.begin(), payload.end());
    Unpublish("test.msc");  // the loader consumes the stream
    // While loaderRestarts remain, each install reboots back into the loader instead of into the
    // firmware.
    const bool again = loaderRestarts > 0;
    if (again) --loaderRestarts;
    Reboot(again);
  } else if (type == 1 && length == kBootAreaBytes) {
    // Firmware-type code sent to the running firmware is a new boot loader;
    // the firmware takes only what fills its boot area.
    installedBootLoader.assign(payload.begin(), payload.end());
  }
  // Every closed stream counts toward this limit, including streams that were rejected above.
  if (vanishAfterStreams && streams.size() >= *vanishAfterStreams) vanished_ = true;
}

// The firmware writes course data to its memory page by page as the stream
// comes, so a stream cut off has put its first pages there over the old
// ones. Firmware and voice data are only taken whole.
void RawDiskDevice::TakeCutStream() {
  core::Bytes stream;
  if (inLoader_ || dropDataStreams || !files_.Get("test.msc", stream)) return;
  static const uint8_t kPrefix[12] = {'B', 'R', 'M', 'S', 'C', 0, 0, 'd', 0x84, 0x75, 0x55, 0x82};
  if (stream.size() <= 1024 || std::memcmp(stream.data(), kPrefix, 12) != 0 || stream[256] != '#' ||
      stream[258] != 2) {
    return;
  }
  const uint32_t address = U32(stream, 259);
  // Only whole pages count as arrived. For example, 1300 payload bytes give 1024.
  const uint64_t arrived = (stream.size() - 1024) / kPage * kPage;
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(U32(stream, 263), arrived));
  if (length == 0) return;
  WriteMemory(address, core::ByteSpan(stream.data() + 1024, length));
  // The answer is not used, because the device has already vanished by this point.
  if (onMemoryWritten) onMemoryWritten(address, length);
}

bool RawDiskDevice::Label(std::string& label) {
  label = label_;
  return true;
}

bool RawDiskDevice::SetLabel(const std::string& label) {
  label_ = label;
  ++mediumStamp_;
  return true;
}

bool RawDiskDevice::ReadSector(uint64_t sector, uint8_t* buffer) {
  std::memset(buffer, 0, kPage);
  if (sector == 1) {
    std::memcpy(buffer, "BRMSC", 5);
    return true;
  }
  if (sector == 11) {
    // Sector 11 reads out the window set by a sector-10 write, one page per read; once the window
    // is used up, the sector reads as zeros.
    if (sectorPagesLeft_ > 0) {
      const uint32_t page = sectorPage_++;
      // A failed page still takes a page number, but the cursor does not move, so the next read
      // returns the same memory under the next number.
      if (badAnswerPage && *badAnswerPage == page) return false;
      const core::Bytes bytes = ReadMemory(sectorCursor_, kPage);
      std::memcpy(buffer, bytes.data(), kPage);
      sectorCursor_ += kPage;
      --sectorPagesLeft_;
    }
    return true;
  }
  LayMedium();
  std::string name;
  uint32_t page = 0;
  // The same page number also fails when it is read from any answer file on the medium.
  if (badAnswerPage && medium_.PageAt(sector, name, page) && page == *badAnswerPage &&
      std::find(answerFiles.begin(), answerFiles.end(), name) != answerFiles.end()) {
    return false;
  }
  return medium_.ReadSector(sector, buffer);
}

bool RawDiskDevice::WriteSector(uint64_t sector, const uint8_t* buffer) {
  auto word = [&](int i) {
    return static_cast<uint32_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  };
  static const uint8_t kReset[4] = {0x42, 0x52, 0x5A, 0xA5};
  if (sector == 0 && std::memcmp(buffer, kReset, 4) == 0) {
    small_ = large_ = 0;
    ++resetBlocks;
  } else if (sector == 9 && std::memcmp(buffer, "boot", 4) == 0) {
    ++bootRequests;
    if (!ignoreBoot) Reboot(true);
  } else if (sector == 10 && word(0) == 1 && !inLoader_) {
    // Word 2 sets the address from bit 16 and word 3 counts 512-byte pages. For example, 7 and
    // 0x80 give 0x70000 + 0x10000 = 0x80000, and word 4 is the page count.
    sectorCursor_ = (word(2) << 16) | (word(3) << 9);
    sectorPagesLeft_ = word(4);
    sectorPage_ = 0;
  }
  // Every sector write reports success, including writes to sectors that mean nothing to the
  // device.
  return true;
}

}  // namespace qlm::sim

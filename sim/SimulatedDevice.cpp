#include "sim/SimulatedDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "sim/DeviceImages.h"
#include "sim/DeviceVersions.h"
#include "sim/DurableFiles.h"

namespace qlm::sim {
namespace {

namespace fs = std::filesystem;

bool IsRawDiskModel(int32_t model) {
  return model > 0 && model < 604 && model != 119 && model != 124 && model != 154 && model != 164;
}

fs::path StatePath(const std::string& dir, int32_t model) {
  char name[32];
  std::snprintf(name, sizeof name, "QL%03d", static_cast<int>(model));
  return fs::path(dir) / name;
}

// Raw-disk state: the written pages, each as its page number (32-bit
// little-endian) and 512 bytes.
void LoadRawDisk(RawDiskDevice& device, const fs::path& file) {
  if (std::FILE* in = OpenKeptFile(file.string())) {
    uint8_t record[4 + 512];
    while (std::fread(record, sizeof record, 1, in) == 1) {
      uint32_t page = 0;
      core::ReadU32LE(core::ByteSpan(record, 4), 0, page);
      if (page > UINT32_MAX / 512) continue;
      device.WriteMemory(page * 512, core::ByteSpan(record + 4, 512));
    }
    std::fclose(in);
  }
  const core::Bytes id = device.ReadMemory(device.IdentityArea(), 17);
  if (id[0] == 'I' && id[1] == 'D') {
    const char* text = reinterpret_cast<const char*>(id.data() + 2);
    device.SetIdentity(std::string(text, strnlen(text, 15)));
  } else {
    device.SetIdentity(device.Identity());
  }
}

fs::path MemoryPath(const std::string& dir, int32_t model) {
  return StatePath(dir, model).replace_extension(".mem");
}

fs::path MarkerPath(const std::string& dir, int32_t model) {
  return StatePath(dir, model).replace_extension(".writing");
}

// The records of the pages from `first` to `last` that the device holds.
core::Bytes PageRecords(const RawDiskDevice& device, uint32_t first, uint32_t last) {
  core::Bytes out;
  const auto& pages = device.Pages();
  for (auto it = pages.lower_bound(first); it != pages.end() && it->first <= last; ++it) {
    uint8_t number[4];
    core::PutU32LE(number, it->first);
    out.insert(out.end(), number, number + 4);
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// Every file under `folder` of the device, written beside and moved over
// its copy under `to`.
bool SaveFolder(platform::MemoryFileSystem& files, const std::string& folder, const fs::path& to) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, entries) != 0) return false;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return false;
  bool saved = true;
  for (const auto& e : entries) {
    const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
    if (e.isFolder) {
      saved = SaveFolder(files, path, to / e.name) && saved;
      continue;
    }
    core::Bytes bytes;
    files.Get(path, bytes);
    saved = WriteFileAtomically((to / e.name).string(), bytes) && saved;
  }
  return saved;
}

// Takes away what lies under `to` that the device no longer holds.
bool PruneFolder(platform::MemoryFileSystem& files, const std::string& folder, const fs::path& to) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (auto it = fs::directory_iterator(to, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = folder.empty() ? name : folder + "/" + name;
    if (it->is_directory() && files.IsFolder(path)) {
      if (!PruneFolder(files, path, it->path())) return false;
    } else if (!files.Exists(path) || (it->is_directory() != files.IsFolder(path))) {
      gone.push_back(it->path());
    }
  }
  if (ec) return false;
  for (const auto& path : gone) {
    fs::remove_all(path, ec);
    if (ec) return false;
  }
  return true;
}

// Brings one changed path of the device to its copy under `root`: a file
// written whole, a folder with all it holds, or a name taken away; an empty
// path is the whole drive (after a format).
bool KeepPath(platform::MemoryFileSystem& files, const std::string& path, const fs::path& root) {
  std::error_code ec;
  if (path.empty()) return SaveFolder(files, "", root) && PruneFolder(files, "", root);
  const fs::path to = root / path;
  core::Bytes bytes;
  if (files.Get(path, bytes)) {
    fs::create_directories(to.parent_path(), ec);
    return !ec && WriteFileAtomically(to.string(), bytes);
  }
  if (files.IsFolder(path)) return SaveFolder(files, path, to) && PruneFolder(files, path, to);
  fs::remove_all(to, ec);
  return !ec && SyncFolder(to.parent_path().string());
}

constexpr uint64_t kFatFileLimit = uint64_t{1} << 32;

void LoadFolder(platform::MemoryFileSystem& files, const fs::path& from) {
  std::error_code ec;
  for (const auto& name : files.Files()) files.Remove(name);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), from, ec).generic_string();
    if (it->is_directory()) {
      files.MakeFolder(rel);
      continue;
    }
    // What a save that was cut off left beside a file is not the device's.
    if (it->path().extension() == ".tmp") continue;
    // Only regular files are the device's: a link to /dev/zero or a FIFO
    // left in the folder would be read without end or wait for ever. A FAT
    // drive holds no file of 4 GiB or more.
    std::FILE* in = OpenKeptFile(it->path().string());
    if (in == nullptr) continue;
    struct stat st {};
    core::Bytes bytes;
    bool whole =
        ::fstat(::fileno(in), &st) == 0 && static_cast<uint64_t>(st.st_size) < kFatFileLimit;
    uint8_t piece[65536];
    for (size_t n; whole && (n = std::fread(piece, 1, sizeof piece, in)) > 0;) {
      bytes.insert(bytes.end(), piece, piece + n);
      whole = bytes.size() < kFatFileLimit;
    }
    whole = whole && std::ferror(in) == 0;
    std::fclose(in);
    if (whole) files.Put(rel, std::move(bytes));
  }
}

// The memory codes of the information block: 22..25 for 4, 8, 16, 32 MB.
uint8_t MemoryCodeOf(int32_t memoryMB, int32_t model) {
  for (uint8_t code = 22; code <= 25; ++code) {
    if (memoryMB == (4 << (code - 22))) return code;
  }
  // Memory sizes as the family has them: the older units 8 MB, the newer 16.
  return model >= 504 ? 24 : 23;
}

int32_t VoiceFromText(const std::string& text) {
  int32_t value = 0;
  for (char c : text) value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  return value;
}

constexpr uint32_t kLogAreaSize = 65536;
constexpr size_t kConfigFirmwareAt = 12;

size_t ConfigIdentityAt(int32_t model) {
  return model >= 700 ? 24 : 274;
}

// The firmware a raw-disk loader takes and the voice data a running device
// takes change what it reports from then on.
void WatchRawDiskDownloads(RawDiskDevice& device) {
  device.onDownload = [&device](uint8_t type, uint32_t, core::ByteSpan payload) {
    RawDiskOptions options = device.options();
    FirmwareTitle title;
    int32_t group = 0, language = 0;
    if (type == 1 && device.InLoader() && ParseFirmwareTitle(payload, kRawDiskTitleAt, title)) {
      options.firmware = FirmwareText(title.version);
      // Firmware of another raw-disk model (a regional variant) makes the
      // device that model.
      if (IsRawDiskModel(title.model)) options.model = title.model;
    } else if (type == 2 && !device.InLoader() && ParseVoiceTitle(payload, 0, group, language)) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%05d",
                    static_cast<int>(VoiceVersionOfLanguage(language)));
      options.voice = digits;
    } else {
      return;
    }
    device.Reconfigure(options);
  };
}

// "config.sys" carries the firmware version the drive reports.
void WatchMassStorageFirmware(MassStorageDevice& device) {
  device.onFirmwareInstalled = [&device](const core::Bytes& file) {
    FirmwareTitle title;
    core::Bytes config;
    if (!ParseFirmwareTitle(file, kMassStorageTitleAt, title) ||
        !device.Memory().Get("config.sys", config) || config.size() < kConfigFirmwareAt + 4) {
      return;
    }
    const std::string text = FirmwareText(title.version);
    std::memcpy(config.data() + kConfigFirmwareAt, text.data(), 4);
    device.Memory().Put("config.sys", std::move(config));
  };
}

}  // namespace

struct SimulatedDevice::Keeper {
  std::string dir;
  int32_t model = 0;  // the model the run started as: its marker
  bool abandoned = false;
  bool marked = false;
  bool failed = false;  // a save of this run failed: it did not end cleanly

  // Leaves the marker before the first change of a run reaches the disk.
  bool Mark() {
    if (marked) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    marked = !ec && WriteFileAtomically(MarkerPath(dir, model).string(), {});
    return marked;
  }
  bool Ignore() const { return abandoned; }
};

void KeepRawDiskWrites(const std::shared_ptr<SimulatedDevice::Keeper>& keeper,
                       RawDiskDevice& device) {
  device.onMemoryWritten = [keeper, &device](uint32_t address, size_t length) {
    if (keeper->Ignore() || length == 0) return true;
    if (!keeper->Mark()) return false;
    const uint64_t last = (uint64_t{address} + length - 1) / 512;
    const core::Bytes records = PageRecords(
        device, address / 512, static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX)));
    // Pages read back in order, so the ones appended last win.
    return AppendDurably(MemoryPath(keeper->dir, device.options().model).string(), records);
  };
}

void KeepMassStorageWrites(const std::shared_ptr<SimulatedDevice::Keeper>& keeper,
                           MassStorageDevice& device) {
  device.onChanged = [keeper, &device](const std::vector<std::string>& paths) {
    if (keeper->Ignore()) return true;
    if (!keeper->Mark()) return false;
    const fs::path root = StatePath(keeper->dir, device.model());
    for (const std::string& path : paths) {
      if (!KeepPath(device.Memory(), path, root)) return false;
    }
    return true;
  };
}

int32_t ModelFromName(const std::string& name) {
  size_t at = 0;
  if (name.size() >= 2 && (name[0] == 'Q' || name[0] == 'q') &&
      (name[1] == 'L' || name[1] == 'l')) {
    at = 2;
  }
  if (at >= name.size() || name.size() - at > 3) return 0;
  int32_t model = 0;
  for (size_t i = at; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    model = model * 10 + (name[i] - '0');
  }
  return model;
}

SimulatedDevice MakeSimulatedDevice(int32_t model, platform::Clock& clock,
                                    const std::string& stateDir, platform::FileSystem* host) {
  SimulatedDevice out;
  out.model = model;
  out.stateDir = stateDir;
  out.state.model = model;
  if (!stateDir.empty()) {
    // A state file may say that the device became another model; its state
    // is then in that model's file.
    int32_t current = model;
    std::string path = StateFilePath(stateDir, current);
    StateLoad load = LoadSimulatedState(path, current, out.state, out.stateError);
    while (load == StateLoad::kLoaded && out.state.changedTo != 0) {
      const int32_t next = out.state.changedTo;
      out.formerModels.push_back(current);
      const std::string nextPath = StateFilePath(stateDir, next);
      if (std::find(out.formerModels.begin(), out.formerModels.end(), next) !=
          out.formerModels.end()) {
        load = StateLoad::kBroken;
        out.stateError = "the models it changed into lead back to QL" + std::to_string(next);
        break;
      }
      std::fprintf(stderr, "simulated device: the QL%03d became a QL%03d (%s)\n",
                   static_cast<int>(current), static_cast<int>(next), nextPath.c_str());
      current = next;
      path = nextPath;
      load = LoadSimulatedState(path, current, out.state, out.stateError);
      if (load == StateLoad::kMissing) {
        load = StateLoad::kBroken;
        out.stateError = "there is no state of the model it became";
      }
    }
    out.fresh = load != StateLoad::kLoaded;
    if (load == StateLoad::kBroken) {
      out.stateError = path + ": " + out.stateError;
      std::fprintf(stderr, "simulated device: %s; starting from a new device\n",
                   out.stateError.c_str());
      // The new device is the model asked for, and its file replaces the
      // one that led nowhere.
      current = model;
      out.formerModels.clear();
      out.state = SimulatedState{};
      out.state.model = model;
    }
    out.model = model = current;
    out.keeper = std::make_shared<SimulatedDevice::Keeper>();
    out.keeper->dir = stateDir;
    out.keeper->model = model;
    std::error_code ec;
    out.interrupted = fs::exists(MarkerPath(stateDir, model), ec);
  }
  std::string vendor, product;
  if (model == 154 || model == 164) {
    out.usb = std::make_unique<UsbPipeDevice>();
    if (model == 164) out.usb->state().firmwareText = "V2.05";
    if (!out.fresh) out.Apply();
    return out;
  }
  if (model == 119 || model == 124) {
    out.serial = std::make_unique<SerialDevice>();
    if (!out.fresh) out.Apply();
    return out;
  }
  if (model <= 0) return out;
  if (StorageIdsOfModel(model, vendor, product)) {
    MassStorageOptions options;
    options.model = model;
    auto device = std::make_unique<MassStorageDevice>(clock, options);
    out.massStorage = device.get();
    const fs::path saved = StatePath(stateDir, model);
    std::error_code ec;
    if (!stateDir.empty() && fs::is_directory(saved, ec)) LoadFolder(device->Memory(), saved);
    WatchMassStorageFirmware(*device);
    if (out.keeper) KeepMassStorageWrites(out.keeper, *device);
    out.device = std::move(device);
  } else if (IsRawDiskModel(model)) {
    RawDiskOptions options;
    options.model = model;
    options.memoryCode = MemoryCodeOf(0, model);
    auto device = std::make_unique<RawDiskDevice>(clock, options);
    out.rawDisk = device.get();
    const fs::path saved = StatePath(stateDir, model).replace_extension(".mem");
    std::error_code ec;
    if (!stateDir.empty() && fs::exists(saved, ec)) LoadRawDisk(*device, saved);
    WatchRawDiskDownloads(*device);
    if (out.keeper) KeepRawDiskWrites(out.keeper, *device);
    out.device = std::move(device);
  } else {
    return out;
  }
  out.drives = std::make_unique<SimulatedDrives>(host);
  out.drives->Attach(kSimulatedDriveLetter, *out.device);
  if (!out.fresh) out.Apply();
  return out;
}

void SimulatedDevice::Apply() {
  if (rawDisk != nullptr) {
    RawDiskOptions options = rawDisk->options();
    options.firmware = FirmwareText(state.firmware);
    char voice[16];
    std::snprintf(voice, sizeof voice, "%05d", static_cast<int>(state.voiceVersion));
    options.voice = voice;
    options.memoryCode = MemoryCodeOf(state.memoryMB, model);
    rawDisk->Reconfigure(options);
    // The identity block, then the log records; the first slot that is not
    // a record ends the log, whatever older records lie behind it.
    core::Bytes area(kLogSlot, 0);
    if (state.identity) {
      area[0] = 'I';
      area[1] = 'D';
      std::memcpy(area.data() + 2, state.identity->data(),
                  std::min<size_t>(15, state.identity->size()));
    }
    for (const auto& record : state.deviceLog) {
      const auto slot = EncodeLogRecord(record);
      area.insert(area.end(), slot.begin(), slot.end());
    }
    area.resize(area.size() + kLogSlot, 0xFF);
    rawDisk->WriteMemory(rawDisk->IdentityArea(), area);
    rawDisk->SetIdentity(state.identity.value_or(""));
  } else if (massStorage != nullptr) {
    core::Bytes old;
    const size_t length = massStorage->Memory().Get("config.sys", old) && !old.empty()
                              ? old.size()
                              : (model >= 700 ? 128 : 300);
    massStorage->Memory().Put("config.sys", MakeConfigSys(model, FirmwareText(state.firmware),
                                                          state.identity.value_or(""), length));
  } else if (usb) {
    usb->state().firmwareText = "V" + FirmwareText(state.firmware);
  } else if (serial) {
    SerialDevice::Behaviour b = serial->GetBehaviour();
    const std::string digits = FirmwareText(state.firmware);
    const char language = b.firmwareVersion.size() == 4 ? b.firmwareVersion[1] : 'E';
    b.firmwareVersion = {digits[0], language, digits[2], digits[3]};
    serial->SetBehaviour(b);
  }
}

core::Bytes SimulatedDevice::StoredImage() const {
  core::Bytes image;
  if (rawDisk != nullptr) {
    // Up to the end of the course index: its records are at most 22 bytes.
    const core::Bytes head = rawDisk->ReadMemory(rawDisk->CourseArea(), 12);
    uint32_t ca = 0, count = 0;
    if (std::memcmp(head.data(), "NRQL", 4) != 0 || !core::ReadU32LE(head, 8, ca)) return image;
    // The header may be damaged (a cut-off write, an edited state file):
    // nothing is read past the device's memory, whatever it says.
    const uint64_t memory = uint64_t{4}
                            << (20 + std::clamp(rawDisk->options().memoryCode - 22, 0, 3));
    const uint64_t room = memory > rawDisk->CourseArea() ? memory - rawDisk->CourseArea() : 0;
    if (uint64_t{ca} + 2 <= room) {
      const core::Bytes n = rawDisk->ReadMemory(rawDisk->CourseArea() + ca, 2);
      core::ReadU16LE(n, 0, count);
    }
    const uint64_t length = std::min<uint64_t>(uint64_t{ca} + 2 + 22 * uint64_t{count}, room);
    return rawDisk->ReadMemory(rawDisk->CourseArea(),
                               static_cast<size_t>(std::max<uint64_t>(length, 12)));
  }
  if (massStorage != nullptr) massStorage->Memory().Get("qldb.bin", image);
  if (usb) image = usb->state().image;
  if (serial) image = serial->ImageMemory();
  return image;
}

void SimulatedDevice::StoreImage(const core::Bytes& image) {
  if (rawDisk != nullptr) rawDisk->WriteMemory(rawDisk->CourseArea(), image);
  if (massStorage != nullptr) massStorage->Memory().Put("qldb.bin", image);
  if (usb) usb->StoreImage(image);
  if (serial) serial->UseImageMemory(image);
}

void SimulatedDevice::Capture() {
  if (rawDisk != nullptr) {
    const RawDiskOptions& options = rawDisk->options();
    if (options.model != model) {
      if (std::find(formerModels.begin(), formerModels.end(), model) == formerModels.end()) {
        formerModels.push_back(model);
      }
      std::erase(formerModels, options.model);
      model = options.model;
      state.model = model;
    }
    state.firmware = std::max(0, FirmwareFromText(options.firmware));
    state.voiceVersion = VoiceFromText(options.voice);
    state.memoryMB = 4 << std::clamp(options.memoryCode - 22, 0, 3);
    const std::string identity = rawDisk->Identity();
    state.identity = identity.empty() ? std::nullopt : std::optional<std::string>(identity);
    // An acknowledged log is dropped by the device.
    state.deviceLog.clear();
    if (!rawDisk->logAcknowledged) {
      state.deviceLog = DecodeLogArea(rawDisk->ReadMemory(rawDisk->IdentityArea(), kLogAreaSize));
      if (state.deviceLog.size() > kMaxLogRecords) state.deviceLog.resize(kMaxLogRecords);
    }
  } else if (massStorage != nullptr) {
    massStorage->Update();
    core::Bytes config;
    massStorage->Memory().Get("config.sys", config);
    const size_t at = ConfigIdentityAt(model);
    if (config.size() >= kConfigFirmwareAt + 4) {
      const int32_t v = FirmwareFromText(
          std::string(config.begin() + kConfigFirmwareAt, config.begin() + kConfigFirmwareAt + 4));
      if (v >= 0) state.firmware = v;
    }
    state.identity.reset();
    if (config.size() > at && config[at] != 0) {
      const char* text = reinterpret_cast<const char*>(config.data() + at);
      state.identity = std::string(text, strnlen(text, std::min<size_t>(15, config.size() - at)));
    }
  } else if (usb) {
    usb->Replug();  // the run ends: whatever the loader took is the firmware now
    const std::string& text = usb->state().firmwareText;
    const int32_t v = text.size() == 5 ? FirmwareFromText(text.substr(1)) : -1;
    if (v >= 0) state.firmware = v;
  } else if (serial) {
    const std::string fw = serial->GetBehaviour().firmwareVersion;
    const int32_t v = fw.size() == 4 ? FirmwareFromText(std::string{fw[0], '.', fw[2], fw[3]}) : -1;
    if (v >= 0) state.firmware = v;
  }
}

bool SimulatedDevice::SaveState() {
  bool saved = SaveSimulatedState(StateFilePath(stateDir, model), state);
  for (int32_t former : formerModels) {
    SimulatedState forward;
    forward.model = former;
    forward.changedTo = model;
    saved = SaveSimulatedState(StateFilePath(stateDir, former), forward) && saved;
  }
  if (!saved && keeper) keeper->failed = true;
  return saved;
}

bool SimulatedDevice::SaveMemory() {
  if (stateDir.empty() || !device) return true;
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  bool saved = !ec;
  if (rawDisk != nullptr) {
    // The memory goes with the model the device is now; what a former model
    // left would only mislead.
    for (int32_t former : formerModels) {
      if (former != rawDisk->options().model) fs::remove(MemoryPath(stateDir, former), ec);
    }
    const core::Bytes records = PageRecords(*rawDisk, 0, UINT32_MAX);
    saved = WriteFileAtomically(MemoryPath(stateDir, rawDisk->options().model).string(), records) &&
            saved;
  } else if (massStorage != nullptr) {
    saved = KeepPath(massStorage->Memory(), "", StatePath(stateDir, massStorage->model())) && saved;
  }
  if (!saved && keeper) keeper->failed = true;
  return saved;
}

void SimulatedDevice::WatchWrites(std::function<void()> watch) {
  if (rawDisk != nullptr) rawDisk->onWritePiece = watch;
  if (massStorage != nullptr) massStorage->onWritePiece = watch;
  if (usb) usb->onWritePiece = watch;
}

void SimulatedDevice::Abandon() {
  if (keeper) keeper->abandoned = true;
}

SimulatedDevice::~SimulatedDevice() {
  if (!keeper || keeper->abandoned) return;
  const bool saved = SaveMemory();
  // Only a run whose every save went through clears the mark; otherwise the
  // next run still knows that the device may hold less than its state says.
  if (saved && !keeper->failed) {
    std::error_code ec;
    fs::remove(MarkerPath(stateDir, keeper->model), ec);
    if (model != keeper->model) fs::remove(MarkerPath(stateDir, model), ec);
  } else {
    std::fprintf(stderr, "simulated device: cannot keep its memory in %s\n", stateDir.c_str());
  }
}

}  // namespace qlm::sim

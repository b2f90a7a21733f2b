#include "sim/SimulatedDevice.h"

#include <cstring>
#include <filesystem>
#include <fstream>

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
  std::ifstream in(file, std::ios::binary);
  uint8_t record[4 + 512];
  while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
    uint32_t page = 0;
    core::ReadU32LE(core::ByteSpan(record, 4), 0, page);
    if (page > UINT32_MAX / 512) continue;
    device.WriteMemory(page * 512, core::ByteSpan(record + 4, 512));
  }
  const core::Bytes id = device.ReadMemory(device.IdentityArea(), 17);
  if (id[0] == 'I' && id[1] == 'D') {
    const char* text = reinterpret_cast<const char*>(id.data() + 2);
    device.SetIdentity(std::string(text, strnlen(text, 15)));
  } else {
    device.SetIdentity(device.Identity());
  }
}

void SaveRawDisk(const RawDiskDevice& device, const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& [page, bytes] : device.Pages()) {
    uint8_t number[4];
    core::PutU32LE(number, page);
    out.write(reinterpret_cast<const char*>(number), 4);
    out.write(reinterpret_cast<const char*>(bytes.data()), 512);
  }
}

void SaveFolder(platform::MemoryFileSystem& files, const std::string& folder, const fs::path& to) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, entries) != 0) return;
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& e : entries) {
    const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
    if (e.isFolder) {
      SaveFolder(files, path, to / e.name);
      continue;
    }
    core::Bytes bytes;
    files.Get(path, bytes);
    std::ofstream out(to / e.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
}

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
    std::ifstream in(it->path(), std::ios::binary);
    core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files.Put(rel, std::move(bytes));
  }
}

}  // namespace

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
  out.stateDir = stateDir;
  std::string vendor, product;
  if (StorageIdsOfModel(model, vendor, product)) {
    MassStorageOptions options;
    options.model = model;
    auto device = std::make_unique<MassStorageDevice>(clock, options);
    out.massStorage = device.get();
    const fs::path saved = StatePath(stateDir, model);
    std::error_code ec;
    if (!stateDir.empty() && fs::is_directory(saved, ec)) LoadFolder(device->Memory(), saved);
    out.device = std::move(device);
  } else if (IsRawDiskModel(model)) {
    RawDiskOptions options;
    options.model = model;
    // Memory sizes as the family has them: the older units 8 MB, the newer 16.
    options.memoryCode = model >= 504 ? 24 : 23;
    auto device = std::make_unique<RawDiskDevice>(clock, options);
    out.rawDisk = device.get();
    const fs::path saved = StatePath(stateDir, model).replace_extension(".mem");
    std::error_code ec;
    if (!stateDir.empty() && fs::exists(saved, ec)) LoadRawDisk(*device, saved);
    out.device = std::move(device);
  } else {
    return out;
  }
  out.drives = std::make_unique<SimulatedDrives>(host);
  out.drives->Attach(kSimulatedDriveLetter, *out.device);
  return out;
}

SimulatedDevice::~SimulatedDevice() {
  if (stateDir.empty() || !device) return;
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  if (rawDisk != nullptr) {
    SaveRawDisk(*rawDisk, StatePath(stateDir, rawDisk->options().model).replace_extension(".mem"));
  } else if (massStorage != nullptr) {
    const fs::path to = StatePath(stateDir, massStorage->model());
    fs::remove_all(to, ec);
    SaveFolder(massStorage->Memory(), "", to);
  }
}

}  // namespace qlm::sim

/*
 * Simulates a mass-storage device on an in-memory file system whose hooks add the device's
 * behaviour: refused opens, the drive going away after a set number of written pieces, change
 * reports, and picking up watched files once they are renamed into place. A firmware install or a
 * format is stored as a due tick and carried out by Update, which Present also calls, so timed
 * work completes only when the host polls. The View wraps the files for the host, so that removals
 * are reported and renames can be refused.
 */
#include "sim/MassStorageDevice.h"

#include <cerrno>
#include <cstring>

#include "sim/DeviceImages.h"

namespace qlm::sim {
namespace {

struct ModelRow {
  int32_t model;
  const char* vendor;
  const char* product;
  const char* label;
};
constexpr ModelRow kModels[] = {
    {604, "K2-QL604", "Serial Flash    ", "QL604_K2"},
    {654, "K2-QL654", "Serial Flash    ", "QL654_K2A"},
    {704, "K3-QL704", "Nand Flash      ", "QL704_K3"},
    {714, "R1-QL714", "Nand Flash      ", "QL714_RL1"},
    {724, "K4-QL724", "Nand Flash      ", "QL724_K4"},
};

const ModelRow* RowOf(int32_t model) {
  for (const auto& r : kModels) {
    if (r.model == model) return &r;
  }
  return nullptr;
}

bool Due(platform::Clock& clock, const std::optional<uint32_t>& at) {
  // The signed difference keeps this right across a wrap of the tick counter. For example, due at
  // 0xFFFFFFF0 with the clock at 0x10 gives +0x20, so the work is due.
  return at && static_cast<int32_t>(clock.Ticks() - *at) >= 0;
}

}  // namespace

bool StorageIdsOfModel(int32_t model, std::string& vendor, std::string& product) {
  const ModelRow* row = RowOf(model);
  if (row == nullptr) return false;
  vendor = row->vendor;
  product = row->product;
  return true;
}

std::string FormatLabelOfModel(int32_t model) {
  const ModelRow* row = RowOf(model);
  return row == nullptr ? std::string() : row->label;
}

MassStorageDevice::MassStorageDevice(platform::Clock& clock, MassStorageOptions options)
    : clock_(clock), options_(std::move(options)) {
  StorageIdsOfModel(options_.model, vendor_, product_);
  label_ = FormatLabelOfModel(options_.model);
  // Models below 700 keep their identity at byte 274, so their file needs the 300-byte length.
  const size_t configLength = options_.model >= 700 ? 128 : 300;
  files_.Put("config.sys",
             MakeConfigSys(options_.model, options_.firmware, options_.identity, configLength));
  files_.Put("qldb.bin", MakeDatabaseImage(options_.courses, 0, 0));
  if (options_.ownFiles) {
    files_.Put("blog.bin", core::Bytes(640, 0x42));
    files_.Put("ql.dsn", core::Bytes{'D', 'S', 'N', 1});
    files_.Put("a.his", core::Bytes(100, 0x48));
    files_.MakeFolder("fitness");
    files_.Put("fitness/run1.fit", core::Bytes(50, 0x46));
  }
  files_.openHook = [this](const std::string& path, platform::OpenMode) {
    // A vanished drive fails every open. Refusals count down per path: the next `count` opens of
    // that name fail with EACCES, and later opens succeed.
    if (vanished_) return EIO;
    auto it = refusals_.find(path);
    if (it != refusals_.end() && it->second > 0) {
      --it->second;
      return EACCES;
    }
    return 0;
  };
  files_.ioHook = [this](const std::string&, bool write) {
    if (vanished_) return EIO;
    if (write && onWritePiece) onWritePiece();
    // The write that goes past the limit fails and marks the drive vanished until Replug. Writes
    // are counted only while a limit is set.
    if (write && vanishAfterWrites && ++writes_ > *vanishAfterWrites) {
      vanished_ = true;
      return EIO;
    }
    return 0;
  };
  // Every close counts as a change, so onChanged can fail the drive after any written file.
  files_.closeHook = [this](const std::string& path) { Changed({path}); };
  files_.renameHook = [this](const std::string& from, const std::string& to) {
    Changed({from, to});
    // Watched names are taken only when a rename gives them, so a file written under another name
    // is picked up once it is renamed into place.
    if (to == "qldb.bin" || to == "font.bin" || to == "bootloader.bin" || to == "firmware.bin") {
      pickedUp.push_back(to);
    }
    if (to == "firmware.bin") {
      // 60 s for the first models, 15 s from the 704 on; the device is done
      // a little before the host stops waiting.
      const uint32_t installMs = options_.model < 704 ? 55000 : 12000;
      // A second rename to "firmware.bin" restarts the install time.
      firmwareDoneAt_ = clock_.Ticks() + installMs;
    }
  };
}

void MassStorageDevice::Update() {
  if (Due(clock_, firmwareDoneAt_)) {
    firmwareDoneAt_.reset();
    // The image is copied before the file is removed, and only then is the callback told. Both
    // names are reported because the install also changes "config.sys".
    files_.Get("firmware.bin", installedFirmware);
    files_.Remove("firmware.bin");
    if (onFirmwareInstalled) onFirmwareInstalled(installedFirmware);
    Changed({"firmware.bin", "config.sys"});
  }
  if (Due(clock_, formatDoneAt_)) {
    formatDoneAt_.reset();
    // Everything is wiped and the root "" is reported before the new label applies; remountFails
    // leaves the drive unmounted.
    Wipe("");
    Changed({""});
    label_ = pendingFormat_.label;
    mounted_ = !remountFails;
  }
}

// The files stay but pending timed work is dropped, so an interrupted format or install never
// completes.
void MassStorageDevice::Replug() {
  vanished_ = false;
  vanishAfterWrites.reset();
  writes_ = 0;
  formatDoneAt_.reset();
  firmwareDoneAt_.reset();
  mounted_ = true;
}

bool MassStorageDevice::Present() {
  Update();
  return !vanished_;
}

void MassStorageDevice::Wipe(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  if (files_.List(folder, entries) != 0) return;
  for (const auto& e : entries) {
    const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
    if (e.isFolder) {
      Wipe(path);
      files_.RemoveFolder(path);
    } else {
      files_.Remove(path);
    }
  }
}

void MassStorageDevice::Changed(const std::vector<std::string>& paths) {
  // Changes are not reported after the drive has vanished. A false answer makes the drive vanish,
  // so later opens and I/O fail with EIO.
  if (!vanished_ && onChanged && !onChanged(paths)) vanished_ = true;
}

int MassStorageDevice::View::Remove(const std::string& p) {
  const int r = d_.files_.Remove(p);
  if (r == 0) d_.Changed({p});
  return r;
}

int MassStorageDevice::View::RemoveFolder(const std::string& p) {
  const int r = d_.files_.RemoveFolder(p);
  if (r == 0) d_.Changed({p});
  return r;
}

int MassStorageDevice::View::Rename(const std::string& from, const std::string& to) {
  // A vanished drive fails before a refusal is used up. A rename that is allowed fires renameHook,
  // which reports the change and picks up watched names.
  if (d_.vanished_) return EIO;
  if (d_.refuseRenames > 0) {
    --d_.refuseRenames;
    return EACCES;
  }
  return d_.files_.Rename(from, to);
}

bool MassStorageDevice::Label(std::string& label) {
  ++labelReads;
  label = label_;
  return true;
}

bool MassStorageDevice::SetLabel(const std::string& label) {
  if (labelLocked) return false;
  label_ = label;
  return true;
}

bool MassStorageDevice::ReadSector(uint64_t, uint8_t* buffer) {
  // Every sector reads as zeros.
  std::memset(buffer, 0, 512);
  return true;
}

bool MassStorageDevice::StartFormat(const platform::FormatRequest& request) {
  formats.push_back(request);
  // Stored so a test can compare the label reads made before and after the format began.
  labelReadsAtFormat = labelReads;
  // The request is still recorded, but no format is scheduled, so the label and the files never
  // change.
  if (neverChangeLabel) return true;
  pendingFormat_ = request;
  formatDoneAt_ = clock_.Ticks() + options_.formatMs;
  return true;
}

}  // namespace qlm::sim

/*
 * Gives each drive letter a slot holding a simulated drive and its drive type, and answers
 * drive-system queries and file-system calls through those slots, guarded by `mutex_`. Every
 * lookup goes through DriveOf, which lets the drive update itself first and yields it only while
 * it reports itself present. File paths of the form "D:" or "D:/..." go through Route to that
 * drive's own file system when it is mounted. Any other path goes to `host`, and fails with ENOENT
 * when there is none.
 */
#include "sim/SimulatedDrives.h"

#include <cerrno>

namespace qlm::sim {

// A handle on one device: once another device (or none) sits behind the
// letter, the handle fails like that of a removed volume.
class SimulatedDrives::DriveSectors final : public platform::RawSectors {
 public:
  DriveSectors(SimulatedDrives& drives, char letter, SimulatedDrive* drive)
      : drives_(drives), letter_(letter), drive_(drive) {}
  bool ReadSector(uint64_t sector, uint8_t* buffer) override {
    // The handle keeps the drive it was opened on and compares it with what the letter yields now,
    // so a drive that was detached, replaced or is no longer present fails every later read and
    // write.
    return drives_.DriveOf(letter_) == drive_ && drive_->ReadSector(sector, buffer);
  }
  bool WriteSector(uint64_t sector, const uint8_t* buffer) override {
    return drives_.DriveOf(letter_) == drive_ && drive_->WriteSector(sector, buffer);
  }

 private:
  SimulatedDrives& drives_;
  char letter_;
  SimulatedDrive* drive_;
};

void SimulatedDrives::Attach(char letter, SimulatedDrive& drive, platform::DriveType type) {
  std::lock_guard lock(mutex_);
  // Attaching to a letter that is already in use replaces its slot, which also sets its identity
  // query count back to 0.
  slots_[letter] = Slot{&drive, type, 0};
}

void SimulatedDrives::Detach(char letter) {
  std::lock_guard lock(mutex_);
  slots_.erase(letter);
}

// Counts the StorageIdentity calls for the letter since it was attached; a letter with no slot
// gives 0.
int SimulatedDrives::IdentityQueries(char letter) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(letter);
  return it == slots_.end() ? 0 : it->second.identityQueries;
}

SimulatedDrive* SimulatedDrives::DriveOf(char letter) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(letter);
  if (it == slots_.end()) return nullptr;
  it->second.drive->Update();
  return it->second.drive->Present() ? it->second.drive : nullptr;
}

uint32_t SimulatedDrives::PresentDrives() {
  std::lock_guard lock(mutex_);
  uint32_t bits = 0;
  for (auto& [letter, slot] : slots_) {
    // One bit per letter counted from 'A', so a present drive on 'D' sets bit 3 (the value 8).
    if (DriveOf(letter) != nullptr) bits |= 1u << (letter - 'A');
  }
  return bits;
}

platform::DriveType SimulatedDrives::TypeOf(char letter) {
  std::lock_guard lock(mutex_);
  // An absent or empty letter reports kNoRoot rather than the type it was attached with.
  if (DriveOf(letter) == nullptr) return platform::DriveType::kNoRoot;
  return slots_[letter].type;
}

bool SimulatedDrives::StorageIdentity(char letter, std::string& vendor, std::string& product) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(letter);
  // The count goes up before presence is checked, so a query made while the drive is absent still
  // counts, as long as the letter has a slot.
  if (it != slots_.end()) ++it->second.identityQueries;
  SimulatedDrive* drive = DriveOf(letter);
  if (drive == nullptr) return false;
  vendor = drive->Vendor();
  product = drive->Product();
  return true;
}

std::string SimulatedDrives::RootPath(char letter) {
  SimulatedDrive* drive = DriveOf(letter);
  // An empty string means either that no drive is present or that its volume is not mounted.
  return drive != nullptr && drive->Mounted() ? Root(letter) : std::string();
}

bool SimulatedDrives::VolumeLabel(char letter, std::string& label) {
  SimulatedDrive* drive = DriveOf(letter);
  return drive != nullptr && drive->Label(label);
}

bool SimulatedDrives::SetVolumeLabel(char letter, const std::string& label) {
  SimulatedDrive* drive = DriveOf(letter);
  return drive != nullptr && drive->SetLabel(label);
}

bool SimulatedDrives::OpenRaw(char letter, std::unique_ptr<platform::RawSectors>& out) {
  SimulatedDrive* drive = DriveOf(letter);
  if (drive == nullptr) return false;
  out = std::make_unique<DriveSectors>(*this, letter, drive);
  return true;
}

bool SimulatedDrives::StartFormat(char letter, const platform::FormatRequest& request) {
  SimulatedDrive* drive = DriveOf(letter);
  return drive != nullptr && drive->StartFormat(request);
}

SimulatedDrive* SimulatedDrives::Route(const std::string& path, std::string& rest, bool& onDrive) {
  onDrive = path.size() >= 2 && path[1] == ':' && platform::IsDriveLetter(path[0]) &&
            (path.size() == 2 || path[2] == '/');
  if (!onDrive) {
    rest = path;
    return nullptr;
  }
  // "D:" gives an empty rest, meaning the drive's root, and "D:/a/b" gives "a/b". "D:x" has no
  // slash after the colon, so it is not on a drive and goes to the host whole.
  rest = path.size() > 3 ? path.substr(3) : std::string();
  SimulatedDrive* drive = DriveOf(path[0]);
  return drive != nullptr && drive->Mounted() ? drive : nullptr;
}

int SimulatedDrives::Open(const std::string& path, platform::OpenMode mode,
                          std::unique_ptr<platform::File>& out) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(path, rest, onDrive)) return d->Files().Open(rest, mode, out);
  // A path on a drive whose volume is absent or unmounted fails here and never falls through to
  // the host. `beforeHostOpen` sees only opens that reach the host.
  if (onDrive || host_ == nullptr) return ENOENT;
  if (beforeHostOpen) beforeHostOpen(path, mode);
  return host_->Open(path, mode, out);
}

bool SimulatedDrives::Exists(const std::string& path) {
  std::string rest;
  bool onDrive = false;
  // The root of a mounted drive always exists and is always a folder.
  if (SimulatedDrive* d = Route(path, rest, onDrive))
    return rest.empty() || d->Files().Exists(rest);
  return !onDrive && host_ != nullptr && host_->Exists(path);
}

bool SimulatedDrives::IsFolder(const std::string& path) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(path, rest, onDrive))
    return rest.empty() || d->Files().IsFolder(rest);
  return !onDrive && host_ != nullptr && host_->IsFolder(path);
}

int SimulatedDrives::Remove(const std::string& path) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(path, rest, onDrive)) return d->Files().Remove(rest);
  if (onDrive || host_ == nullptr) return ENOENT;
  return host_->Remove(path);
}

int SimulatedDrives::Rename(const std::string& from, const std::string& to) {
  std::string restFrom, restTo;
  bool fromDrive = false, toDrive = false;
  SimulatedDrive* a = Route(from, restFrom, fromDrive);
  SimulatedDrive* b = Route(to, restTo, toDrive);
  if (fromDrive || toDrive) {
    // Moving between a drive and the host, or between two drives, gives EXDEV. When the source
    // drive is absent or unmounted, the result is ENOENT.
    if (a == nullptr || a != b) return a == nullptr ? ENOENT : EXDEV;
    return a->Files().Rename(restFrom, restTo);
  }
  return host_ == nullptr ? ENOENT : host_->Rename(from, to);
}

int SimulatedDrives::MakeFolder(const std::string& path) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(path, rest, onDrive)) return d->Files().MakeFolder(rest);
  if (onDrive || host_ == nullptr) return ENOENT;
  return host_->MakeFolder(path);
}

int SimulatedDrives::RemoveFolder(const std::string& path) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(path, rest, onDrive)) return d->Files().RemoveFolder(rest);
  if (onDrive || host_ == nullptr) return ENOENT;
  return host_->RemoveFolder(path);
}

int SimulatedDrives::List(const std::string& folder, std::vector<platform::DirEntry>& out) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(folder, rest, onDrive)) return d->Files().List(rest, out);
  // `out` is emptied before the host call, so a failed listing never leaves entries from an
  // earlier call.
  out.clear();
  if (onDrive || host_ == nullptr) return ENOENT;
  return host_->List(folder, out);
}

int SimulatedDrives::SyncFolder(const std::string& folder) {
  std::string rest;
  bool onDrive = false;
  if (SimulatedDrive* d = Route(folder, rest, onDrive)) return d->Files().SyncFolder(rest);
  if (onDrive || host_ == nullptr) return ENOENT;
  return host_->SyncFolder(folder);
}

}  // namespace qlm::sim

#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "platform/Clock.h"
#include "platform/sim/MemoryFileSystem.h"
#include "sim/SimulatedDrives.h"

namespace qlm::sim {

struct MassStorageOptions {
  int32_t model = 724;
  std::string firmware = "1.05";
  std::string identity;      // stored in "config.sys"; empty for none
  uint32_t courses = 3;      // entries of the stored "qldb.bin"
  bool ownFiles = true;      // "blog.bin", "ql.dsn", "a.his", "fitness/run1.fit"
  uint32_t formatMs = 6000;  // from the format command to the new label
};

// The storage ids a model reports (vendor 8, product 16 characters); empty
// for a model that is not a mass-storage device.
bool StorageIdsOfModel(int32_t model, std::string& vendor, std::string& product);

// A mass-storage device: a FAT drive holding "config.sys", "qldb.bin" and
// the device's own files. It picks up the files it watches once they have
// their final name, installs firmware within the time its model is given,
// and after a format shows the requested label.
class MassStorageDevice final : public SimulatedDrive {
 public:
  MassStorageDevice(platform::Clock& clock, MassStorageOptions options);

  void Update() override;
  bool Present() override;
  std::string Vendor() override { return vendor_; }
  std::string Product() override { return product_; }
  bool Label(std::string& label) override;
  bool SetLabel(const std::string& label) override;
  bool ReadSector(uint64_t sector, uint8_t* buffer) override;
  bool WriteSector(uint64_t, const uint8_t*) override { return false; }
  bool StartFormat(const platform::FormatRequest& request) override;
  platform::FileSystem& Files() override { return view_; }
  // The drive's files without the device's behaviour, for tests.
  platform::MemoryFileSystem& Memory() { return files_; }
  int32_t model() const { return options_.model; }

  // Called as each piece the host writes arrives, before the device takes
  // it: a test can hold the transfer there.
  std::function<void()> onWritePiece;

  // --- misbehaviour
  void RefuseOpens(const std::string& name, int count) { refusals_[name] = count; }
  // The next `count` renames fail.
  int refuseRenames = 0;
  // The drive goes away after this many written pieces, until `Replug`.
  std::optional<uint32_t> vanishAfterWrites;
  // The drive plugged in again after it went away, with the files its
  // medium kept: a format or an install it had not finished is lost.
  void Replug();
  // A format never shows its label.
  bool neverChangeLabel = false;
  // Setting the label has no effect.
  bool labelLocked = false;
  // A format ends with the new label on the medium but the drive not
  // mounted again: it has no root and its files cannot be reached until
  // `Mount`.
  bool remountFails = false;
  void Mount() { mounted_ = true; }
  bool Mounted() override { return mounted_; }

  // --- what happened
  std::vector<std::string> pickedUp;  // watched files, in the order they got their name
  core::Bytes installedFirmware;
  // Called once a firmware file has been installed.
  std::function<void(const core::Bytes&)> onFirmwareInstalled;
  // Called after each change the medium takes (a file written and closed, a
  // name given or taken away), with the paths that changed; a false return
  // means the change could not be kept and the drive fails from then on.
  std::function<bool(const std::vector<std::string>& paths)> onChanged;
  std::vector<platform::FormatRequest> formats;
  int labelReads = 0;
  int labelReadsAtFormat = 0;  // labelReads when the last format began

 private:
  void Wipe(const std::string& folder);
  // Hands a change to `onChanged`; a change that was not kept fails the
  // drive, as a medium that stops taking writes.
  void Changed(const std::vector<std::string>& paths);

  platform::Clock& clock_;
  MassStorageOptions options_;
  std::string vendor_, product_;
  platform::MemoryFileSystem files_;
  // The files as the host sees them: renames can be refused.
  class View final : public platform::FileSystem {
   public:
    explicit View(MassStorageDevice& d) : d_(d) {}
    int Open(const std::string& p, platform::OpenMode m,
             std::unique_ptr<platform::File>& out) override {
      return d_.files_.Open(p, m, out);
    }
    bool Exists(const std::string& p) override { return d_.files_.Exists(p); }
    bool IsFolder(const std::string& p) override { return d_.files_.IsFolder(p); }
    int Remove(const std::string& p) override;
    int Rename(const std::string& from, const std::string& to) override;
    int MakeFolder(const std::string& p) override { return d_.files_.MakeFolder(p); }
    int RemoveFolder(const std::string& p) override;
    int List(const std::string& f, std::vector<platform::DirEntry>& out) override {
      return d_.files_.List(f, out);
    }
    int SyncFolder(const std::string& f) override {
      return d_.vanished_ ? EIO : d_.files_.SyncFolder(f);
    }

   private:
    MassStorageDevice& d_;
  } view_{*this};
  std::map<std::string, int> refusals_;
  std::string label_;
  uint32_t writes_ = 0;
  bool vanished_ = false;
  bool mounted_ = true;
  std::optional<uint32_t> firmwareDoneAt_;
  std::optional<uint32_t> formatDoneAt_;
  platform::FormatRequest pendingFormat_;
};

// The label a model shows after its format.
std::string FormatLabelOfModel(int32_t model);

}  // namespace qlm::sim

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qlm::kernel {

// A FAT volume in an image file, attached to a loop device and mounted
// through fusefat (this kernel has no vfat driver), with a sysfs tree that
// shows the loop device as a removable disk of the given inquiry ids. What
// it set up goes away in the destructor, on every path: the mount, the
// FUSE process (which also ends with this process), the loop device (set to
// detach itself once its last user is gone), the folder.
class LoopFatVolume {
 public:
  LoopFatVolume() = default;
  ~LoopFatVolume();
  LoopFatVolume(const LoopFatVolume&) = delete;
  LoopFatVolume& operator=(const LoopFatVolume&) = delete;

  // Why the machine cannot give such a volume; empty when it can.
  static std::string Unavailable();
  // Removes the folders "PREFIX<pid>-..." under `parent` that a killed run
  // left (its mount and loop device went with its processes), leaving those
  // of live processes and anything still mounted alone.
  static void RemoveLeftovers(const std::filesystem::path& parent, const std::string& prefix);

  // Makes `folder` with a `megabytes` image formatted by mkfs.fat with
  // `mkfsOptions`, attaches it and writes the sysfs tree. False, with the
  // reason in `error`, when any step fails.
  bool Create(const std::filesystem::path& folder, uint32_t megabytes,
              const std::vector<std::string>& mkfsOptions, const std::string& vendor,
              const std::string& model, std::string& error);
  // Mounts the volume on "mnt" of the folder; waits until the mount table
  // shows it.
  bool Mount(std::string& error);
  // Unmounts (the write cache first) and waits for the FUSE processes to
  // end.
  void Unmount();
  bool Mounted() const { return fuse_ > 0; }
  // Shows the mounted volume again on "cached" of the folder, through
  // `program`, a file system that keeps written bytes in its cache until
  // the file is synced, as a drive's write-back cache does.
  bool MountWriteCache(const std::string& program, std::string& error);
  std::string cachedPoint() const { return (folder_ / "cached").string(); }

  const std::string& node() const { return node_; }  // "/dev/loop3"
  std::string name() const { return node_.substr(5); }
  std::string mountPoint() const { return (folder_ / "mnt").string(); }
  std::string sysRoot() const { return (folder_ / "sys").string(); }
  const std::filesystem::path& image() const { return image_; }

  // The device's side of the medium. Reads go to the loop device without
  // its cache (what the host's block layer handed down is on the medium);
  // writes go to the image underneath, past the host's caches, as a
  // device's firmware writes its own flash.
  bool ReadMedium(uint64_t sector, uint8_t* buffer, uint32_t count = 1);
  bool WriteMedium(uint64_t offset, const void* data, size_t length);
  // Pushes what the host's block layer holds for the loop device to the
  // image.
  void FlushHost();
  // System calls the device side made, so that a measurement of the host's
  // can leave them out.
  uint64_t mediumReads = 0, mediumWrites = 0;

 private:
  std::filesystem::path folder_;
  std::filesystem::path image_;
  std::string node_;
  int loop_ = -1;     // held so the loop device stays while we use it
  int direct_ = -1;   // the loop device without its cache
  int backing_ = -1;  // the image file
  pid_t fuse_ = -1;
  pid_t cache_ = -1;
};

}  // namespace qlm::kernel

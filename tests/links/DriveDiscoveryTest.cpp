#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/Context.h"
#include "links/DeviceDrives.h"
#include "links/Q2USB.h"
#include "links/RawVolume.h"
#include "platform/linux/LinuxDriveSystem.h"
#include "platform/linux/MountTable.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/MassStorageDevice.h"
#include "sim/RawDiskDevice.h"
#include "sim/SimulatedDrives.h"

namespace qlm::links {
namespace {

namespace fs = std::filesystem;

// A sysfs tree, a mount table and block device files in a temporary folder,
// laid out as the kernel shows removable disks.
class FakeSystem {
 public:
  FakeSystem() {
    root_ = fs::temp_directory_path() /
            ("qlm-drives-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_ / "sys" / "block");
    fs::create_directories(root_ / "dev");
    Write(root_ / "mounts", "");
  }
  ~FakeSystem() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A disk with one partition "<name>1" whose first sectors are `volume`.
  void AddDisk(const std::string& name, bool removable, const std::string& vendor,
               const std::string& model, const std::vector<uint8_t>& volume = {}) {
    const fs::path dir = root_ / "sys" / "block" / name;
    fs::create_directories(dir / "device");
    fs::create_directories(dir / (name + "1"));
    Write(dir / "removable", removable ? "1\n" : "0\n");
    Write(dir / "size", "65536\n");
    Write(dir / "device" / "vendor", vendor + "\n");
    Write(dir / "device" / "model", model + "\n");
    Write(dir / (name + "1") / "partition", "1\n");
    std::vector<uint8_t> bytes = volume;
    bytes.resize(std::max<size_t>(bytes.size(), 16 * 512), 0);
    Write(root_ / "dev" / (name + "1"), std::string(bytes.begin(), bytes.end()));
  }
  void RemoveDisk(const std::string& name) { fs::remove_all(root_ / "sys" / "block" / name); }
  void Mount(const std::string& device, const std::string& at) {
    std::ofstream(root_ / "mounts", std::ios::app) << device << " " << at << " vfat rw 0 0\n";
  }
  std::string Dev() const { return (root_ / "dev").string(); }
  fs::path Root() const { return root_; }
  fs::path Mounts() const { return root_ / "mounts"; }
  platform::LinuxDriveSystem System() const {
    return platform::LinuxDriveSystem((root_ / "sys").string(), (root_ / "mounts").string(), Dev());
  }

 private:
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  static inline int counter_ = 0;
  fs::path root_;
};

// A raw-disk link on a drive system, with what it needs around it.
struct RawDiskLinkOn {
  explicit RawDiskLinkOn(platform::DriveSystem& drives) : link(ctx, drives) {}
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  platform::MemoryFileSystem files;
  core::Context ctx{log, clock, pump, files};
  Q2USB link;
};

std::vector<uint8_t> SignatureVolume(const char* signature, size_t length) {
  std::vector<uint8_t> v(16 * 512, 0);
  std::memcpy(&v[512], signature, length);
  return v;
}

// A stand-in "udisksctl" first on the PATH while it lives: it records its
// calls; "unmount" waits for Go() when held; "mount" enters the volume in
// the fake mount table, or fails and enters nothing.
class StandInUdisks {
 public:
  StandInUdisks(const FakeSystem& sys, bool holdUnmount, bool mountWorks)
      : tools_(sys.Root() / "tools"), oldPath_(getenv("PATH") != nullptr ? getenv("PATH") : "") {
    fs::create_directories(tools_);
    std::ofstream script(tools_ / "udisksctl");
    script << "#!/bin/sh\necho \"$@\" >> " << Calls() << "\n";
    if (holdUnmount) {
      script << "if [ \"$1\" = unmount ]; then i=0; while [ ! -e " << tools_ / "go"
             << " ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done; fi\n";
    }
    if (mountWorks) {
      script << "if [ \"$1\" = mount ]; then echo \"$4 /media/u/QL604_K2 vfat rw 0 0\" >> "
             << sys.Mounts() << "; fi\n";
    } else {
      script << "if [ \"$1\" = mount ]; then exit 1; fi\n";
    }
    script.close();
    fs::permissions(tools_ / "udisksctl", fs::perms::owner_all);
    setenv("PATH", (tools_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~StandInUdisks() { setenv("PATH", oldPath_.c_str(), 1); }
  void Go() { std::ofstream(tools_ / "go").put('1'); }
  fs::path Calls() const { return tools_ / "calls"; }
  std::vector<std::string> CallLines() const {
    std::ifstream in(Calls());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path tools_;
  std::string oldPath_;
};

TEST(DriveDiscovery, StorageIdentityTableOnFakeSysfs) {
  struct Case {
    const char* vendor;
    const char* product;
    int32_t model;
  };
  const Case cases[] = {
      {"K4-QL724", "Nand Flash      ", 724}, {"R1-QL714", "Nand Flash      ", 714},
      {"K3-QL704", "Nand Flash      ", 704}, {"K2-QL654", "Serial Flash    ", 654},
      {"K2-QL604", "Serial Flash    ", 604}, {"DerIZAVI", "AT25DFX Flash   ", 604},
      {"K2-QL604", "Nand Flash      ", 0},  // right vendor, wrong product
      {"K2-QL604", "Serial Flash", 0},      // blanks are part of the id
      {"k4-ql724", "Nand Flash      ", 0},  // case counts
      {"Generic ", "Flash Disk      ", 0},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.AddDisk("sdb", true, c.vendor, c.product);
    platform::LinuxDriveSystem drives = sys.System();
    EXPECT_EQ(ModelFromStorageIdentity(drives, 'D'), c.model) << c.vendor << "|" << c.product;
    EXPECT_EQ(FindDeviceDrive(drives), c.model != 0 ? 'D' : 0) << c.vendor;
  }
}

TEST(DriveDiscovery, LettersGoToRemovableDisksOnlyAndTheLowerWins) {
  FakeSystem sys;
  sys.AddDisk("sda", false, "ATA     ", "Some SSD        ");
  sys.AddDisk("sdc", true, "K2-QL654", "Serial Flash    ");
  sys.AddDisk("sdb", true, "K4-QL724", "Nand Flash      ");
  sys.Mount(sys.Dev() + "/sdb1", "/media/u/QL724");
  platform::LinuxDriveSystem drives = sys.System();
  EXPECT_EQ(drives.PresentDrives(), (1u << 3) | (1u << 4));
  EXPECT_EQ(ModelFromStorageIdentity(drives, 'D'), 724);
  EXPECT_EQ(ModelFromStorageIdentity(drives, 'E'), 654);
  EXPECT_EQ(FindDeviceDrive(drives), 'D');
  EXPECT_EQ(drives.RootPath('D'), "/media/u/QL724");
  EXPECT_EQ(drives.RootPath('E'), "");
  EXPECT_EQ(drives.TypeOf('C'), platform::DriveType::kNoRoot);
  // A drive's device is its whole disk, whatever volume a link opens.
  EXPECT_EQ(drives.DiskNode('D'), sys.Dev() + "/sdb");
  EXPECT_EQ(drives.DiskNode('E'), sys.Dev() + "/sdc");
  EXPECT_EQ(drives.DiskNode('F'), "");

  // A disk that leaves frees its letter without moving the other one.
  sys.RemoveDisk("sdb");
  EXPECT_EQ(drives.PresentDrives(), 1u << 4);
  EXPECT_EQ(FindDeviceDrive(drives), 'E');
  EXPECT_EQ(ModelFromStorageIdentity(drives, 'D'), 0);
}

TEST(DriveDiscovery, RawDiskSignatureAndLabelOnFakeVolumes) {
  FakeSystem sys;
  sys.AddDisk("sdb", true, "Generic ", "Flash Disk      ", SignatureVolume("BRMSCX", 6));
  std::vector<uint8_t> raw = SignatureVolume("BRMSC\0", 6);
  raw[38] = 0x29;  // a FAT16 boot sector that carries the loader's label
  std::memcpy(&raw[43], "QL BDISK   ", 11);
  raw[510] = 0x55;
  raw[511] = 0xAA;
  sys.AddDisk("sdc", true, "Generic ", "Flash Disk      ", raw);
  platform::LinuxDriveSystem drives = sys.System();
  RawDiskLinkOn on(drives);
  Q2USB& link = on.link;

  EXPECT_FALSE(link.CheckDrive('D'));  // "BRMSC" then a byte other than 0
  EXPECT_FALSE(link.rawVolume().IsOpen());
  ASSERT_TRUE(link.FindDrive(0));
  EXPECT_EQ(link.rawDrive(), 'E');
  EXPECT_EQ(link.exchangeMethod(), Q2USB::kSectorExchange);
  EXPECT_TRUE(link.rawVolume().IsOpen());
  EXPECT_EQ(link.GetRawDiskVolumeLabel(), "QL BDISK");

  // Sector writes reach the block device at sector x 512.
  uint8_t page[512];
  std::memset(page, 0xA5, sizeof page);
  ASSERT_TRUE(link.rawVolume().WriteSector(3, page));
  uint8_t back[512] = {};
  ASSERT_TRUE(link.rawVolume().ReadSector(3, back));
  EXPECT_EQ(std::memcmp(back, page, 512), 0);
  link.rawVolume().Close();
  EXPECT_FALSE(link.rawVolume().ReadSector(3, back));
}

// The real formatter and labeller on a volume that is a plain file.
TEST(DriveDiscovery, FormatAndLabelAFakeVolume) {
  FakeSystem sys;
  sys.AddDisk("sdb", true, "K2-QL604", "Serial Flash    ", std::vector<uint8_t>(8 << 20, 0));
  StandInUdisks udisks(sys, false, true);
  platform::LinuxDriveSystem drives = sys.System();
  std::string label;
  EXPECT_FALSE(drives.VolumeLabel('D', label)) << "no file system yet";
  ASSERT_TRUE(drives.StartFormat('D', {"FAT", 4096, "QL604_K2"}));
  for (int i = 0; i < 400 && !(drives.VolumeLabel('D', label) && label == "QL604_K2"); ++i) {
    usleep(25000);
  }
  ASSERT_EQ(label, "QL604_K2") << "mkfs.fat did not run";
  EXPECT_EQ(drives.RootPath('D'), "/media/u/QL604_K2");
  std::unique_ptr<platform::RawSectors> raw;
  ASSERT_TRUE(drives.OpenRaw('D', raw));
  uint8_t boot[512];
  ASSERT_TRUE(raw->ReadSector(0, boot));
  EXPECT_EQ(boot[11] | (boot[12] << 8), 512);
  EXPECT_EQ(boot[13], 8) << "4096-byte clusters";
  ASSERT_TRUE(drives.SetVolumeLabel('D', "BLANK"));
  ASSERT_TRUE(drives.VolumeLabel('D', label));
  EXPECT_EQ(label, "BLANK");
}

// A block device the system will not open is reported with its node and the
// access each operation wanted; the drive is still seen, and nothing else is
// said while the node opens.
TEST(DriveDiscovery, RefusedBlockDeviceIsReportedWithNodeAndAccess) {
  FakeSystem sys;
  sys.AddDisk("sdb", true, "K2-QL604", "Serial Flash    ");
  platform::LinuxDriveSystem drives = sys.System();
  std::vector<std::string> reports;
  drives.ReportOpenFailures([&](const std::string& text) { reports.push_back(text); });
  std::unique_ptr<platform::RawSectors> raw;
  ASSERT_TRUE(drives.OpenRaw('D', raw));
  EXPECT_TRUE(reports.empty());
  raw.reset();

  const std::string node = sys.Dev() + "/sdb1";
  fs::remove(node);
  EXPECT_EQ(drives.PresentDrives(), 1u << ('D' - 'A'));
  EXPECT_FALSE(drives.OpenRaw('D', raw));
  std::string label;
  EXPECT_FALSE(drives.VolumeLabel('D', label));
  drives.SetVolumeLabel('D', "QL604_K2");
  const std::string missing = ": " + std::string(std::strerror(ENOENT));
  EXPECT_EQ(reports, (std::vector<std::string>{"cannot open " + node + " (read/write)" + missing,
                                               "cannot open " + node + " (read)" + missing,
                                               "cannot open " + node + " (read/write)" + missing}));

  // Root opens whatever the mode bits say, so only another user sees this.
  if (geteuid() != 0) {
    sys.AddDisk("sdb", true, "K2-QL604", "Serial Flash    ");
    fs::permissions(node, fs::perms::none);
    reports.clear();
    EXPECT_FALSE(drives.OpenRaw('D', raw));
    EXPECT_EQ(reports, std::vector<std::string>{"permission denied: " + node + " (read/write)"});
  }
}

// The format runs unmount, formatter and mount in turn; the stand-in holds
// the unmount until the test lets it go, so what the drive shows meanwhile
// can be asked.
TEST(DriveDiscovery, FormatShowsNoLabelUntilTheDriveIsBack) {
  FakeSystem sys;
  std::vector<uint8_t> volume(8 << 20, 0);
  volume[38] = 0x29;  // the label the drive had before: a FAT16 boot sector
  std::memcpy(&volume[43], "BLANK      ", 11);
  volume[510] = 0x55;
  volume[511] = 0xAA;
  sys.AddDisk("sdb", true, "K2-QL604", "Serial Flash    ", volume);
  StandInUdisks udisks(sys, true, true);

  platform::LinuxDriveSystem drives = sys.System();
  std::string label;
  ASSERT_TRUE(drives.VolumeLabel('D', label));
  EXPECT_EQ(label, "BLANK");
  ASSERT_TRUE(drives.StartFormat('D', {"FAT", 4096, "QL604_K2"}));
  EXPECT_FALSE(drives.VolumeLabel('D', label)) << "the old label while formatting";
  EXPECT_FALSE(drives.StartFormat('D', {"FAT", 4096, "QL604_K2"})) << "a second format at once";
  udisks.Go();
  for (int i = 0; i < 400 && !(drives.VolumeLabel('D', label) && label == "QL604_K2"); ++i) {
    usleep(25000);
  }
  EXPECT_EQ(label, "QL604_K2");
  EXPECT_EQ(udisks.CallLines(),
            (std::vector<std::string>{"unmount --no-user-interaction -b " + sys.Dev() + "/sdb1",
                                      "mount --no-user-interaction -b " + sys.Dev() + "/sdb1"}));
}

// A format whose drive is not mounted again has no files to give, whatever
// label its medium carries: the label shows only once the drive is mounted.
TEST(DriveDiscovery, FormatWithoutRemountShowsNoLabel) {
  FakeSystem sys;
  sys.AddDisk("sdb", true, "K2-QL604", "Serial Flash    ", std::vector<uint8_t>(8 << 20, 0));
  StandInUdisks udisks(sys, false, false);
  platform::LinuxDriveSystem drives = sys.System();
  ASSERT_TRUE(drives.StartFormat('D', {"FAT", 4096, "QL604_K2"}));
  // Until the mount was tried, the medium has the new label, and a while
  // after, so that the format has surely ended.
  const std::string device = sys.Dev() + "/sdb1";
  auto mediumLabel = [&] {
    std::ifstream in(device, std::ios::binary);
    std::vector<uint8_t> sectors(64 * 512);
    in.read(reinterpret_cast<char*>(sectors.data()), static_cast<std::streamsize>(sectors.size()));
    std::string text;
    platform::FatLabelOfVolume(
        [&](uint64_t sector, uint8_t* out) {
          if (sector >= 64) return false;
          std::memcpy(out, &sectors[sector * 512], 512);
          return true;
        },
        text);
    return text;
  };
  std::string label;
  int settled = 0;
  for (int i = 0; i < 400 && settled < 20; ++i) {
    if (drives.VolumeLabel('D', label)) {
      ADD_FAILURE() << "\"" << label << "\" shown without a root, after " << i;
      break;
    }
    if (udisks.CallLines().size() == 2 && mediumLabel() == "QL604_K2") ++settled;
    usleep(25000);
  }
  ASSERT_EQ(settled, 20) << "the format did not end";
  EXPECT_EQ(drives.RootPath('D'), "");
  EXPECT_FALSE(drives.VolumeLabel('D', label));

  // Mounted by hand: the drive is back.
  sys.Mount(device, "/media/u/QL604_K2");
  ASSERT_TRUE(drives.VolumeLabel('D', label));
  EXPECT_EQ(label, "QL604_K2");
  EXPECT_EQ(drives.RootPath('D'), "/media/u/QL604_K2");
}

TEST(DriveDiscovery, FatLabelFromBootSector) {
  std::vector<uint8_t> fat16(512, 0), fat32(512, 0);
  for (auto* s : {&fat16, &fat32}) {
    (*s)[510] = 0x55;
    (*s)[511] = 0xAA;
  }
  fat16[38] = 0x29;
  std::memcpy(&fat16[43], "QL BDISK   ", 11);
  fat32[66] = 0x29;
  std::memcpy(&fat32[71], "QL724_K4   ", 11);
  std::memcpy(&fat32[82], "FAT32   ", 8);
  std::string label;
  ASSERT_TRUE(platform::FatLabelFromBootSector(fat16, label));
  EXPECT_EQ(label, "QL BDISK");
  ASSERT_TRUE(platform::FatLabelFromBootSector(fat32, label));
  EXPECT_EQ(label, "QL724_K4");
  fat16[510] = 0;
  EXPECT_FALSE(platform::FatLabelFromBootSector(fat16, label));
  EXPECT_FALSE(platform::FatLabelFromBootSector(std::vector<uint8_t>(100, 0), label));
}

// The label entry of the root folder wins over the boot sector's copy, as
// the system shows it; deleted and long-name entries before it are passed.
TEST(DriveDiscovery, FatLabelOfTheRootFolder) {
  struct Case {
    bool fat32;
    size_t rootAt;  // byte offset of the root folder
  };
  for (const Case c : {Case{false, 65 * 512}, Case{true, (1 + 2 * 8 + 4 * 1) * 512}}) {
    std::vector<uint8_t> volume(128 * 512, 0);
    volume[11] = 0x00;  // 512-byte sectors
    volume[12] = 0x02;
    volume[13] = 4;    // sectors per cluster
    volume[14] = 1;    // reserved sectors
    volume[16] = 2;    // FATs
    volume[19] = 128;  // sectors in all
    if (c.fat32) {
      volume[36] = 8;  // sectors per FAT
      volume[44] = 3;  // root folder in cluster 3
      volume[66] = 0x29;
      std::memcpy(&volume[71], "NO NAME    ", 11);
      std::memcpy(&volume[82], "FAT32   ", 8);
    } else {
      volume[17] = 0x00;  // 512 root entries
      volume[18] = 0x02;
      volume[22] = 32;  // sectors per FAT
      volume[38] = 0x29;
      std::memcpy(&volume[43], "NO NAME    ", 11);
    }
    volume[510] = 0x55;
    volume[511] = 0xAA;
    uint8_t* root = &volume[c.rootAt];
    std::memcpy(root, "\xE5LD LABEL  ", 11);  // deleted
    root[11] = 0x08;
    root[32] = 0x41;  // a long-name piece
    root[32 + 11] = 0x0F;
    std::memcpy(root + 64, "QL BDISK   ", 11);
    root[64 + 11] = 0x08;
    auto reader = [&](uint64_t sector, uint8_t* out) {
      if ((sector + 1) * 512 > volume.size()) return false;
      std::memcpy(out, &volume[sector * 512], 512);
      return true;
    };
    std::string label;
    ASSERT_TRUE(platform::FatLabelOfVolume(reader, label)) << c.fat32;
    EXPECT_EQ(label, "QL BDISK") << c.fat32;
    root[64] = 0;  // no label entry: the boot sector's "NO NAME" is no label
    ASSERT_TRUE(platform::FatLabelOfVolume(reader, label)) << c.fat32;
    EXPECT_EQ(label, "") << c.fat32;
  }
}

// A volume whose boot sector has no extended boot signature (0x29) keeps its
// label in the root folder only, as loaders show "QL BDISK": the label is
// read there, and bytes where the boot sector's copy would lie are no label.
TEST(DriveDiscovery, LabelWithoutTheExtendedBootSignature) {
  for (const bool fat32 : {false, true}) {
    // Two reserved sectors, so that sector 1 carries the raw-disk signature.
    std::vector<uint8_t> volume(128 * 512, 0);
    volume[12] = 0x02;  // 512-byte sectors
    volume[13] = 1;     // sectors per cluster
    volume[14] = 2;     // reserved sectors
    volume[16] = 1;     // one FAT
    volume[19] = 128;   // sectors in all
    size_t rootAt = 0;
    if (fat32) {
      volume[36] = 1;  // sectors per FAT
      volume[44] = 2;  // root folder in cluster 2, the first data sector
      std::memcpy(&volume[71], "OLD LABEL  ", 11);
      rootAt = 3 * 512;
    } else {
      volume[17] = 16;  // root entries: one sector
      volume[22] = 1;   // sectors per FAT
      std::memcpy(&volume[43], "OLD LABEL  ", 11);
      rootAt = 3 * 512;
    }
    volume[510] = 0x55;
    volume[511] = 0xAA;
    std::memcpy(&volume[512], "BRMSC", 6);
    std::memcpy(&volume[rootAt], "QL BDISK   ", 11);
    volume[rootAt + 11] = 0x08;
    auto reader = [&](uint64_t sector, uint8_t* out) {
      if ((sector + 1) * 512 > volume.size()) return false;
      std::memcpy(out, &volume[sector * 512], 512);
      return true;
    };
    std::string label;
    ASSERT_TRUE(platform::FatLabelOfVolume(reader, label)) << fat32;
    EXPECT_EQ(label, "QL BDISK") << fat32;

    // The loader's drive, as the raw-disk link asks for its label.
    FakeSystem sys;
    sys.AddDisk("sdb", true, "Generic ", "Flash Disk      ", volume);
    platform::LinuxDriveSystem drives = sys.System();
    RawDiskLinkOn on(drives);
    Q2USB& link = on.link;
    ASSERT_TRUE(link.FindDrive(0)) << fat32;
    EXPECT_EQ(link.GetRawDiskVolumeLabel(), "QL BDISK") << fat32;

    volume[rootAt] = 0;  // no label entry: the copy's bytes are not a label
    ASSERT_TRUE(platform::FatLabelOfVolume(reader, label)) << fat32;
    EXPECT_EQ(label, "") << fat32;
  }
}

TEST(DriveDiscovery, MountTableEscapesAndSysfsBlanks) {
  const auto mounts = platform::ParseMounts(
      "/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /media/u/QL\\040BDISK vfat rw 0 0\nbroken\n");
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[1].device, "/dev/sdb1");
  EXPECT_EQ(mounts[1].mountPoint, "/media/u/QL BDISK");
  EXPECT_EQ(platform::SysfsText("Nand Flash      \n"), "Nand Flash      ");
}

class SimulatedDiscovery : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  sim::MassStorageDevice device{clock, {}};
  sim::SimulatedDrives drives;
};

TEST_F(SimulatedDiscovery, ScansSkipCButAnExplicitRawDiskLetterIsTaken) {
  sim::RawDiskDevice raw(clock, {});
  drives.Attach('C', raw);
  drives.Attach('B', device);
  EXPECT_EQ(FindDeviceDrive(drives), 0);
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::NoMessagePump pump;
  core::Context ctx{log, clock, pump, drives};
  Q2USB link(ctx, drives);
  EXPECT_FALSE(link.FindDrive(0));
  EXPECT_TRUE(link.FindDrive('C'));
  EXPECT_EQ(link.rawDrive(), 'C');
  EXPECT_EQ(link.exchangeMethod(), Q2USB::kFileExchange);
  // The label is only asked of drives a scan could have found.
  EXPECT_EQ(link.GetRawDiskVolumeLabel(), "");
  drives.Attach('G', raw);
  ASSERT_TRUE(link.FindDrive('G'));
  EXPECT_EQ(link.GetRawDiskVolumeLabel(), "QL DISK");
}

TEST_F(SimulatedDiscovery, CachedDeviceDriveIsAskedOncePerCall) {
  sim::MassStorageDevice second(clock, {});
  drives.Attach('F', device);
  drives.Attach('H', second);
  DeviceDrives cache(drives);
  EXPECT_EQ(cache.GetDeviceDrive(), 'F');
  const int afterScan = drives.IdentityQueries('F');
  EXPECT_EQ(cache.GetDeviceDrive(), 'F');
  EXPECT_EQ(cache.GetDeviceDrive(), 'F');
  EXPECT_EQ(drives.IdentityQueries('F'), afterScan + 2);
  EXPECT_EQ(drives.IdentityQueries('H'), 0);

  // Plugged back under another letter: found again by a scan.
  drives.Detach('F');
  EXPECT_EQ(cache.GetDeviceDrive(), 'H');
  drives.Detach('H');
  EXPECT_EQ(cache.GetDeviceDrive(), 0);
  EXPECT_EQ(cache.deviceDrive(), 0);
}

TEST(RawVolumeTest, UnavailableSystemFailsEverySectorOperation) {
  platform::VirtualClock clock;
  sim::RawDiskDevice raw(clock, {});
  sim::SimulatedDrives drives;
  drives.Attach('D', raw);
  RawVolume none(drives, false);
  uint8_t page[512];
  EXPECT_FALSE(none.Open('D'));
  EXPECT_FALSE(none.ReadSector(1, page));
  RawVolume volume(drives);
  ASSERT_TRUE(volume.Open('D'));
  EXPECT_TRUE(volume.Open('D'));
  EXPECT_EQ(volume.letter(), 'D');
  ASSERT_TRUE(volume.ReadSector(1, page));
  EXPECT_EQ(std::memcmp(page, "BRMSC", 6), 0);
  volume.Close();
  EXPECT_EQ(volume.letter(), 0);
  EXPECT_FALSE(volume.Open('E'));
}

}  // namespace
}  // namespace qlm::links

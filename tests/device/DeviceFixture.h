#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CourseTypes.h"
#include "core/Log.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/UpdateState.h"
#include "device/App.h"
#include "device/OperationUi.h"
#include "links/RawDiskFormats.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/FlockDeviceLock.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "platform/sim/FastClock.h"
#include "platform/sim/VirtualClock.h"
#include "sim/MassStorageDevice.h"
#include "sim/RawDiskDevice.h"
#include "sim/SerialDevice.h"
#include "sim/SimulatedDrives.h"
#include "sim/UsbPipeDevice.h"
#include "tools/server/ReferenceServer.h"

namespace qlm::device::testing {

// The files a mass-storage device keeps of its own, which a reset must put
// back, as the drive holds them now.
inline std::map<std::string, core::Bytes> OwnFiles(sim::MassStorageDevice& device) {
  std::map<std::string, core::Bytes> files;
  for (const char* name : {"config.sys", "blog.bin", "ql.dsn", "a.his", "fitness/run1.fit"}) {
    core::Bytes b;
    if (device.Memory().Get(name, b)) files[name] = b;
  }
  return files;
}

using platform::FastClock;

// The simulated drive system with each drive named by a disk node, as the
// Linux drive system names them, so that detection locks them.
class NamedDrives final : public platform::DriveSystem {
 public:
  explicit NamedDrives(platform::DriveSystem& inner) : inner_(inner) {}
  uint32_t PresentDrives() override { return inner_.PresentDrives(); }
  platform::DriveType TypeOf(char letter) override { return inner_.TypeOf(letter); }
  bool StorageIdentity(char letter, std::string& vendor, std::string& product) override {
    return inner_.StorageIdentity(letter, vendor, product);
  }
  std::string RootPath(char letter) override { return inner_.RootPath(letter); }
  bool VolumeLabel(char letter, std::string& label) override {
    return inner_.VolumeLabel(letter, label);
  }
  bool SetVolumeLabel(char letter, const std::string& label) override {
    return inner_.SetVolumeLabel(letter, label);
  }
  bool OpenRaw(char letter, std::unique_ptr<platform::RawSectors>& out) override {
    return inner_.OpenRaw(letter, out);
  }
  bool StartFormat(char letter, const platform::FormatRequest& request) override {
    return inner_.StartFormat(letter, request);
  }
  std::string DiskNode(char letter) override { return std::string("/dev/sim") + letter; }

 private:
  platform::DriveSystem& inner_;
};

// An end-to-end bench: the reference server on 127.0.0.1 serving a copy of
// the sample server folder, simulated devices on the links, and an App made
// of them, on the virtual clock (on a fast real clock once a serial device
// is attached). Attach devices first, then MakeApp.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    folder_ = fs::temp_directory_path() /
              ("qlm-device-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy(QLM_SAMPLE_SERVER_DIR, folder_ / "data", fs::copy_options::recursive);
    StartServer({});
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  void StartServer(const tools::Misbehaviour& misbehaviour) {
    server_.reset();
    tools::ServerOptions options;
    options.dataFolder = (folder_ / "data").string();
    options.recordFile = (folder_ / "posts.jsonl").string();
    options.misbehaviour = misbehaviour;
    server_ = std::make_unique<tools::ReferenceServer>(options);
    ASSERT_TRUE(server_->Start());
  }
  // A file of the served folder, e.g. "FW354_121.bin".
  std::filesystem::path ServedFile(const std::string& name) const {
    return folder_ / "data" / name;
  }

  sim::RawDiskDevice& AttachRawDisk(sim::RawDiskOptions options) {
    rawDisk_ = std::make_unique<sim::RawDiskDevice>(virtualClock_, std::move(options));
    drives_.Attach('D', *rawDisk_);
    return *rawDisk_;
  }
  sim::MassStorageDevice& AttachMassStorage(sim::MassStorageOptions options) {
    massStorage_ = std::make_unique<sim::MassStorageDevice>(virtualClock_, std::move(options));
    drives_.Attach('E', *massStorage_);
    return *massStorage_;
  }
  sim::UsbPipeDevice& AttachUsbPipe() {
    usb_ = std::make_unique<sim::UsbPipeDevice>();
    return *usb_;
  }
  // `microsPerTick` sets how fast the link's clock runs against the
  // device's real time (see FastClock).
  sim::SerialDevice& AttachSerial(int64_t microsPerTick = FastClock::kDefaultMicrosPerTick) {
    fastClock_ = FastClock(microsPerTick);
    serialDevice_ = std::make_unique<sim::SerialDevice>();
    EXPECT_TRUE(serialDevice_->Started());
    serialPorts_ = std::make_unique<platform::TermiosSerialPorts>(
        std::vector<std::string>{serialDevice_->PortPath()});
    useFastClock_ = true;
    return *serialDevice_;
  }

  // What every App of a test is given: the virtual clock, this test's
  // system texts, server and log, and no USB or serial devices. Tests that
  // build their own App add drives, locks or devices to it.
  AppServices BaseServices() {
    AppServices services;
    services.clock = &virtualClock_;
    services.system = &system_;
    services.http = &http_;
    services.usb = &noUsb_;
    services.serial = &noSerial_;
    services.sink = &sink_;
    web::ServerBases bases;
    bases.primaryHost = bases.secondaryHost = bases.testHost = server_->Url();
    services.bases = bases;
    return services;
  }

  // Makes the App and runs the start-up's loads: texts, server information,
  // course database, language information.
  App& MakeApp(uint8_t regionCode = 0, bool load = true) {
    app_.reset();
    AppOptions options;
    options.regionCode = regionCode;
    options.serverChoice = 1;
    AppServices services = BaseServices();
    if (useFastClock_) services.clock = &fastClock_;
    services.pump = pump_;
    services.fs = &drives_;
    services.drives = nameDrives_ ? static_cast<platform::DriveSystem*>(&namedDrives_) : &drives_;
    if (usb_) services.usb = usb_.get();
    if (serialPorts_) services.serial = serialPorts_.get();
    // The test's own lock folder: simulated devices of tests running side
    // by side share names.
    if (!locks_) {
      locks_ = std::make_unique<platform::FlockDeviceLocks>((folder_ / "locks").string());
    }
    services.locks = locks_.get();
    options.bootLoaderFile = bootLoaderFile_;
    options.sendReports = sendReports_;
    options.keptFolder = keptFolder_;
    options.desktop = desktop_;
    services.sleep = sleep_;
    services.power = power_;
    services.eject = eject_;
    services.events = events_;
    app_ = std::make_unique<App>(options, services);
    if (load) {
      EXPECT_TRUE(app_->texts.LoadTexts(app_->state, system_, ui_));
      EXPECT_EQ(app_->LoadServerInformation(ui_), 0);
      EXPECT_EQ(app_->LoadCourseDatabase(nullptr), 0);
      EXPECT_EQ(app_->LoadLanguageInformation(), 0);
    }
    return *app_;
  }
  DeviceContext& dc() { return app_->devices; }

  // A QL204 boot loader file of the shape the maker's has (a firmware
  // command block and 8192 bytes of code), made with the link's own header
  // encoder, for the next MakeApp. Returns the file's bytes.
  core::Bytes UseSampleBootLoader() {
    core::Bytes file = links::rawdisk::MakeDownloadHeader(links::rawdisk::kHeaderFirmware, 0, 8192);
    const std::string mark = "SAMPLE QL204 BOOT LOADER FOR TESTS";
    for (size_t i = 0; i < 8192; ++i) {
      file.push_back(i < mark.size() ? static_cast<uint8_t>(mark[i])
                                     : static_cast<uint8_t>(i * 13 + 5));
    }
    bootLoaderFile_ = (folder_ / "ql204-boot-loader.bin").string();
    std::ofstream out(bootLoaderFile_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return file;
  }

  // Every post the server received, once the usage reports are all sent.
  std::vector<tools::PostRecord> Posts() {
    if (app_) app_->reporter.WaitForSenders();
    return tools::ReferenceServer::ReadRecords((folder_ / "posts.jsonl").string());
  }
  // The usage events posted, in order, as "EVT:" + letter + "|" + the
  // report's note (the event's details, a bar and the readers' diagnostic
  // text): "EVT:C|RV:0|HBU:N|NC:5|".
  std::vector<std::string> UsageEvents() {
    std::vector<std::string> events;
    for (const auto& post : Posts()) {
      if (post.script != "VLUpload.php") continue;
      const auto letter = post.form.find("&EVENT=");
      const auto note = post.form.find("&LNOTE=");
      if (letter == std::string::npos || note == std::string::npos) continue;
      events.push_back("EVT:" + post.form.substr(letter + 7, 1) + "|" + post.form.substr(note + 7));
    }
    return events;
  }

  // A device image of `version` holding the catalogue's test clubs and the
  // clubs whose codes are given, built by the manager's own builder.
  core::Bytes BuildImage(int version, const std::vector<uint32_t>& codes, bool keepOffsets = true,
                         uint8_t byte6 = 0) {
    coursedb::CourseDatabase& db = app_->db;
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      const uint32_t code = db.EntryCode(g);
      bool pick = (db.STATE()[g] & core::kTest) != 0;
      for (uint32_t c : codes) pick = pick || c == code;
      const int32_t p = db.GC2RB()[g];
      coursedb::SetClubStateBits(db, p, core::kSelected, pick);
    }
    core::DatabaseSummary summary;
    EXPECT_FALSE(
        coursedb::SizeBDB(app_->log, db, version, summary, keepOffsets, false, &app_->linfSource));
    core::Bytes image(summary.EA);
    coursedb::ImageSources sources{app_->tables.get(), &app_->linfSource};
    EXPECT_FALSE(coursedb::MakeBDB(app_->log, db, version, summary, keepOffsets, false, image,
                                   byte6, sources));
    image.resize(summary.EA);
    return image;
  }
  // Stores an image on the raw-disk device as its own database.
  void StoreImage(sim::RawDiskDevice& device, const core::Bytes& image) {
    device.WriteMemory(device.CourseArea(), image);
  }
  // A raw-disk device of `model` with an identity, and the App over it; the
  // device holds the test clubs and `clubs` catalogue clubs.
  sim::RawDiskDevice& RawDiskWithClubs(int32_t model, const char* firmware, size_t clubs,
                                       uint8_t memoryCode = 23) {
    sim::RawDiskOptions options;
    options.model = model;
    options.firmware = firmware;
    options.memoryCode = memoryCode;
    options.identity = "nrvV0123456789A";
    sim::RawDiskDevice& device = AttachRawDisk(options);
    MakeApp();
    if (clubs > 0) StoreImage(device, BuildImage(20, SomeClubs(clubs), model >= 304));
    return device;
  }
  // Codes of the first `n` catalogue clubs that are not test clubs.
  std::vector<uint32_t> SomeClubs(size_t n) {
    std::vector<uint32_t> codes;
    coursedb::CourseDatabase& db = app_->db;
    for (int32_t g = 0; g < db.clubCount() && codes.size() < n; ++g) {
      if ((db.STATE()[g] & core::kTest) == 0) codes.push_back(db.EntryCode(g));
    }
    return codes;
  }

  std::filesystem::path folder_;
  // The App's boot loader file: none unless a test provides one.
  std::string bootLoaderFile_;
  // The user's setting for usage reports and device-log uploads.
  bool sendReports_ = true;
  // Where the next App keeps server files; none by default.
  std::string keptFolder_;
  // The desktop's services for the next MakeApp: none unless a test gives them.
  DesktopSettings desktop_;
  platform::SleepInhibitor* sleep_ = nullptr;
  platform::PowerSupply* power_ = nullptr;
  platform::DriveEject* eject_ = nullptr;
  platform::DeviceEvents* events_ = nullptr;
  std::unique_ptr<tools::ReferenceServer> server_;
  core::CapturingSink sink_;
  platform::VirtualClock virtualClock_;
  FastClock fastClock_;
  bool useFastClock_ = false;
  // The test thread's pump (the windows' tests dispatch Qt's events); none
  // by default.
  platform::MessagePump* pump_ = nullptr;
  platform::PosixFileSystem posix_;
  sim::SimulatedDrives drives_{&posix_};
  NamedDrives namedDrives_{drives_};
  bool nameDrives_ = false;  // the App sees namedDrives_
  platform::FixedSystemInfo system_;
  platform::CurlHttpTransport http_;
  sim::UsbPipeDevice noUsb_{std::vector<std::string>{}};
  platform::TermiosSerialPorts noSerial_{std::vector<std::string>{}};
  std::unique_ptr<sim::RawDiskDevice> rawDisk_;
  std::unique_ptr<sim::MassStorageDevice> massStorage_;
  std::unique_ptr<sim::UsbPipeDevice> usb_;
  std::unique_ptr<sim::SerialDevice> serialDevice_;
  std::unique_ptr<platform::TermiosSerialPorts> serialPorts_;
  ScriptedOperationUi ui_;
  std::unique_ptr<platform::FlockDeviceLocks> locks_;
  std::unique_ptr<App> app_;
};

}  // namespace qlm::device::testing

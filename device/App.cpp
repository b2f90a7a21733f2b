#include "device/App.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/LoadBDB.h"
#include "device/ModelTable.h"
#include "device/Settings.h"
#include "device/Simulation.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/FlockDeviceLock.h"
#include "platform/linux/LibusbPipes.h"
#include "platform/linux/LinuxDriveSystem.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/LogindSleepInhibitor.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TermiosSerialPorts.h"
#include "platform/linux/UdevDeviceEvents.h"
#include "platform/linux/UdisksDriveEject.h"
#include "platform/linux/UpowerPowerSupply.h"
#include "platform/sim/VirtualClock.h"
#include "sim/SerialDevice.h"
#include "sim/SimulatedDevice.h"
#include "sim/UsbPipeDevice.h"
#include "web/ServerUrl.h"

namespace qlm::device {

namespace {

// Dispatches the given pump's messages only on the thread that made the App
// (the windows' thread); on any other thread (the device-log worker, a
// usage sender) a wait is a plain sleep, since those threads own no windows.
class OwnerThreadPump final : public platform::MessagePump {
 public:
  explicit OwnerThreadPump(platform::MessagePump& inner)
      : inner_(inner), owner_(std::this_thread::get_id()) {}
  void DispatchPending() override {
    if (std::this_thread::get_id() == owner_) inner_.DispatchPending();
  }
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override {
    if (std::this_thread::get_id() == owner_) {
      inner_.WaitForMessage(clock, ms);
    } else {
      clock.Sleep(ms);
    }
  }

 private:
  platform::MessagePump& inner_;
  std::thread::id owner_;
};

template <typename T, typename Make>
T* Use(T* given, std::unique_ptr<T>& own, Make make) {
  if (given != nullptr) return given;
  own = make();
  return own.get();
}

}  // namespace

std::string DefaultBootLoaderFile() {
  return std::string(QLM_DATA_DIR) + "/ql204-boot-loader.bin";
}

int32_t SimulatableModel(const std::string& name) {
  const int32_t model = sim::ModelFromName(name);
  if (model == 0 || !IsListedModel(model) || LinkOfModel(model) == LinkKind::kNone) return 0;
  return model;
}

void AppOptions::ReadEnvironment() {
  if (const char* v = std::getenv("QLM_SIMULATE"); v != nullptr && *v != '\0') simulate = v;
  if (const char* v = std::getenv("QLM_SIM_DIR"); v != nullptr && *v != '\0') simDir = v;
  if (const char* v = std::getenv("QLM_SIM_CLOCK"); v != nullptr) {
    virtualClock = std::string(v) == "virtual";
  }
  if (const char* v = std::getenv("QLM_BOOT_LOADER"); v != nullptr && *v != '\0') {
    bootLoaderFile = v;
  }
  if (const char* v = std::getenv("QLM_DESKTOP_BUS"); v != nullptr && *v != '\0') desktopBus = v;
  Settings settings;
  settings.sendReports = sendReports;
  settings.keptBytes = keptLimit;
  settings.minBatteryPercent = desktop.minBatteryPercent;
  settings.powerOffAfterWrite = desktop.powerOffAfterWrite;
  std::vector<std::string> problems;
  ReadSettingsFile(SettingsFilePath(), settings, problems, regionCode);
  sendReports = settings.sendReports;
  keptLimit = settings.keptBytes;
  keptFolder = web::UserCacheFolder();
  desktop.minBatteryPercent = settings.minBatteryPercent;
  desktop.powerOffAfterWrite = settings.powerOffAfterWrite;
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  settingsProblems.insert(settingsProblems.end(), problems.begin(), problems.end());
}

struct App::Platform {
  std::unique_ptr<core::LogSink> ownSink;
  std::unique_ptr<platform::Clock> ownClock;
  std::unique_ptr<platform::MessagePump> ownPump;
  std::unique_ptr<platform::MessagePump> threadPump;
  std::unique_ptr<platform::FileSystem> ownFs;
  std::unique_ptr<platform::SystemInfo> ownSystem;
  std::unique_ptr<platform::HttpTransport> ownHttp;
  // The simulated devices go before the real services they stand in for.
  std::unique_ptr<sim::SimulatedDevice> simDevice;
  std::unique_ptr<platform::DriveSystem> ownDrives;
  std::unique_ptr<platform::UsbPipes> ownUsb;
  std::unique_ptr<platform::SerialPorts> ownSerial;
  std::unique_ptr<platform::DeviceLocks> ownLocks;
  std::unique_ptr<platform::SleepInhibitor> ownSleep;
  std::unique_ptr<platform::PowerSupply> ownPower;
  std::unique_ptr<platform::DriveEject> ownEject;
  std::unique_ptr<platform::DeviceEvents> ownEvents;

  core::LogSink* sink = nullptr;
  platform::Clock* clock = nullptr;
  platform::MessagePump* pump = nullptr;
  platform::FileSystem* fs = nullptr;
  platform::SystemInfo* system = nullptr;
  platform::HttpTransport* http = nullptr;
  platform::DriveSystem* drives = nullptr;
  platform::UsbPipes* usb = nullptr;
  platform::SerialPorts* serial = nullptr;
  platform::DeviceLocks* locks = nullptr;
  platform::SleepInhibitor* sleep = nullptr;
  platform::PowerSupply* power = nullptr;
  platform::DriveEject* eject = nullptr;
  platform::DeviceEvents* events = nullptr;
  // What names the simulated device among all devices: its folder and
  // model. Empty when there is none, or it keeps no state between runs.
  std::string simulatedKey;
  // A simulated device without a folder lives and dies with this run: no
  // other program can reach it, so there is nothing to lock.
  bool privateDevice = false;
  web::ServerBases bases;
  // A device node the system would not open goes to the log with the node
  // and the access it lacked, so a user can tell a missing udev rule or
  // group from a device that is not there.
  platform::OpenFailureReport openFailures;

  Platform(const AppOptions& options, const AppServices& s) {
    sink = Use(s.sink, ownSink, [] { return core::SinkFromEnvironment(); });
    // The serial device answers in real time on its own thread, so only the
    // other simulated devices can run on virtual time.
    const int32_t simulated = sim::ModelFromName(options.simulate);
    const bool virtualTime =
        options.virtualClock && simulated != 0 && simulated != 119 && simulated != 124;
    clock = Use(s.clock, ownClock, [&]() -> std::unique_ptr<platform::Clock> {
      if (virtualTime) return std::make_unique<platform::VirtualClock>();
      return std::make_unique<platform::SystemClock>();
    });
    platform::MessagePump* inner =
        Use(s.pump, ownPump, [] { return std::make_unique<platform::NoMessagePump>(); });
    threadPump = std::make_unique<OwnerThreadPump>(*inner);
    pump = threadPump.get();
    fs = Use(s.fs, ownFs, [] { return std::make_unique<platform::PosixFileSystem>(); });
    system = Use(s.system, ownSystem, [] { return std::make_unique<platform::LinuxSystemInfo>(); });
    http = Use(s.http, ownHttp, [] { return std::make_unique<platform::CurlHttpTransport>(); });
    bases = s.bases ? *s.bases : web::ServerBases::FromEnvironment();
    drives = s.drives;
    usb = s.usb;
    serial = s.serial;
    locks = Use(s.locks, ownLocks, [] { return std::make_unique<platform::FlockDeviceLocks>(); });
    // Devices the system sees get the desktop's services; stand-ins (a
    // simulated device, a test's services) get them only when asked for.
    const bool realDevices =
        options.simulate.empty() && s.drives == nullptr && s.usb == nullptr && s.serial == nullptr;
    const bool desktopServices = realDevices || !options.desktopBus.empty();
    sleep = s.sleep;
    power = s.power;
    eject = s.eject;
    events = s.events;
    if (desktopServices) {
      const std::string& bus = options.desktopBus;
      sleep = Use(sleep, ownSleep,
                  [&] { return std::make_unique<platform::LogindSleepInhibitor>(bus); });
      power =
          Use(power, ownPower, [&] { return std::make_unique<platform::UpowerPowerSupply>(bus); });
      eject =
          Use(eject, ownEject, [&] { return std::make_unique<platform::UdisksDriveEject>(bus); });
    }
    if (realDevices) {
      events =
          Use(events, ownEvents, [] { return std::make_unique<platform::UdevDeviceEvents>(); });
    }
    if (!options.simulate.empty()) Simulate(options);
    openFailures = [this](const std::string& text) {
      if (sink != nullptr) sink->Append(core::Format("*** %s\r\n", text.c_str()));
    };
    drives = Use(drives, ownDrives, [this] {
      // Another sysfs, mount table or device folder, for a bench that
      // stands a loop device in for the drive.
      const char* roots = std::getenv("QLM_DRIVE_ROOTS");
      auto real = std::make_unique<platform::LinuxDriveSystem>(
          platform::ParseDriveRoots(roots != nullptr ? roots : ""));
      real->ReportOpenFailures(openFailures);
      return real;
    });
    usb = Use(usb, ownUsb, [this] {
      auto real = std::make_unique<platform::LibusbPipes>();
      real->ReportOpenFailures(openFailures);
      return real;
    });
    serial = Use(serial, ownSerial, [this] {
      // Ports the system does not list as serial devices, named by the
      // user: a pseudo-terminal, an adapter with nodes of another name.
      auto real = platform::NamedSerialPorts(std::getenv("QLM_SERIAL_PORTS"),
                                             std::getenv("QLM_SERIAL_PORTS_ONLY"));
      real->ReportOpenFailures(openFailures);
      return real;
    });
  }

  // A simulated device of the model takes the place of the plugged-in ones
  // on its link; the other links see no device.
  void Simulate(const AppOptions& options) {
    const int32_t model = sim::ModelFromName(options.simulate);
    if (model == 0) return;
    if (!options.simDir.empty()) {
      // The same folder must give the same key whether or not it exists yet
      // and however it is named.
      std::error_code error;
      std::filesystem::path folder = std::filesystem::absolute(options.simDir, error);
      if (const auto canonical = std::filesystem::weakly_canonical(folder, error); !error) {
        folder = canonical;
      }
      simulatedKey =
          core::Format("sim:%s/QL%03ld", folder.string().c_str(), static_cast<long>(model));
    } else {
      privateDevice = true;
    }
    simDevice = std::make_unique<sim::SimulatedDevice>(
        sim::MakeSimulatedDevice(model, *clock, options.simDir, fs));
    if (simDevice->usb) usb = simDevice->usb.get();
    if (simDevice->serial && simDevice->serial->Started()) {
      ownSerial = std::make_unique<platform::TermiosSerialPorts>(
          std::vector<std::string>{simDevice->serial->PortPath()});
      serial = ownSerial.get();
    }
    if (simDevice->drives) {
      drives = simDevice->drives.get();
      fs = simDevice->drives.get();
    }
  }
};

App::App(AppOptions options, AppServices services)
    : options_(std::move(options)),
      platform_(std::make_unique<Platform>(options_, services)),
      log(platform_->sink),
      ctx{log, *platform_->clock, *platform_->pump, *platform_->fs},
      kept(ctx, options_.keptFolder, options_.keptLimit),
      web{ctx, *platform_->http, platform_->bases, &kept},
      linfSource(web, linf, options_.serverChoice),
      driveCache(*platform_->drives),
      massStorage(ctx, driveCache),
      rawDisk(ctx, *platform_->drives),
      usbPipe(ctx, *platform_->usb),
      serial(ctx, *platform_->serial),
      deviceLocks(log, platform_->privateDevice ? nullptr : platform_->locks, *platform_->drives,
                  *platform_->usb, *platform_->serial, platform_->simulatedKey),
      desktop(log, platform_->sleep, platform_->power, platform_->eject, options_.desktop),
      watch(log, platform_->events),
      reporter(*platform_->http, *platform_->system, platform_->bases, state,
               [this] { return rawDisk.GetDevID(); }),
      devices{ctx,
              state,
              texts,
              db,
              server,
              tables,
              linf,
              linfSource,
              web,
              reporter,
              {driveCache, massStorage, rawDisk, usbPipe, serial},
              options_.bootLoaderFile,
              deviceLocks,
              nullptr,
              &desktop} {
  simulatedDeviceHeld_ = deviceLocks.HoldSimulatedDevice();
  state.regionCode = options_.regionCode;
  state.serverChoice = options_.serverChoice;
  state.sendReports = options_.sendReports;
  for (const std::string& problem : options_.settingsProblems) {
    log.LogLine(">>> SETTINGS: %s\r\n", problem.c_str());
  }
}

App::~App() {
  // Every report still on its way is sent (or given up) while the state and
  // the links it reads are alive.
  reporter.WaitForSenders();
  // A run refused the simulated device saves nothing: what it read at its
  // start may be older than what the holder writes.
  if (simulatedDeviceHeld_) SaveSimulatedDevice(*this);
}

platform::Clock& App::clock() {
  return *platform_->clock;
}
platform::FileSystem& App::fs() {
  return *platform_->fs;
}
platform::SystemInfo& App::system() {
  return *platform_->system;
}
sim::SimulatedDevice* App::simulatedDrive() {
  return platform_->simDevice.get();
}
sim::UsbPipeDevice* App::simulatedUsb() {
  return platform_->simDevice ? platform_->simDevice->usb.get() : nullptr;
}
sim::SerialDevice* App::simulatedSerial() {
  return platform_->simDevice ? platform_->simDevice->serial.get() : nullptr;
}

int App::LoadServerInformation(core::MessageBoxes& boxes) {
  std::vector<std::u16string> voiceNames;
  for (int i = 0; i < coursedb::kBuiltInVoiceNames; ++i) {
    bool failed = false;
    voiceNames.push_back(core::UTF8_CStr(log, texts.VoiceLanguageName(i), failed));
  }
  const int result =
      coursedb::LoadServerInformation(web, boxes, server, state.serverChoice, state.regionCode,
                                      voiceNames, state.reconnectRequired);
  if (result == coursedb::kServerInfoOk || result == coursedb::kServerInfoNeedsUpdate) {
    tables = std::make_unique<coursedb::ServerInformationTables>(server);
  }
  return result;
}

int App::LoadCourseDatabase(core::ProgressBar* progress) {
  const std::string url = web::MakeServerUrl(web.bases, state.serverChoice, web::kCourseDatabase);
  return coursedb::LoadBDB(db, web, url, progress, state.regionCode) ? 1 : 0;
}

int App::LoadLanguageInformation() {
  return coursedb::LoadLINF(web, linf, state.serverChoice);
}

}  // namespace qlm::device

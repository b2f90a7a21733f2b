#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppState.h"
#include "core/Context.h"
#include "core/Log.h"
#include "core/Texts.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/LanguageInformation.h"
#include "coursedb/ServerInformation.h"
#include "coursedb/ServerInformationTables.h"
#include "device/DesktopServices.h"
#include "device/DeviceArrivals.h"
#include "device/DeviceContext.h"
#include "device/DeviceLocking.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/SerialLink.h"
#include "links/UsbPipeLink.h"
#include "platform/Clock.h"
#include "platform/DeviceEvents.h"
#include "platform/DeviceLock.h"
#include "platform/DriveEject.h"
#include "platform/DriveSystem.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/MessagePump.h"
#include "platform/PowerSupply.h"
#include "platform/SerialPorts.h"
#include "platform/SleepInhibitor.h"
#include "platform/SystemInfo.h"
#include "platform/UsbPipes.h"
#include "web/KeptServerFiles.h"
#include "web/ServerUrl.h"
#include "web/UsageReport.h"
#include "web/WebAccess.h"

namespace qlm::sim {
struct SimulatedDevice;
class UsbPipeDevice;
class SerialDevice;
}  // namespace qlm::sim

namespace qlm::device {

// Where the installed program looks for the maker's QL204 boot loader:
// "ql204-boot-loader.bin" in its data folder (/usr/share/qlmanager). The
// package cannot ship it, and nothing in the source or build tree stands in
// for it, so only a file put there (or named by QLM_BOOT_LOADER) is written
// to a device.
std::string DefaultBootLoaderFile();

// The model a simulated device named `name` ("QL354" or 354) is made of: a
// model of the table with a link a device plugs in by; 0 for anything else
// (an unknown number, or QL624, which is only ever a firmware).
int32_t SimulatableModel(const std::string& name);

// How the manager runs: the interface language and server (from the
// program's name or the command line) and whether a simulated device stands
// in for plugged-in ones.
struct AppOptions {
  uint8_t regionCode = 0;
  uint8_t serverChoice = 1;
  std::string simulate;  // a model name such as "QL354"; empty: real devices
  std::string simDir;    // where a simulated device keeps its state
  // A simulated drive or two-pipe device on a virtual clock, whose waits
  // take no time (QLM_SIM_CLOCK=virtual): for scripts and tests.
  bool virtualClock = false;
  // The maker's QL204 boot loader: the installed data folder's copy unless
  // something else is named.
  std::string bootLoaderFile = DefaultBootLoaderFile();

  // Usage reports and device-log uploads (the user's settings file, or
  // qlm-device --no-reports, turns them off).
  bool sendReports = true;
  // Where copies of the server files are kept, and how many bytes they may
  // take in all; no folder keeps nothing. ReadEnvironment sets the user's
  // cache folder and the settings file's size.
  std::string keptFolder;
  uint64_t keptLimit = web::kDefaultKeptBytes;

  // The battery minimum for firmware and whether a written drive is powered
  // off (the settings file).
  DesktopSettings desktop;
  // The system bus address of the desktop's services (QLM_DESKTOP_BUS): for
  // tests and scripts, which point a simulated device's run at fake ones.
  std::string desktopBus;
  // What was wrong in the settings file, for the log; each was also said on
  // standard error as it was read.
  std::vector<std::string> settingsProblems;

  // QLM_SIMULATE, QLM_SIM_DIR, QLM_SIM_CLOCK, QLM_BOOT_LOADER and
  // QLM_DESKTOP_BUS, where set, replace `simulate`, `simDir`, `virtualClock`,
  // `bootLoaderFile` and `desktopBus`; the user's settings file
  // (SettingsFilePath) sets `sendReports` and `desktop`.
  void ReadEnvironment();
};

// Services a test (or the windows) supplies instead of the Linux ones. Every
// one left null is made by App.
struct AppServices {
  platform::Clock* clock = nullptr;
  platform::MessagePump* pump = nullptr;
  platform::FileSystem* fs = nullptr;
  platform::SystemInfo* system = nullptr;
  platform::HttpTransport* http = nullptr;
  platform::DriveSystem* drives = nullptr;
  platform::UsbPipes* usb = nullptr;
  platform::SerialPorts* serial = nullptr;
  platform::DeviceLocks* locks = nullptr;  // default: lock files in the session's runtime folder
  // The desktop's services. Made only for real devices (a simulated one
  // lives in memory), or on the bus QLM_DESKTOP_BUS names; a test gives its own.
  platform::SleepInhibitor* sleep = nullptr;  // logind
  platform::PowerSupply* power = nullptr;     // UPower
  platform::DriveEject* eject = nullptr;      // udisks2
  platform::DeviceEvents* events = nullptr;   // udev; made for real devices only
  std::optional<web::ServerBases> bases;  // default: built-in hosts and the environment's
  core::LogSink* sink = nullptr;          // default: QLM_LOG_FILE
};

// The composition root: owns every service, the application state, the
// catalogue and server data, the web client and the links, in an order in
// which nothing outlives what it uses. The front ends (windows, terminal
// program, tests) make one and run operations through `devices`.
class App {
 public:
  explicit App(AppOptions options, AppServices services = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up steps, in the order the manager runs them. Each returns 0 on
  // success. The server information needs the texts (for the voice names).
  int LoadServerInformation(core::MessageBoxes& boxes);
  int LoadCourseDatabase(core::ProgressBar* progress);
  int LoadLanguageInformation();

  const AppOptions& options() const { return options_; }
  platform::Clock& clock();
  platform::FileSystem& fs();
  platform::SystemInfo& system();
  // The simulated device when one was asked for (null otherwise).
  sim::SimulatedDevice* simulatedDrive();
  sim::UsbPipeDevice* simulatedUsb();
  sim::SerialDevice* simulatedSerial();

 private:
  struct Platform;
  AppOptions options_;
  // The services in use, and those of them App made itself.
  std::unique_ptr<Platform> platform_;
  // False when another program had the simulated device's folder when this
  // one started: this run then never writes it.
  bool simulatedDeviceHeld_ = true;

 public:
  core::Log log;
  core::AppState state;
  core::Texts texts;
  core::Context ctx;
  web::KeptServerFiles kept;
  web::WebAccess web;

  coursedb::CourseDatabase db;
  coursedb::ServerInformation server;
  std::unique_ptr<coursedb::ServerInformationTables> tables;
  coursedb::LanguageInformation linf;
  coursedb::ServerLanguageInformation linfSource;

  links::DeviceDrives driveCache;
  links::K2USB massStorage;
  links::Q2USB rawDisk;
  links::UsbPipeLink usbPipe;
  links::SerialLink serial;
  DeviceLockSet deviceLocks;
  DesktopServices desktop;
  // Our devices coming and going; started by the front end that shows them.
  DeviceWatch watch;

  // Last, so that it goes first: its senders read the state and the raw-disk
  // link's identity.
  web::UsageReporter reporter;
  DeviceContext devices;
};

}  // namespace qlm::device

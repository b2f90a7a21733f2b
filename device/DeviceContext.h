#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "core/AppState.h"
#include "core/Context.h"
#include "core/MessageFormat.h"
#include "core/Texts.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/LanguageInformation.h"
#include "coursedb/ServerInformation.h"
#include "coursedb/ServerInformationTables.h"
#include "device/DesktopServices.h"
#include "device/DeviceLocking.h"
#include "device/OperationUi.h"
#include "device/Transfer.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "links/SerialLink.h"
#include "links/UsbPipeLink.h"
#include "web/UsageReport.h"
#include "web/WebAccess.h"

namespace qlm::device {

// The four links, one object each for the whole run.
struct DeviceLinks {
  links::DeviceDrives& driveCache;  // the mass-storage device's drive
  links::K2USB& massStorage;
  links::Q2USB& rawDisk;
  links::UsbPipeLink& usbPipe;
  links::SerialLink& serial;
};

// What the device operations work with: the services, the application state,
// the catalogue and server data, the web client and the links. The
// composition root makes one and hands it to every operation.
struct DeviceContext {
  core::Context& ctx;
  core::AppState& state;
  const core::Texts& texts;
  coursedb::CourseDatabase& db;
  coursedb::ServerInformation& server;
  // Made once the server information is loaded; null until then.
  std::unique_ptr<coursedb::ServerInformationTables>& tables;
  coursedb::LanguageInformation& linf;
  coursedb::LanguageInformationSource& linfSource;
  web::WebAccess& web;
  web::UsageReporter& reporter;
  DeviceLinks links;
  // The maker's QL204 boot loader (see BootLoaderImage); an empty path
  // means there is none.
  std::string bootLoaderFile;
  // One program per device: detection locks what it probes.
  DeviceLockSet& locks;
  // Told of every course-data write and firmware transfer; may be null.
  TransferWatch* transferWatch = nullptr;
  // Sleep held off while writing, the battery checked before firmware, the
  // drive given back after; may be null.
  DesktopServices* desktop = nullptr;

  core::Log& log() { return ctx.log; }
  core::CurrentDevice& device() { return state.deviceInfo; }
  const core::ModelRegistry& registry() const { return server.registry; }

  // Message `id` of the interface language, formatted with `args`.
  OperationMessage Message(int id, std::initializer_list<core::MessageArg> args = {}) const {
    return {id, core::FormatMessage(texts.Msg(id), args)};
  }
  // Formats message `id` and shows it in the operation window.
  void Show(OperationUi& ui, int id, std::initializer_list<core::MessageArg> args = {}) const {
    ui.ShowOperationMessage(Message(id, args));
  }
  uint32_t WaitPumping(uint32_t ms) { return ctx.WaitPumping(ms); }
};

}  // namespace qlm::device

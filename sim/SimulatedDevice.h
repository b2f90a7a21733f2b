#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "sim/MassStorageDevice.h"
#include "sim/RawDiskDevice.h"
#include "sim/SimulatedDrives.h"

namespace qlm::sim {

// A simulated drive device of one model on drive D, and the drive system and
// file system through which the links reach it. Host paths go to `host`.
struct SimulatedDevice {
  std::unique_ptr<SimulatedDrive> device;
  std::unique_ptr<SimulatedDrives> drives;  // both the DriveSystem and the FileSystem
  RawDiskDevice* rawDisk = nullptr;         // whichever of the two it is
  MassStorageDevice* massStorage = nullptr;
  std::string stateDir;

  SimulatedDevice() = default;
  SimulatedDevice(SimulatedDevice&&) = default;
  SimulatedDevice& operator=(SimulatedDevice&&) = default;
  // Keeps the device's memory or files in `stateDir` for the next run.
  ~SimulatedDevice();
};

inline constexpr char kSimulatedDriveLetter = 'D';

// For "QL354" style names and plain numbers; 0 when it is neither.
int32_t ModelFromName(const std::string& name);

// Mass-storage models (604 and up) and raw-disk models (below 604, except
// the serial 119/124 and USB-pipe 154/164 models) get a device; any other
// model an empty result. With `stateDir` set, the device starts from the
// state a previous run left there.
SimulatedDevice MakeSimulatedDevice(int32_t model, platform::Clock& clock,
                                    const std::string& stateDir,
                                    platform::FileSystem* host = nullptr);

}  // namespace qlm::sim

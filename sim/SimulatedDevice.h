#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "sim/MassStorageDevice.h"
#include "sim/RawDiskDevice.h"
#include "sim/SerialDevice.h"
#include "sim/SimulatedDrives.h"
#include "sim/SimulatedState.h"
#include "sim/UsbPipeDevice.h"

namespace qlm::sim {

// A simulated device of one model: a drive device on drive D with the drive
// system and file system through which the links reach it (host paths go to
// `host`), a two-pipe device, or a serial device on a pseudo-terminal.
struct SimulatedDevice {
  int32_t model = 0;
  std::unique_ptr<SimulatedDrive> device;
  std::unique_ptr<SimulatedDrives> drives;  // both the DriveSystem and the FileSystem
  RawDiskDevice* rawDisk = nullptr;         // whichever of the two it is
  MassStorageDevice* massStorage = nullptr;
  std::unique_ptr<UsbPipeDevice> usb;
  std::unique_ptr<SerialDevice> serial;
  std::string stateDir;

  // The state the run started from ("QLnnn.json"); `fresh` when there was
  // none, and `stateError` says why a file that was there went unused.
  SimulatedState state;
  bool fresh = true;
  std::string stateError;
  // Set once the device holds the clubs of `state` (that takes a catalogue).
  bool prepared = false;
  // Models this device was before new firmware made it `model` (the model
  // asked for, when its state file led here): their state files lead to
  // this one, so a run asking for either number finds the device.
  std::vector<int32_t> formerModels;

  // The last run wrote to the device and never ended cleanly: the memory or
  // files hold what the device had taken when it was cut off, and its course
  // data is not made again from `state`.
  bool interrupted = false;

  // What the drive devices take is written to `stateDir` as it comes (a
  // raw-disk device's pages appended to "QLnnn.mem", a mass-storage device's
  // files in "QLnnn/"), with "QLnnn.writing" beside them until the run ends
  // cleanly, so that a run that is killed leaves the device as half-written
  // as a real one.
  struct Keeper;
  std::shared_ptr<Keeper> keeper;

  SimulatedDevice() = default;
  SimulatedDevice(SimulatedDevice&&) = default;
  SimulatedDevice& operator=(SimulatedDevice&&) = default;
  // A clean end: keeps the device's memory or files in `stateDir` for the
  // next run (unless abandoned).
  ~SimulatedDevice();
  // The run ends as if killed: nothing more is written.
  void Abandon();
  // Calls `watch` as each piece the host writes (a page of a stream, a piece
  // of a file, a packet) reaches the device; not for a serial device.
  void WatchWrites(std::function<void()> watch);
  // Writes the memory or files whole (each file written beside and moved
  // over the old one). False when something could not be written.
  bool SaveMemory();

  // Puts the firmware, voice version, memory size, identity and log of
  // `state` onto the device (the clubs are the caller's: they need a
  // catalogue).
  void Apply();
  // The database image the device holds (empty when none); for raw-disk
  // devices the part up to the end of its course index.
  core::Bytes StoredImage() const;
  // Makes `image` the device's stored database.
  void StoreImage(const core::Bytes& image);
  // What the device reports now, in `state` (the clubs stay as they are);
  // a raw-disk device that took another model's firmware is that model now.
  void Capture();
  // Writes `state` as the current model's state file, and in the file of
  // each former model the model it became. False when a file could not be
  // written.
  bool SaveState();
};

inline constexpr char kSimulatedDriveLetter = 'D';

// For "QL354" style names and plain numbers; 0 when it is neither.
int32_t ModelFromName(const std::string& name);

// Serial (119, 124), two-pipe (154, 164), mass-storage (604 and up) and
// raw-disk models (the others below 604) get a device; model 0 an empty
// result. With `stateDir` set, the device starts from the state a previous
// run left there; when that run changed the device's model, from the state
// of the model it became (so `model` of the result may differ from `model`).
SimulatedDevice MakeSimulatedDevice(int32_t model, platform::Clock& clock,
                                    const std::string& stateDir,
                                    platform::FileSystem* host = nullptr);

}  // namespace qlm::sim

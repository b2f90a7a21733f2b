/*
 * Builds a simulated mass-storage device on drive D that holds a config.sys and a qldb.bin cut
 * from the input. It then asks the link for the device information and identity, and writes an
 * identity back.
 */
#include <cstddef>
#include <cstdint>

#include "core/Context.h"
#include "links/K2USB.h"
#include "platform/sim/VirtualClock.h"
#include "sim/MassStorageDevice.h"
#include "sim/SimulatedDrives.h"

// "config.sys" and "qldb.bin" as a device may hold them: the first two bytes
// give the length of the configuration, the rest is the database.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The length is little-endian from the first two bytes, capped at what follows; e.g. bytes 0x05
  // 0x00 followed by 10 bytes give a 5-byte config and a 5-byte database.
  const size_t configLength = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
  const uint8_t* config = data + 2;
  const uint8_t* database = config + configLength;
  const size_t databaseLength = size - 2 - configLength;

  qlm::platform::VirtualClock clock;
  qlm::platform::NoMessagePump pump;
  qlm::core::Log log;
  qlm::sim::MassStorageOptions options;
  options.ownFiles = false;
  qlm::sim::MassStorageDevice device(clock, options);
  device.Memory().Put("config.sys", qlm::core::Bytes(config, config + configLength));
  device.Memory().Put("qldb.bin", qlm::core::Bytes(database, database + databaseLength));
  qlm::sim::SimulatedDrives drives;
  drives.Attach('D', device);
  qlm::links::DeviceDrives deviceDrives(drives);
  qlm::core::Context ctx{log, clock, pump, drives};
  qlm::links::K2USB link(ctx, deviceDrives);

  qlm::core::DeviceInfo info;
  const int code = link.K2UsbGetDevInfo('D', info);
  if (code < 0 || code > 7) __builtin_trap();
  // A success must place the database address at least two bytes before the database's end, the
  // same bound CheckDatabase tests before reading the count there.
  if (code == 0 && static_cast<uint64_t>(info.dbAddress) + 2 >= databaseLength) __builtin_trap();
  if (link.GetDevID().size() > 15) __builtin_trap();
  // The 20-character identity is longer than the 16 bytes SetDevID writes, so the cut is reached.
  link.SetDevID("nrvV0123456789ABCDEF");
  return 0;
}

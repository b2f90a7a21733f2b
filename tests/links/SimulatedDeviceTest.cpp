#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/Context.h"
#include "links/DeviceDrives.h"
#include "links/K2USB.h"
#include "links/Q2USB.h"
#include "platform/sim/VirtualClock.h"
#include "sim/SimulatedDevice.h"

namespace qlm::sim {
namespace {

TEST(SimulatedDeviceFactory, ModelsChooseTheirDevice) {
  const struct {
    const char* name;
    int32_t model;
    bool rawDisk, massStorage;
  } cases[] = {
      {"QL354", 354, true, false},  {"ql724", 724, false, true},  {"604", 604, false, true},
      {"QL154", 154, false, false}, {"QL119", 119, false, false}, {"QLx", 0, false, false},
      {"QL1234", 0, false, false},
  };
  platform::VirtualClock clock;
  for (const auto& c : cases) {
    EXPECT_EQ(ModelFromName(c.name), c.model) << c.name;
    SimulatedDevice d = MakeSimulatedDevice(ModelFromName(c.name), clock, "");
    EXPECT_EQ(d.rawDisk != nullptr, c.rawDisk) << c.name;
    EXPECT_EQ(d.massStorage != nullptr, c.massStorage) << c.name;
    EXPECT_EQ(d.drives != nullptr, c.rawDisk || c.massStorage) << c.name;
  }
}

// The links find the simulated device of the factory, and what they write
// is there again in the next run when a state folder is given.
TEST(SimulatedDeviceFactory, StateOutlivesTheRun) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("qlm-simstate-" + std::to_string(getpid())))
          .string();
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  core::Log log;
  const core::Bytes data(1024, 0x3C);
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    ASSERT_EQ(link.DownloadData(0, data.data(), link.CourseAreaBase(), 1024, 0), 0);
    ASSERT_FALSE(link.SetDevID("IDnrvVsaved000001"));
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(504, clock, dir);
    core::Context ctx{log, clock, pump, *d.drives};
    links::Q2USB link(ctx, *d.drives);
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(info), 0);
    EXPECT_EQ(link.GetDevID(), "nrvVsaved000001");
    core::Bytes back(1024);
    ASSERT_EQ(link.Read(0, back.data(), link.CourseAreaBase(), 1024, false), 0);
    EXPECT_EQ(back, data);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    ASSERT_EQ(link.SetDevID("nrvVmass00000000"), 0);
  }
  {
    SimulatedDevice d = MakeSimulatedDevice(654, clock, dir);
    links::DeviceDrives drives(*d.drives);
    core::Context ctx{log, clock, pump, *d.drives};
    links::K2USB link(ctx, drives);
    EXPECT_EQ(link.GetDevID(), "nrvVmass0000000");
    EXPECT_EQ(links::FindDeviceDrive(*d.drives), kSimulatedDriveLetter);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qlm::sim

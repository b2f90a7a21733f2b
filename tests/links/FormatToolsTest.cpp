// Which package the formatting programs of the Linux drive system come from,
// looked for in a folder of stand-ins in place of the system's folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/LinuxDriveSystem.h"

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;

TEST(FormatTools, TheMissingPackageIsNamed) {
  const fs::path tools =
      fs::temp_directory_path() / ("qlm-format-tools-" + std::to_string(getpid()));
  fs::create_directories(tools);
  const struct {
    std::vector<const char*> present;
    const char* missing;
  } cases[] = {
      {{"mkfs.fat", "fatlabel", "udisksctl"}, ""},
      {{"mkfs.fat", "fatlabel"}, "udisks2"},
      {{"fatlabel", "udisksctl"}, "dosfstools"},
      {{"mkfs.fat", "udisksctl"}, "dosfstools"},
      {{}, "dosfstools"},
  };
  for (const auto& c : cases) {
    fs::remove_all(tools);
    fs::create_directories(tools);
    std::string shown;
    for (const char* name : c.present) {
      std::ofstream(tools / name) << "#!/bin/sh\n";
      fs::permissions(tools / name, fs::perms::owner_all);
      shown += std::string(name) + " ";
    }
    // A file that cannot be run is no program.
    if (std::string(c.missing) == "udisks2") std::ofstream(tools / "udisksctl") << "text\n";
    LinuxDriveSystem drives;
    drives.SearchToolsIn(tools.string());
    EXPECT_EQ(drives.MissingFormatPackage(), c.missing) << shown;
  }
  fs::remove_all(tools);
}

}  // namespace
}  // namespace qlm::platform

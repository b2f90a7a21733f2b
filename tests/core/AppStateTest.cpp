/*
 * Tests that ChooseRegionAndServer reads region and server from the file part of a program name,
 * and that MakeRunId builds a fixed-width run id.
 */
#include <gtest/gtest.h>

#include "core/AppState.h"

namespace qlm::core {
namespace {

TEST(AppState, RegionAndServerFromProgramName) {
  struct Case {
    const char* name;
    int region, server;
  } cases[] = {
      {"QLME1_manager", 0, 1}, {"QLMK1_manager", 1, 1}, {"QLMJ0_manager", 2, 0},
      {"QLMC2_manager", 3, 2}, {"QLMj2x", 1, 2},        {"QLME1", 1, 1},
      {"QLME9x", 0, 1},        {"qlmanager", 1, 1},
      // argv[0] as a path: only the file name counts.
      {"/opt/qlm/QLMJ2_manager", 2, 2}, {"./QLME1_manager", 0, 1},
      {"/home/QLMC2_x/qlm", 1, 1},
  };
  for (const auto& c : cases) {
    AppState s;
    // Preset to 7 so that each case shows the call overwrites the region.
    s.regionCode = 7;
    ChooseRegionAndServer(c.name, s);
    EXPECT_EQ(s.regionCode, c.region) << c.name;
    EXPECT_EQ(s.serverChoice, c.server) << c.name;
  }
}

TEST(AppState, RunId) {
  // Each field after R is two digits wide. The year is cut to 26, and the last argument adds only
  // 56.
  EXPECT_EQ(MakeRunId(2026, 12, 5, 9, 7, 3, 123456), "R26120509070356");
}

}  // namespace
}  // namespace qlm::core

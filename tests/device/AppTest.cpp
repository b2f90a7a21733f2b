#include <gtest/gtest.h>

#include "device/DeviceRecord.h"
#include "device/ModelTable.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

TEST_F(DeviceTest, AppLoadsServerDataAndCatalogue) {
  App& app = MakeApp();
  EXPECT_TRUE(app.db.loaded());
  EXPECT_GT(app.db.clubCount(), 0);
  EXPECT_TRUE(app.linf.Loaded());
  ASSERT_NE(app.tables, nullptr);
  EXPECT_EQ(core::LookupLatestFirmware(app.server.registry, 354), 121);
}

}  // namespace
}  // namespace qlm::device

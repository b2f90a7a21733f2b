// The manager's program as it starts, before any window: what it refuses.

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/ProgramRun.h"

namespace qlm::e2e {
namespace {

// A model no simulated device can be made of (an unknown number, or QL624,
// which is only a firmware) would leave the manager waiting for a device
// that never comes: it is refused at once, with the name. (A manager that
// does not refuse it waits on its windows and is ended by `timeout`: 124.)
TEST(ManagerProgram, AModelThatCannotBeSimulatedIsRefused) {
  for (const char* model : {"QL999", "QL624", "QLxyz"}) {
    SCOPED_TRACE(model);
    const tools::testing::ProgramRun run = tools::testing::RunCommand(
        std::string("QT_QPA_PLATFORM=offscreen QLM_SIMULATE=") + model +
        " QLM_SERVER_PRIMARY=http://127.0.0.1:9 timeout 30 " + QLM_MANAGER_DIR +
        "/QLME1_manager");
    EXPECT_EQ(run.exit, 64);
    EXPECT_TRUE(run.Has(std::string("qlmanager: QLM_SIMULATE=") + model +
                        ": no model of that name can be simulated"))
        << run.All();
  }
}

}  // namespace
}  // namespace qlm::e2e

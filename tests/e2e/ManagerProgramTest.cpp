// The manager's program as it starts, before any window: what it refuses.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qlm::e2e {
namespace {

struct Started {
  int exit = -1;
  std::string errors;
};

// Started offscreen with the model; a manager that does not refuse it waits
// on its windows and is ended by `timeout` (exit 124).
Started Manager(const std::string& simulate) {
  const std::string command = "QT_QPA_PLATFORM=offscreen QLM_SIMULATE=" + simulate +
                              " QLM_SERVER_PRIMARY=http://127.0.0.1:9 timeout 30 " +
                              std::string(QLM_MANAGER_DIR) + "/QLME1_manager 2>&1 >/dev/null";
  Started run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char chunk[256];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) run.errors.append(chunk, n);
  const int status = ::pclose(out);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A model no simulated device can be made of (an unknown number, or QL624,
// which is only a firmware) would leave the manager waiting for a device
// that never comes: it is refused at once, with the name.
TEST(ManagerProgram, AModelThatCannotBeSimulatedIsRefused) {
  for (const char* model : {"QL999", "QL624", "QLxyz"}) {
    SCOPED_TRACE(model);
    const Started run = Manager(model);
    EXPECT_EQ(run.exit, 64);
    EXPECT_NE(run.errors.find(std::string("QLM_SIMULATE=") + model +
                              ": no model of that name can be simulated"),
              std::string::npos)
        << run.errors;
  }
}

}  // namespace
}  // namespace qlm::e2e

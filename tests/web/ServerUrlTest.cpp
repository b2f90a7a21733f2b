/*
 * Checks that MakeServerUrl builds each kind of file's URL from the three host bases and a server
 * choice, and that ServerBases::FromEnvironment lets environment variables replace single hosts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "web/ServerUrl.h"

namespace qlm::web {
namespace {

ServerBases Hosts() {
  ServerBases b;
  b.primaryHost = "http://primary";
  b.secondaryHost = "http://secondary";
  b.testHost = "http://test";
  return b;
}

// The cases show the mapping: choice 0 picks the test host under /QLMTest, 2 picks the secondary
// host, and 1 and 7 both pick the primary host. Kinds 0 and 8 give an empty URL. Firmware numbers
// are zero-padded to three digits, and models 604 and 704 gain a _k2ff suffix.
TEST(MakeServerUrl, KindsAndServerChoices) {
  struct Case {
    uint8_t choice;
    int kind;
    long a, b;
    const char* url;
  } cases[] = {
      {0, kCourseDatabase, 0, 0, "http://test/QLMTest/QLDB20.bin"},
      {2, kCourseDatabase, 0, 0, "http://secondary/QLMData/QLDB20.bin"},
      {7, kCourseDatabase, 0, 0, "http://primary/QLMData/QLDB20.bin"},
      {1, kPopupPage, 2, 0, "http://primary/QLMData/popup2_K2M.html"},
      {1, kServerInformation, 3, 0, "http://primary/QLMData/QLMINF_1_3.bin"},
      {1, kFirmware, 354, 21, "http://primary/QLMData/FW354_021.bin"},
      {1, kFirmware, 603, 5, "http://primary/QLMData/FW603_005.bin"},
      {1, kFirmware, 604, 105, "http://primary/QLMData/FW604_105_k2ff.bin"},
      {1, kFirmware, 704, 105, "http://primary/QLMData/FW704_105_k2ff.bin"},
      {1, kVoiceData, 404, 6, "http://primary/QLMData/VD404_006.bin"},
      {1, kLanguageInformation, 0, 0, "http://primary/QLMData/LINF.bin"},
      {1, kGreenImageIndex, 0, 0, "http://primary/QLMData/GIDB_M.bin"},
      {1, 0, 0, 0, ""},
      {1, 8, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The streamed choice and kind name the failing case, because one loop runs every case.
    EXPECT_EQ(MakeServerUrl(Hosts(), c.choice, c.kind, c.a, c.b), c.url)
        << "choice " << int(c.choice) << " kind " << c.kind;
  }
  EXPECT_EQ(Hosts().ScriptBase(), "http://primary/QLM");
}

TEST(ServerBases, EnvironmentMovesEachHost) {
  // The trailing slash here must not produce a double slash, as the DataBase(1) expectation shows.
  setenv("QLM_SERVER_PRIMARY", "http://127.0.0.1:1234/", 1);
  setenv("QLM_SERVER_SECONDARY", "http://127.0.0.2:5", 1);
  // With its variable absent, the test host keeps the built-in kTestHost.
  unsetenv("QLM_SERVER_TEST");
  const ServerBases b = ServerBases::FromEnvironment();
  // The variables are removed straight after reading, so the final check and later tests see the
  // defaults again.
  unsetenv("QLM_SERVER_PRIMARY");
  unsetenv("QLM_SERVER_SECONDARY");
  EXPECT_EQ(b.DataBase(1), "http://127.0.0.1:1234/QLMData");
  EXPECT_EQ(b.DataBase(2), "http://127.0.0.2:5/QLMData");
  EXPECT_EQ(b.DataBase(0), std::string(ServerBases::kTestHost) + "/QLMTest");
  // The script base follows the primary host, even when that host was moved.
  EXPECT_EQ(b.ScriptBase(), "http://127.0.0.1:1234/QLM");
  EXPECT_EQ(ServerBases::FromEnvironment().primaryHost, ServerBases::kPrimaryHost);
}

}  // namespace
}  // namespace qlm::web

#pragma once

#include <cstdint>
#include <string>

namespace qlm::web {

// The maker's hosts. The primary and the test data share one host; the
// secondary data lies on another. Each can be moved with an environment
// variable (QLM_SERVER_PRIMARY, QLM_SERVER_SECONDARY, QLM_SERVER_TEST), which
// is how the tests and the demo point the manager at a local server.
struct ServerBases {
  static constexpr const char* kPrimaryHost = "http://www.quorvel.com";
  static constexpr const char* kSecondaryHost = "http://www2.quorvel.com";
  static constexpr const char* kTestHost = "http://www.quorvel.com";

  std::string primaryHost = kPrimaryHost;
  std::string secondaryHost = kSecondaryHost;
  std::string testHost = kTestHost;

  // The built-in hosts with the environment's overrides applied.
  static ServerBases FromEnvironment();

  // Host and data folder for a server choice: 0 test, 2 secondary, any other
  // value primary. No trailing slash.
  std::string DataBase(uint8_t serverChoice) const;
  // Where the scripts live; the server choice does not apply to them.
  std::string ScriptBase() const { return primaryHost + "/QLM"; }
};

enum ServerFileKind : int {
  kPopupPage = 1,
  kServerInformation = 2,
  kCourseDatabase = 3,
  kFirmware = 4,
  kVoiceData = 5,
  kLanguageInformation = 6,
  kGreenImageIndex = 7,
};

// The URL of a server file of `kind`; `a` and `b` as each kind takes them
// (region code; model and version; voice group and language). Any other kind
// gives an empty text.
std::string MakeServerUrl(const ServerBases& bases, uint8_t serverChoice, int kind, long a = 0,
                          long b = 0);

}  // namespace qlm::web

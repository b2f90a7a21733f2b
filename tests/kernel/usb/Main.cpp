#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// libusb reaches the emulated device only through umockdev's preload
// library, which must be in the process from its start: the program starts
// itself again with it, once. Under AddressSanitizer the preload library
// comes before the sanitizer's runtime, which the sanitizer accepts when told
// not to check the order.
int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string current = preload != nullptr ? preload : "";
  if (current.find("libumockdev-preload") == std::string::npos &&
      std::getenv("QLM_UMOCKDEV_STARTED") == nullptr) {
    setenv("QLM_UMOCKDEV_STARTED", "1", 1);
    setenv("LD_PRELOAD",
           ("libumockdev-preload.so.0" + (current.empty() ? "" : ":" + current)).c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    execv("/proc/self/exe", argv);
    // Without the library the tests say why they are skipped.
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

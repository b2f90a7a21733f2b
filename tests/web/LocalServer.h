/*
 * Gives web tests a fixture that starts a reference server over a fresh temporary folder and
 * points the primary, secondary and test hosts of a WebAccess client at that server's URL. SetUp
 * makes the folder, starts the server with posts recorded to posts.jsonl, and fails the test if
 * the server does not start. TearDown stops the server and then deletes the folder. Serve puts
 * files in the served data folder, and Url names them under /QLMData/.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Context.h"
#include "core/Log.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "tools/server/ReferenceServer.h"
#include "web/WebAccess.h"

namespace qlm::web::testing {

// Counts the message dispatches a download makes.
class CountingPump final : public platform::MessagePump {
 public:
  // Only counts and dispatches nothing, so a test can assert how many dispatches a download made.
  void DispatchPending() override { ++dispatches; }
  // Waiting is just sleeping on the clock passed in, so no real message ever arrives.
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override { clock.Sleep(ms); }
  int dispatches = 0;
};

// A reference server on 127.0.0.1 serving a fresh folder, and a client whose
// three hosts all point at it.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so separate processes and separate
    // tests never share files. remove_all clears anything left by an earlier run.
    folder_ = std::filesystem::temp_directory_path() /
              ("qlm-web-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "data");
    tools::ServerOptions options;
    options.dataFolder = (folder_ / "data").string();
    options.recordFile = RecordFile();
    server_ = std::make_unique<tools::ReferenceServer>(options);
    ASSERT_TRUE(server_->Start());
    web_.bases.primaryHost = server_->Url();
    web_.bases.secondaryHost = server_->Url();
    web_.bases.testHost = server_->Url();
  }
  void TearDown() override {
    // The server is reset before the folder is removed, so it has stopped serving and recording
    // into the folder before the folder goes.
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  void Serve(const std::string& name, const std::string& bytes) {
    // Binary mode stores the bytes unchanged. An existing file with that name is overwritten.
    std::ofstream(folder_ / "data" / name, std::ios::binary) << bytes;
  }
  std::string Url(const std::string& name) const { return server_->Url() + "/QLMData/" + name; }
  std::string RecordFile() const { return (folder_ / "posts.jsonl").string(); }
  std::string Scratch(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
  std::unique_ptr<tools::ReferenceServer> server_;
  core::CapturingSink sink_;
  core::Log log_{&sink_};
  platform::VirtualClock clock_;
  CountingPump pump_;
  platform::PosixFileSystem fs_;
  // Members are built in declaration order, so log_, clock_, pump_ and fs_ exist before ctx_
  // refers to them, and ctx_ and http_ exist before web_.
  core::Context ctx_{log_, clock_, pump_, fs_};
  platform::CurlHttpTransport http_;
  WebAccess web_{ctx_, http_, {}};
};

// Bytes 0..n-1 of a recognisable pattern.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // For example, bytes 0, 1 and 2 are 3, 10 and 17. Larger values wrap modulo 256 through the char
  // cast.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

}  // namespace qlm::web::testing

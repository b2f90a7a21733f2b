#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tools/server/ReferenceServer.h"

namespace qlm::tools::testing {

// A folder of the test's own with a copy of the sample server folder in
// "data", served by a reference server on 127.0.0.1 that records its posts
// in "posts.jsonl"; both go away with the test.
class ServedFolderTest : public ::testing::Test {
 protected:
  explicit ServedFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    folder_ = fs::temp_directory_path() /
              (prefix_ + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy(QLM_SAMPLE_SERVER_DIR, folder_ / "data", fs::copy_options::recursive);
    ServerOptions options;
    options.dataFolder = (folder_ / "data").string();
    options.recordFile = (folder_ / "posts.jsonl").string();
    server_ = std::make_unique<ReferenceServer>(options);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<ReferenceServer> server_;

 private:
  std::string prefix_;
};

}  // namespace qlm::tools::testing

// qlm-server as a program: it prints where it listens, serves, records, and
// stops cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/linux/CurlHttpTransport.h"
#include "tests/tools/ProgramRun.h"
#include "tools/server/ReferenceServer.h"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;

// The program sits beside the test programs in the build tree.
fs::path ServerProgram() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "tools" /
         "qlm-server";
}

TEST(ServerProgram, ServesRecordsAndStops) {
  const fs::path folder = fs::temp_directory_path() / ("qlm-program-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "data");
  std::ofstream(folder / "data" / "LINF.bin") << "ALHE-sample-bytes";
  const std::string record = (folder / "posts.jsonl").string();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string program = ServerProgram().string();
  const std::string data = (folder / "data").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "--data", data.c_str(), "--record", record.c_str(),
          "--short", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char url[128] = {};
  ASSERT_NE(fgets(url, sizeof url, lines), nullptr) << program;
  std::string base(url);
  while (!base.empty() && base.back() == '\n') base.pop_back();
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;

  platform::CurlHttpTransport http;
  std::unique_ptr<platform::HttpResponse> response;
  ASSERT_EQ(http.OpenGet(base + "/QLMData/LINF.bin", response), platform::kHttpOpened);
  std::string length;
  ASSERT_TRUE(response->ContentLengthText(length));
  EXPECT_EQ(length, "17");  // announced whole, delivered short (--short 5)
  char body[32];
  size_t got = 0, r = 0;
  while ((r = response->Read(body + got, sizeof body - got)) > 0) got += r;
  EXPECT_EQ(got, 5u);
  response.reset();
  EXPECT_EQ(http.Post(base + "/QLM/VLUpload.php", "", "APPID=QLMW&A=1", 5000, 1024).status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(lines);
  const auto records = ReferenceServer::ReadRecords(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].form, "APPID=QLMW&A=1");
  fs::remove_all(folder);
}

// A value the server cannot use is a usage error that names it, never a
// server on another port than asked for or files cut to nothing.
TEST(ServerProgram, BadOptionValuesAreUsageErrors) {
  const std::string data = fs::temp_directory_path().string();
  const struct {
    const char* option;
    const char* value;
  } cases[] = {
      {"--port", "abc"}, {"--port", "70000"}, {"--port", "80x"},          {"--short", "x"},
      {"--short", "-1"}, {"--delay", "-5"},   {"--delay", "1e3"},         {"--rate", "10x"},
      {"--rate", "0"},   {"--port", ""},      {"--delay", "99999999999"},
  };
  for (const auto& c : cases) {
    // `timeout` only ends a server that started when it should have refused.
    const auto run = testing::RunCommand("timeout 10 " + ServerProgram().string() + " --data " +
                                         data + " " + c.option + " '" + c.value + "'");
    EXPECT_EQ(run.exit, 2) << c.option << " " << c.value << "\n" << run.All();
    EXPECT_NE(run.Starting(std::string("qlm-server: ") + c.option + " takes a number"), "")
        << c.option << " " << c.value << "\n"
        << run.All();
  }
  const auto unknown =
      testing::RunCommand(ServerProgram().string() + " --data " + data + " --prot 1");
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_TRUE(unknown.Has("qlm-server: unknown option --prot")) << unknown.All();
  // Without a folder to serve, or with one that is not there (a mistyped
  // path), every answer would be 404 behind an address that looks fine.
  for (const std::string& args :
       std::vector<std::string>{"", " --port 0", " --data " + data + "/qlm-none"}) {
    const auto run = testing::RunCommand("timeout 10 " + ServerProgram().string() + args);
    EXPECT_EQ(run.exit, 2) << args << "\n" << run.All();
    EXPECT_NE(run.Starting("qlm-server: --data"), "") << args << "\n" << run.All();
  }
}

// A post the server could not keep is not answered 200: the manager takes
// 200 for a device log as stored and has the device drop it.
TEST(ServerProgram, PostsItCannotRecordAreNotAnsweredOk) {
  const fs::path folder = fs::temp_directory_path() / ("qlm-record-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> unwritable = {(folder / "missing" / "posts.jsonl").string()};
  if (fs::exists("/dev/full")) unwritable.push_back("/dev/full");
  platform::CurlHttpTransport http;
  for (const std::string& record : unwritable) {
    SCOPED_TRACE(record);
    ServerOptions options;
    options.dataFolder = folder.string();
    options.recordFile = record;
    ReferenceServer server(options);
    ASSERT_TRUE(server.Start());
    for (const char* script : {"DLUpload.php", "VLUpload.php", "NewDevID.php"}) {
      EXPECT_EQ(http.Post(server.Url() + "/QLM/" + script, "", "A=1", 5000, 1024).status, 500)
          << script;
    }
  }
  // Kept, the same post is answered 200 and is in the record whole.
  ServerOptions options;
  options.dataFolder = folder.string();
  options.recordFile = (folder / "posts.jsonl").string();
  ReferenceServer server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(http.Post(server.Url() + "/QLM/DLUpload.php", "", "A=1", 5000, 1024).status, 200);
  const auto records = ReferenceServer::ReadRecords(options.recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].form, "A=1");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qlm::tools

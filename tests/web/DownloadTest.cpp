/*
 * Tests the download layer against a local reference server: probing a file's class and length,
 * reading its head, downloading to memory or to a file with progress, fetching firmware by model
 * from a registry, and loading the course database. Each test serves files with `Serve`, then
 * calls a download function through `web_` and checks both its result and the exact lines it wrote
 * to `sink_`. The server can be told to misbehave (short body, missing or inflated length) to
 * drive the failure paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ProgressBar.h"
#include "tests/web/LocalServer.h"
#include "web/Downloads.h"

namespace qlm::web {
namespace {

using testing::LocalServerTest;
using testing::Pattern;

// Pads `first16` with dots to `total` bytes, or cuts it when `total` is shorter; with total 15,
// "NRQL20" becomes 15 bytes, one short of the 16 a probe needs.
std::string Head(const std::string& first16, size_t total = 64) {
  std::string s = first16;
  s.resize(total, '.');
  return s;
}

class DownloadTest : public LocalServerTest {};

TEST_F(DownloadTest, ProbeTellsEachKindOfFile) {
  struct Case {
    const char* name;
    std::string bytes;
    int fileClass;
  } cases[] = {
      {"popup0_K2M.html", Head("<!--POP-->"), kClassPopupPage},
      {"QLMINF_1_0.bin", Head(std::string("\x10\0\0\0QL", 6)), kClassServerInformation},
      {"QLDB20.bin", Head("NRQL20"), kClassCourseDatabase},
      {"LINF.bin", Head("ALHE"), kClassLanguageInformation},
      {"other.bin", Head("something else"), kClassUnknown},
      {"short.bin", Head("NRQL20", 15), kClassUnknown},  // 15 bytes: too short to tell
  };
  // Each case reuses the same server, so `Serve` replaces or adds the file before each probe.
  for (const auto& c : cases) {
    Serve(c.name, c.bytes);
    const ProbeResult r = ProbeServerFile(web_, Url(c.name));
    EXPECT_EQ(r.fileClass, c.fileClass) << c.name;
    EXPECT_EQ(r.length, static_cast<int64_t>(c.bytes.size())) << c.name;
  }
}

TEST_F(DownloadTest, QueryReadsTheHeadIntoAZeroedBuffer) {
  Serve("f.bin", "abcdef");
  uint8_t head[16];
  // The 0xEE fill shows that the query zeroed the ten bytes past the six it read rather than
  // leaving them as they were.
  std::fill(std::begin(head), std::end(head), 0xEE);
  EXPECT_EQ(QueryServerFile(web_, Url("f.bin"), sizeof head, head), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 6), "abcdef");
  EXPECT_TRUE(std::all_of(head + 6, head + 16, [](uint8_t b) { return b == 0; }));
}

TEST_F(DownloadTest, FailuresToOpenAreLoggedAndGiveMinusOne) {
  // A missing file answers 404 with a length: the status decides.
  EXPECT_EQ(QueryServerFile(web_, Url("missing.bin")), -1);
  // Only the HTTP status turns the query into -1 here, since the server still sends a length with
  // its 404.
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"*** ERR_HTTP_QUERY\r\n"});

  sink_.Clear();
  Serve("f.bin", Pattern(100));
  tools::Misbehaviour noLength;
  noLength.omitContentLength = true;
  server_->SetMisbehaviour(noLength);
  // Without a Content-Length the probe cannot give a length and fails with the same line as a 404.
  EXPECT_EQ(ProbeServerFile(web_, Url("f.bin")).length, -1);
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"*** ERR_HTTP_QUERY\r\n"});

  sink_.Clear();
  const std::string nowhere = "http://127.0.0.1:1/QLMData/f.bin";
  EXPECT_EQ(QueryServerFile(web_, nowhere), -1);
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"*** ERR_OPEN_URL [" + nowhere + "]\r\n"});
}

TEST_F(DownloadTest, DownloadToMemoryInPiecesWithProgress) {
  const std::string file = Pattern(500000);
  Serve("big.bin", file);
  std::vector<uint8_t> buffer(file.size());
  core::RecordingProgressBar bar;
  // 500,000 bytes arrive in pieces; after the first 262,144 the bar reads 262144 * 100 / 500000 =
  // 52.
  EXPECT_EQ(DownloadToMemory(web_, Url("big.bin"), buffer.data(), buffer.size(), &bar), 500000);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), file);
  EXPECT_EQ(bar.Low(), 0);
  EXPECT_EQ(bar.High(), 99);
  const auto history = bar.History();
  // 0 at the start, 52 after the first 262,144 bytes, 99 (never 100) at the
  // end, and back to 0.
  EXPECT_EQ(history, (std::vector<int>{0, 52, 99, 0}));
  // The pump runs at least twice during the transfer, once per piece or more.
  EXPECT_GE(pump_.dispatches, 2);
  EXPECT_GE(clock_.Elapsed(), 500u);  // the closing pause pumps messages
}

TEST_F(DownloadTest, CapacityCutsALongerFile) {
  Serve("big.bin", Pattern(1000));
  std::vector<uint8_t> buffer(300);
  // A buffer of 300 takes the first 300 of 1000 bytes; the cut is not a failure and logs nothing.
  EXPECT_EQ(DownloadToMemory(web_, Url("big.bin"), buffer.data(), buffer.size(), nullptr), 300);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), Pattern(1000).substr(0, 300));
  EXPECT_TRUE(sink_.Lines().empty());
}

TEST_F(DownloadTest, ShortBodyIsAFailureWithBothCounts) {
  Serve("big.bin", Pattern(500000));
  tools::Misbehaviour m;
  m.shortBody = 300000;
  server_->SetMisbehaviour(m);
  std::vector<uint8_t> buffer(500000);
  core::RecordingProgressBar bar;
  // 300,000 of the announced 500,000 bytes arrive, so the download gives -1, logs both counts, and
  // returns the bar to 0 without reaching 100.
  EXPECT_EQ(DownloadToMemory(web_, Url("big.bin"), buffer.data(), buffer.size(), &bar), -1);
  EXPECT_TRUE(sink_.Contains("*** ERR_DOWNLOAD_INCOMPLETE [300000 / 500000]\r\n"));
  EXPECT_EQ(bar.Position(), 0);
  const auto h = bar.History();
  EXPECT_TRUE(std::none_of(h.begin(), h.end(), [](int p) { return p >= 100; }));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(DownloadTest, DownloadToFile) {
  const std::string file = Pattern(400000);
  Serve("f.bin", file);
  const std::string target = Scratch("out.bin");
  // The old content is there so the checks below show what the download leaves in a target that
  // already exists.
  std::ofstream(target) << "old content that is longer than nothing";
  core::RecordingProgressBar bar;
  EXPECT_EQ(DownloadToFile(web_, Url("f.bin"), target, &bar), 400000);
  EXPECT_EQ(ReadFile(target), file);
  EXPECT_EQ(bar.Position(), 0);

  // A broken transfer leaves what arrived.
  tools::Misbehaviour m;
  m.shortBody = 100000;
  server_->SetMisbehaviour(m);
  EXPECT_EQ(DownloadToFile(web_, Url("f.bin"), target, nullptr), -1);
  // Only the 100,000 bytes that arrived remain, so the earlier 400,000-byte content was truncated
  // before the write.
  EXPECT_EQ(ReadFile(target), file.substr(0, 100000));
  EXPECT_TRUE(sink_.Contains("*** ERR_DOWNLOAD_INCOMPLETE [100000 / 400000]\r\n"));

  // A target that cannot be opened fails without a line of its own.
  server_->SetMisbehaviour({});
  sink_.Clear();
  EXPECT_EQ(DownloadToFile(web_, Url("f.bin"), Scratch("no/such/folder/x.bin"), nullptr), -1);
  EXPECT_TRUE(sink_.Lines().empty());
}

// A server that announces more than any file of ours holds would have the
// transfer fill the disk: nothing is written, and the target stays as it was.
TEST_F(DownloadTest, DownloadToFileRefusesALengthOutOfReason) {
  Serve("f.bin", Pattern(300000));
  tools::Misbehaviour m;
  // 2 to the 40th is 1,099,511,627,776 bytes, the figure the ERR_MEMORY line reports; the target
  // file must not even be created.
  m.announcedLength = int64_t{1} << 40;
  server_->SetMisbehaviour(m);
  const std::string target = Scratch("huge.bin");
  EXPECT_EQ(DownloadToFile(web_, Url("f.bin"), target, nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(sink_.Contains("*** ERR_MEMORY [1099511627776 bytes]\r\n"));
}

// Fills the registry's entries from index 0 in the order given, leaving the rest as
// default-constructed.
core::ModelRegistry Registry(std::initializer_list<core::ModelRegistry::Entry> entries) {
  core::ModelRegistry r;
  int i = 0;
  for (const auto& e : entries) r.entries[i++] = e;
  return r;
}

TEST_F(DownloadTest, FetchFirmware) {
  // Each entry pairs a model with a version; model 354 with version 21 is fetched as
  // FW354_021.bin, and a version of -1 makes the model invalid.
  const auto registry = Registry({{174, 110}, {354, 21}, {704, 105}, {424, -1}});
  Serve("FW354_021.bin", Pattern(20000));
  Serve("FW704_105_k2ff.bin", Pattern(19999));

  auto fw = FetchFirmware(web_, registry, 1, 354);
  ASSERT_TRUE(fw.has_value());
  EXPECT_EQ(std::string(fw->begin(), fw->end()), Pattern(20000));

  // The URL for model 704 carries a suffix; its served file is 19,999 bytes, and the fetch fails
  // with ERR_ACCESS naming that URL.
  EXPECT_FALSE(FetchFirmware(web_, registry, 1, 704));
  EXPECT_TRUE(sink_.Contains("*** ERR_ACCESS [" + Url("FW704_105_k2ff.bin") + "]\r\n"));
  EXPECT_FALSE(FetchFirmware(web_, registry, 1, 174));  // not on the server
  EXPECT_TRUE(sink_.Contains("*** ERR_ACCESS [" + Url("FW174_110.bin") + "]\r\n"));
  EXPECT_FALSE(FetchFirmware(web_, registry, 1, 999));
  EXPECT_TRUE(sink_.Contains("*** ERR_INVALID_MODEL [999]\r\n"));
  EXPECT_FALSE(FetchFirmware(web_, registry, 1, 424));
  EXPECT_TRUE(sink_.Contains("*** ERR_INVALID_MODEL [424]\r\n"));

  // A file that stops short is not handed on.
  tools::Misbehaviour m;
  m.shortBody = 10000;
  server_->SetMisbehaviour(m);
  EXPECT_FALSE(FetchFirmware(web_, registry, 1, 354));
}

TEST_F(DownloadTest, CourseDatabaseDownload) {
  const std::string db = "NRQL20" + Pattern(70000);
  Serve("QLDB20.bin", db);
  Serve("LINF.bin", Head("ALHE"));
  core::RecordingProgressBar bar;
  auto image = DownloadCourseDatabase(web_, Url("QLDB20.bin"), &bar);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(std::string(image->begin(), image->end()), db);
  EXPECT_FALSE(bar.History().empty());

  // LINF.bin starts with "ALHE", not "NRQL20", so it is refused as a course database with an
  // ERR_OPEN_URL line prefixed by the loader's name.
  EXPECT_FALSE(DownloadCourseDatabase(web_, Url("LINF.bin"), nullptr));
  EXPECT_TRUE(sink_.Contains("*** LoadBDB(): ERR_OPEN_URL [" + Url("LINF.bin") + "]\r\n"));

  tools::Misbehaviour m;
  m.shortBody = 5000;
  server_->SetMisbehaviour(m);
  EXPECT_FALSE(DownloadCourseDatabase(web_, Url("QLDB20.bin"), nullptr));
  // A body cut to 5000 bytes fails with ERR_READ_URL instead.
  EXPECT_TRUE(sink_.Contains("*** LoadBDB(): ERR_READ_URL [" + Url("QLDB20.bin") + "]\r\n"));
}

TEST(AllocateDownload, RefusesLengthsOutOfReason) {
  // Negative lengths and any length above kMaxDownloadBytes give no buffer; an accepted length
  // gives that many zero bytes.
  EXPECT_FALSE(AllocateDownload(-1));
  EXPECT_FALSE(AllocateDownload(kMaxDownloadBytes + 1));
  auto b = AllocateDownload(10);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, core::Bytes(10, 0));
}

}  // namespace
}  // namespace qlm::web

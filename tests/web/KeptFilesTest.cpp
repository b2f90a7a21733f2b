#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "tests/web/LocalServer.h"
#include "web/Downloads.h"
#include "web/KeptServerFiles.h"

namespace qlm::web {
namespace {

namespace fs = std::filesystem;
using testing::LocalServerTest;
using testing::Pattern;

std::string Text(const core::Bytes& b) {
  return std::string(b.begin(), b.end());
}

core::ByteSpan Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(Span("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(Span("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(KeptNames, OnlyPlainFileNamesAreKept) {
  EXPECT_EQ(KeptNameOf("http://h/QLMData/QLDB20.bin"), "QLDB20.bin");
  EXPECT_EQ(KeptNameOf("http://h/QLMData/FW704_105_k2ff.bin"), "FW704_105_k2ff.bin");
  for (const char* url : {"http://h/QLMData/", "http://h/QLMData/.hidden", "http://h/a/b c.bin",
                          "http://h/a/x.bin.kept", "http://h/a/x.bin.part", "http://h/a/x?y=1"}) {
    EXPECT_EQ(KeptNameOf(url), "") << url;
  }
}

TEST(CacheFolder, FollowsXdgCacheHome) {
  EXPECT_EQ(UserCacheFolder("/x/cache", "/home/u"), "/x/cache/qlmanager");
  EXPECT_EQ(UserCacheFolder("relative", "/home/u"), "/home/u/.cache/qlmanager");
  EXPECT_EQ(UserCacheFolder(nullptr, "/home/u"), "/home/u/.cache/qlmanager");
  EXPECT_EQ(UserCacheFolder(nullptr, nullptr), "");
}

// The reference server and a client that keeps what it fetched in a folder
// of the test.
class KeptFilesTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    kept_ = std::make_unique<KeptServerFiles>(ctx_, Scratch("kept"), kDefaultKeptBytes,
                                              [this] { return now_; });
    web_.kept = kept_.get();
  }

  // Fetches `name` as the loaders do and keeps it when it arrived.
  FetchResult Fetch(const std::string& name, ServerFile& file, int fileClass = -1) {
    const FetchResult r = FetchServerFile(web_, Url(name), {fileClass, 0}, nullptr, file);
    if (r == kFetchOk) KeepServerFile(web_, file, file.bytes);
    return r;
  }
  uint64_t Sent(const std::string& name) const {
    for (const auto& [file, bytes] : server_->SentBytes()) {
      if (file == name) return bytes;
    }
    return 0;
  }
  fs::path KeptPath(const std::string& name) const { return folder_ / "kept" / name; }

  int64_t now_ = 1700000000;
  std::unique_ptr<KeptServerFiles> kept_;
};

TEST_F(KeptFilesTest, AnUnchangedFileIsServedFromItsCopyOn304) {
  const std::string body = "NRQL" + Pattern(300000);
  Serve("QLDB20.bin", body);
  ServerFile first, second;
  ASSERT_EQ(Fetch("QLDB20.bin", first, kClassCourseDatabase), kFetchOk);
  EXPECT_FALSE(first.fromKept);
  EXPECT_FALSE(first.etag.empty());
  const std::optional<KeptFileInfo> info = kept_->Find(Url("QLDB20.bin"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->length, body.size());
  EXPECT_EQ(info->etag, first.etag);
  EXPECT_EQ(info->sha256, Sha256Hex(Span(body)));
  EXPECT_EQ(ReadFile(KeptPath("QLDB20.bin")), body);

  ASSERT_EQ(Fetch("QLDB20.bin", second, kClassCourseDatabase), kFetchOk);
  EXPECT_TRUE(second.fromKept);
  EXPECT_EQ(Text(second.bytes), body);
  // The server was asked, and sent the body only the first time.
  EXPECT_EQ(Sent("QLDB20.bin"), body.size());
}

// A 304 serves a copy that must still be what was asked for: the same check
// of its first bytes as a download.
TEST_F(KeptFilesTest, AKeptCopyPassesTheSameChecksAsADownload) {
  Serve("LINF.bin", "ALHE" + Pattern(100));
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_EQ(FetchServerFile(web_, Url("LINF.bin"), {kClassCourseDatabase, 0}, nullptr, file),
            kFetchWrongFile);
}

TEST_F(KeptFilesTest, AChangedFileReplacesItsCopy) {
  Serve("LINF.bin", "ALHE" + Pattern(1000));
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  const std::string changed = "ALHE" + Pattern(1200).substr(7);
  Serve("LINF.bin", changed);
  now_ += 3600;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_FALSE(file.fromKept);
  EXPECT_EQ(Text(file.bytes), changed);
  const std::optional<KeptFileInfo> info = kept_->Find(Url("LINF.bin"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->length, changed.size());
  EXPECT_EQ(info->keptAt, now_);
  EXPECT_EQ(ReadFile(KeptPath("LINF.bin")), changed);
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_TRUE(file.fromKept);
  EXPECT_EQ(Text(file.bytes), changed);
}

TEST_F(KeptFilesTest, ACorruptedCopyIsDiscardedAndDownloadedAgain) {
  const std::string body = "ALHE" + Pattern(5000);
  Serve("LINF.bin", body);
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  {
    std::fstream copy(KeptPath("LINF.bin"), std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(2500);
    copy.put(static_cast<char>(body[2500] ^ 0x01));
  }
  sink_.Clear();
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_FALSE(file.fromKept);
  EXPECT_EQ(Text(file.bytes), body);
  EXPECT_EQ(Sent("LINF.bin"), 2 * body.size());
  ASSERT_EQ(sink_.Lines().size(), 1u);
  EXPECT_NE(sink_.Lines()[0].find("KEPT FILE DAMAGED"), std::string::npos);
  // Kept again, sound.
  EXPECT_EQ(ReadFile(KeptPath("LINF.bin")), body);
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_TRUE(file.fromKept);
}

// Bytes whose description is missing (a write cut short) or shorter than
// described are never served.
TEST_F(KeptFilesTest, ACopyWithoutItsWholeDescriptionIsNeverUsed) {
  Serve("LINF.bin", "ALHE" + Pattern(100));
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  fs::resize_file(KeptPath("LINF.bin"), 50);
  EXPECT_FALSE(kept_->Read(Url("LINF.bin")));
  EXPECT_FALSE(fs::exists(KeptPath("LINF.bin")));
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  fs::remove(KeptPath("LINF.bin.kept"));
  EXPECT_FALSE(kept_->Find(Url("LINF.bin")));
}

// The real transport, with something done just before a conditional GET
// goes out.
class RacingTransport final : public platform::HttpTransport {
 public:
  explicit RacingTransport(platform::HttpTransport& inner) : inner_(inner) {}
  platform::HttpOpenResult OpenGet(const std::string& url,
                                   const platform::HttpConditions& conditions,
                                   std::unique_ptr<platform::HttpResponse>& out) override {
    if (beforeConditionalGet &&
        !(conditions.ifNoneMatch.empty() && conditions.ifModifiedSince.empty())) {
      std::exchange(beforeConditionalGet, nullptr)();
    }
    return inner_.OpenGet(url, conditions, out);
  }
  platform::HttpPostAnswer Post(const std::string& url, const std::string& headers,
                                const std::string& body, uint32_t timeoutMs,
                                size_t maxBody) override {
    return inner_.Post(url, headers, body, timeoutMs, maxBody);
  }
  std::function<void()> beforeConditionalGet;

 private:
  platform::HttpTransport& inner_;
};

// Another program sharing the folder keeps an older copy (fetched before the
// server changed the file) while a conditional GET is on its way: the 304
// vouches for the copy the request described, not for the one now kept.
TEST_F(KeptFilesTest, A304ServesOnlyTheCopyItVouchedFor) {
  const std::string older = "ALHE" + Pattern(900);
  const std::string current = "ALHE" + Pattern(1000);
  Serve("LINF.bin", current);
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  KeptServerFiles otherProgram(ctx_, Scratch("kept"), kDefaultKeptBytes);
  RacingTransport racing(http_);
  racing.beforeConditionalGet = [&] {
    ASSERT_TRUE(otherProgram.Keep(Url("LINF.bin"), Span(older), "\"older\"", ""));
  };
  WebAccess web{ctx_, racing, web_.bases, kept_.get()};
  ASSERT_EQ(FetchServerFile(web, Url("LINF.bin"), {kClassLanguageInformation, 0}, nullptr, file),
            kFetchOk);
  EXPECT_FALSE(file.fromKept);
  EXPECT_EQ(file.bytes.size(), current.size());
  EXPECT_TRUE(Text(file.bytes) == current);
}

// The folder's files as one of two programs sharing it sees them, with
// something the other program does just before a chosen call goes out.
class HookedFileSystem final : public platform::FileSystem {
 public:
  explicit HookedFileSystem(platform::FileSystem& inner) : inner_(inner) {}
  // Runs `action` once, before the `nth` call named `call` ("open",
  // "rename") whose path ends with `tail`.
  void Before(std::string call, std::string tail, std::function<void()> action, int nth = 1) {
    call_ = std::move(call);
    tail_ = std::move(tail);
    action_ = std::move(action);
    left_ = nth;
  }
  bool Fired() const { return action_ == nullptr && left_ == 0; }

  int Open(const std::string& path, platform::OpenMode mode,
           std::unique_ptr<platform::File>& out) override {
    Hook("open", path);
    return inner_.Open(path, mode, out);
  }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool IsFolder(const std::string& path) override { return inner_.IsFolder(path); }
  int Remove(const std::string& path) override { return inner_.Remove(path); }
  int Rename(const std::string& from, const std::string& to) override {
    Hook("rename", to);
    return inner_.Rename(from, to);
  }
  int MakeFolder(const std::string& path) override { return inner_.MakeFolder(path); }
  int RemoveFolder(const std::string& path) override { return inner_.RemoveFolder(path); }
  int List(const std::string& folder, std::vector<platform::DirEntry>& out) override {
    return inner_.List(folder, out);
  }
  int SyncFolder(const std::string& folder) override { return inner_.SyncFolder(folder); }

 private:
  void Hook(const char* call, const std::string& path) {
    if (action_ == nullptr || call_ != call || path.size() < tail_.size() ||
        path.compare(path.size() - tail_.size(), tail_.size(), tail_) != 0 || --left_ > 0) {
      return;
    }
    std::exchange(action_, nullptr)();
  }
  platform::FileSystem& inner_;
  std::string call_, tail_;
  std::function<void()> action_;
  int left_ = 0;
};

// Two programs (the manager and qlm-device) sharing the folder: `kept_` and
// `other_` are the first program, whose file system calls can be
// interrupted by the second, `second_`.
class SharedFolderTest : public KeptFilesTest {
 protected:
  void SetUp() override {
    KeptFilesTest::SetUp();
    other_ = std::make_unique<KeptServerFiles>(otherCtx_, Scratch("kept"), kDefaultKeptBytes,
                                               [this] { return now_; });
    second_ = std::make_unique<KeptServerFiles>(ctx_, Scratch("kept"), kDefaultKeptBytes,
                                                [this] { return now_; });
  }
  bool Logged(const std::string& what) {
    for (const std::string& line : sink_.Lines()) {
      if (line.find(what) != std::string::npos) return true;
    }
    return false;
  }
  HookedFileSystem hooked_{fs_};
  core::Context otherCtx_{log_, clock_, pump_, hooked_};
  std::unique_ptr<KeptServerFiles> other_, second_;
};

// Both keep the same file at once, the second while the first has written
// its bytes and is about to put them in place: neither write spoils the
// other's, and one whole copy stays.
TEST_F(SharedFolderTest, TwoProgramsKeepingOneFileLeaveOneSoundCopy) {
  const std::string first = "ALHE" + Pattern(3000), second = "ALHE" + Pattern(2000);
  hooked_.Before("rename", "/LINF.bin",
                 [&] { EXPECT_TRUE(second_->Keep(Url("LINF.bin"), Span(second), "\"2\"", "")); });
  EXPECT_TRUE(other_->Keep(Url("LINF.bin"), Span(first), "\"1\"", ""));
  EXPECT_TRUE(hooked_.Fired());
  EXPECT_FALSE(Logged("KEEP FILE FAILED"));
  const std::optional<core::Bytes> copy = second_->Read(Url("LINF.bin"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Text(*copy), first);
}

// The first program is keeping a file when the second keeps another and
// tidies the folder: the write in progress is not taken for a leftover.
TEST_F(SharedFolderTest, AWriteInProgressIsNotCleanedAway) {
  const std::string body = "ALHE" + Pattern(3000);
  for (int rename : {1, 2}) {
    SCOPED_TRACE(rename == 1 ? "before the bytes are in place" : "before the description");
    fs::remove_all(Scratch("kept"));
    sink_.Clear();
    hooked_.Before("rename", rename == 1 ? "/LINF.bin" : "/LINF.bin.kept", [&] {
      EXPECT_TRUE(second_->Keep(Url("QLDB20.bin"), Span("NRQL" + Pattern(100)), "", ""));
    });
    EXPECT_TRUE(other_->Keep(Url("LINF.bin"), Span(body), "", ""));
    EXPECT_TRUE(hooked_.Fired());
    EXPECT_FALSE(Logged("KEEP FILE FAILED"));
    const std::optional<core::Bytes> copy = second_->Read(Url("LINF.bin"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Text(*copy), body);
    EXPECT_TRUE(second_->Read(Url("QLDB20.bin")));
  }
  // What no live write can own still goes: a temporary file of a process
  // that is gone (a number above any the system gives), an old one, one of
  // another form, and bytes without a description beside none of them.
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> leftovers = {
      "a.bin.4194305-" + std::to_string(now_) + "-1.part",
      "b.bin.kept." + pid + "-" + std::to_string(now_ - 2 * 86400) + "-1.part", "c.bin.part",
      "d.bin"};
  const std::vector<std::string> live = {"e.bin",
                                         "e.bin." + pid + "-" + std::to_string(now_) + "-9.part"};
  for (const std::vector<std::string>* names : {&leftovers, &live}) {
    for (const std::string& name : *names) std::ofstream(KeptPath(name)) << "x";
  }
  EXPECT_TRUE(second_->Keep(Url("LINF.bin"), Span(body), "", ""));
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(KeptPath(name))) << name;
  for (const std::string& name : live) EXPECT_TRUE(fs::exists(KeptPath(name))) << name;
}

// The second program replaces a copy between the first one's reading its
// description and its bytes: the first does not take the new copy for a
// damaged one, and serves it.
TEST_F(SharedFolderTest, AReaderDeletesOnlyTheDamagedCopyItRead) {
  const std::string older = "ALHE" + Pattern(3000), newer = "ALHE" + Pattern(2500);
  ASSERT_TRUE(second_->Keep(Url("LINF.bin"), Span(older), "\"1\"", ""));
  hooked_.Before("open", "/LINF.bin",
                 [&] { EXPECT_TRUE(second_->Keep(Url("LINF.bin"), Span(newer), "\"2\"", "")); });
  sink_.Clear();
  KeptFileInfo info;
  const std::optional<core::Bytes> copy = other_->Read(Url("LINF.bin"), &info);
  EXPECT_TRUE(hooked_.Fired());
  EXPECT_FALSE(Logged("KEPT FILE DAMAGED"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Text(*copy), newer);
  EXPECT_EQ(info.etag, "\"2\"");
  EXPECT_TRUE(second_->Read(Url("LINF.bin")));
}

// A loader refuses a copy that was served; meanwhile the second program
// kept another copy of the file: only the refused one goes.
TEST_F(SharedFolderTest, ARefusedCopyIsDroppedOnlyWhileItIsTheOneServed) {
  Serve("LINF.bin", "ALHE" + Pattern(1000));
  ServerFile served;
  ASSERT_EQ(Fetch("LINF.bin", served), kFetchOk);
  ASSERT_EQ(Fetch("LINF.bin", served), kFetchOk);
  ASSERT_TRUE(served.fromKept);
  const std::string newer = "ALHE" + Pattern(1200);
  ASSERT_TRUE(second_->Keep(Url("LINF.bin"), Span(newer), "\"2\"", ""));
  RefuseServerFile(web_, served);
  const std::optional<core::Bytes> copy = kept_->Read(Url("LINF.bin"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Text(*copy), newer);
  // The copy that was served is dropped when refused.
  kept_->SetOffline(true);
  ASSERT_EQ(FetchServerFile(web_, Url("LINF.bin"), {}, nullptr, served), kFetchOk);
  ASSERT_TRUE(served.fromKept);
  RefuseServerFile(web_, served);
  EXPECT_FALSE(kept_->Find(Url("LINF.bin")));
}

TEST_F(KeptFilesTest, AServerThatIgnoresTheValidatorsCostsOneTransferAsBefore) {
  tools::Misbehaviour m;
  m.ignoreConditions = true;
  server_->SetMisbehaviour(m);
  const std::string body = "ALHE" + Pattern(70000);
  Serve("LINF.bin", body);
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  EXPECT_FALSE(file.fromKept);
  EXPECT_EQ(Text(file.bytes), body);
  EXPECT_EQ(Sent("LINF.bin"), 2 * body.size());
}

TEST_F(KeptFilesTest, OfflineTheCopyIsServedWithoutTheServer) {
  const std::string body = "ALHE" + Pattern(100);
  Serve("LINF.bin", body);
  ServerFile file;
  ASSERT_EQ(Fetch("LINF.bin", file), kFetchOk);
  const std::string url = Url("LINF.bin");
  server_.reset();
  kept_->SetOffline(true);
  ASSERT_EQ(FetchServerFile(web_, url, {kClassLanguageInformation, 0}, nullptr, file), kFetchOk);
  EXPECT_TRUE(file.fromKept);
  EXPECT_EQ(Text(file.bytes), body);
  // A file never kept is asked for, and fails as it always has.
  sink_.Clear();
  EXPECT_EQ(FetchServerFile(web_, url + "x", {}, nullptr, file), kFetchNoAnswer);
  ASSERT_EQ(sink_.Lines().size(), 1u);
  EXPECT_EQ(sink_.Lines()[0].rfind("*** ERR_OPEN_URL [", 0), 0u);
}

TEST_F(KeptFilesTest, AFullFolderDropsTheOldestDeviceFilesFirst) {
  kept_ = std::make_unique<KeptServerFiles>(ctx_, Scratch("kept"), 1000, [this] { return now_; });
  auto keep = [&](const std::string& name, size_t size) {
    ++now_;
    return kept_->Keep(Url(name), Span(Pattern(size)), "", "");
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const char* n : {"FW354_020.bin", "FW354_021.bin", "FW120_010.bin", "VD001_002.bin",
                          "QLDB20.bin", "LINF.bin", "QLMINF_1_0.bin", "big.bin"}) {
      if (kept_->Find(Url(n))) out.push_back(n);
    }
    return out;
  };
  ASSERT_TRUE(keep("QLDB20.bin", 300));
  ASSERT_TRUE(keep("FW354_020.bin", 200));
  ASSERT_TRUE(keep("VD001_002.bin", 200));
  ASSERT_TRUE(keep("FW120_010.bin", 200));
  EXPECT_EQ(kept_->TotalBytes(), 900u);
  // A newer firmware of a model takes the older one's place.
  ASSERT_TRUE(keep("FW354_021.bin", 200));
  EXPECT_EQ(names(), (std::vector<std::string>{"FW354_021.bin", "FW120_010.bin", "VD001_002.bin",
                                               "QLDB20.bin"}));
  // 1200 bytes: the oldest device file goes, though the catalogue is older.
  ASSERT_TRUE(keep("LINF.bin", 300));
  EXPECT_EQ(names(),
            (std::vector<std::string>{"FW354_021.bin", "FW120_010.bin", "QLDB20.bin", "LINF.bin"}));
  EXPECT_LE(kept_->TotalBytes(), 1000u);
  // Device files go before any start-up file; the new copy stays.
  ASSERT_TRUE(keep("QLMINF_1_0.bin", 600));
  EXPECT_EQ(names(), (std::vector<std::string>{"LINF.bin", "QLMINF_1_0.bin"}));
  EXPECT_EQ(kept_->TotalBytes(), 900u);
  // Larger than the whole limit: not kept, and no older copy stands for it.
  ASSERT_TRUE(keep("big.bin", 10));
  EXPECT_FALSE(keep("big.bin", 1001));
  EXPECT_EQ(names(), (std::vector<std::string>{"LINF.bin", "QLMINF_1_0.bin"}));
  EXPECT_FALSE(fs::exists(KeptPath("big.bin")));
}

}  // namespace
}  // namespace qlm::web

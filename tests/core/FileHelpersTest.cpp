/*
 * Exercises the file helpers against an in-memory file system whose hooks inject open, I/O, flush
 * and folder-sync errors, plus one test on the real disk for symbolic links. A virtual clock makes
 * retry waits measurable in milliseconds without sleeping, and a capturing sink lets each test
 * check exact log lines. The pack tests also fix the buffer layout: a 16-byte head starting with
 * BUF_, one 24-byte entry per file with its name first and its size at offset 20, the file data,
 * and an 8-byte tail.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/Context.h"
#include "core/FileHelpers.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"

namespace qlm::core {
namespace {

// Members are declared before ctx because members are built in declaration order, and ctx is built
// from the log, clock, pump and file system.
class FileHelpersTest : public ::testing::Test {
 protected:
  CapturingSink sink;
  Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  platform::MemoryFileSystem fs;
  Context ctx{log, clock, pump, fs};
};

TEST_F(FileHelpersTest, PathSplitting) {
  EXPECT_EQ(FileNameOf("/media/QL/qldb.bin"), "qldb.bin");
  EXPECT_EQ(FileNameOf("qldb.bin"), "qldb.bin");
  EXPECT_EQ(ExtensionOf("a/b.c/qldb.bin"), "bin");
  // A name without a dot comes back whole as its extension.
  EXPECT_EQ(ExtensionOf("name"), "name");
  EXPECT_EQ(JoinPath("/media/QL", "x"), "/media/QL/x");
  // A trailing slash on the folder is not doubled.
  EXPECT_EQ(JoinPath("/media/QL/", "x"), "/media/QL/x");
}

TEST_F(FileHelpersTest, ExistsRemoveCreate) {
  EXPECT_FALSE(FileExists(ctx, "/d/missing", true));
  EXPECT_TRUE(sink.Contains("*** FILE IS NOT FOUND [/d/missing]\r\n"));
  // A missing path and an empty path both report true. Removing a file that exists reports false,
  // and the file is gone.
  EXPECT_TRUE(RemoveFile(ctx, "/d/missing"));
  EXPECT_TRUE(RemoveFile(ctx, ""));
  fs.Put("/d/a", {1});
  EXPECT_FALSE(RemoveFile(ctx, "/d/a"));
  EXPECT_FALSE(fs.Exists("/d/a"));
  // CreateFolder reports false when it makes the folder and true when the folder is already there.
  EXPECT_FALSE(CreateFolder(ctx, "/d/new"));
  EXPECT_TRUE(CreateFolder(ctx, "/d/new"));
}

TEST_F(FileHelpersTest, OpenFileLogsTheCode) {
  std::unique_ptr<platform::File> file;
  // The return value is the error number itself, ENOENT here, which the log line shows as 2.
  EXPECT_EQ(OpenFile(ctx, file, "/d/missing", platform::OpenMode::kRead, true), ENOENT);
  EXPECT_TRUE(sink.Contains("*** ERR_OPEN_FILE(2) [/d/missing]\r\n"));
  // The hook replaces the open result, so kFileBusy comes through unchanged as 32.
  fs.openHook = [](const std::string&, platform::OpenMode) { return platform::kFileBusy; };
  EXPECT_EQ(OpenFile(ctx, file, "/d/x", platform::OpenMode::kWrite, true), 32);
  EXPECT_TRUE(sink.Contains("*** ERR_OPEN_FILE(32) [/d/x]\r\n"));
}

TEST_F(FileHelpersTest, ReadFileNewByteRoundsAndPads) {
  // 1000 bytes rounded up to a 512-byte unit give 1024, and the 24 extra bytes are zero. A unit of
  // 0 keeps the exact size.
  fs.Put("/d/f", std::vector<uint8_t>(1000, 0xAB));
  Bytes b = ReadFileNewByte(ctx, 512, "/d/f");
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(b[999], 0xAB);
  for (size_t i = 1000; i < 1024; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(ReadFileNewByte(ctx, 0, "/d/f").size(), 1000u);
}

TEST_F(FileHelpersTest, ReadFileNewByteMissingAndEmpty) {
  // A missing file yields empty bytes and no log line, unlike the empty file below, which logs.
  EXPECT_TRUE(ReadFileNewByte(ctx, 0, "/d/none").empty());
  EXPECT_TRUE(sink.Lines().empty());
  fs.Put("/d/empty", {});
  EXPECT_TRUE(ReadFileNewByte(ctx, 0, "/d/empty").empty());
  EXPECT_TRUE(sink.Contains("*** ERR_OPEN_FILE (EMPTY) [/d/empty]\r\n"));
}

TEST_F(FileHelpersTest, ReadFileNewByteRetriesTheOpenOnTheClock) {
  fs.Put("/d/f", {1, 2, 3});
  int refusals = 3;
  // Refuses the first three opens, then lets the fourth one through.
  fs.openHook = [&](const std::string&, platform::OpenMode) { return refusals-- > 0 ? platform::kFileBusy : 0; };
  EXPECT_EQ(ReadFileNewByte(ctx, 0, "/d/f"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(sink.Contains("> ReadFileNewByte(): TRY TO OPEN FILE (3)\r\n"));
  // Three refusals cost three 1000 ms waits before the open succeeds.
  EXPECT_EQ(clock.Elapsed(), 3000u);

  // Refused for good: 60 attempts, 59 waits, nothing returned.
  sink.Clear();
  fs.openHook = [](const std::string&, platform::OpenMode) { return platform::kFileBusy; };
  const uint64_t before = clock.Elapsed();
  EXPECT_TRUE(ReadFileNewByte(ctx, 0, "/d/f").empty());
  // 60 attempts with a 1000 ms wait between each pair give 59 waits, or 59000 ms.
  EXPECT_EQ(clock.Elapsed() - before, 59000u);
  EXPECT_TRUE(sink.Contains("> ReadFileNewByte(): TRY TO OPEN FILE (59)\r\n"));
  EXPECT_FALSE(sink.Contains("> ReadFileNewByte(): TRY TO OPEN FILE (60)\r\n"));
}

TEST_F(FileHelpersTest, SaveFileBinResults) {
  const uint8_t data[] = {9, 8, 7};
  EXPECT_EQ(SaveFileBin(ctx, 3, data, "/d/out", true), kSaveOk);
  EXPECT_TRUE(sink.Contains("--- Save File [/d/out]\r\n"));
  Bytes got;
  ASSERT_TRUE(fs.Get("/d/out", got));
  EXPECT_EQ(got, (Bytes{9, 8, 7}));

  // Only writes fail, with EIO, which the log shows as EC=5.
  fs.ioHook = [](const std::string&, bool write) { return write ? EIO : 0; };
  const uint64_t before = clock.Elapsed();
  EXPECT_EQ(SaveFileBin(ctx, 3, data, "/d/out", true), kSaveWriteFailed);
  EXPECT_TRUE(sink.Contains("*** SaveFileBin(): ERR_WRITE (EC=5) [/d/out]\r\n"));
  EXPECT_EQ(clock.Elapsed() - before, 2500u);  // five attempts, 500 ms after each

  // An open refused with EACCES ends in kSaveCannotOpen, a result separate from a failed write.
  fs.openHook = [](const std::string&, platform::OpenMode) { return EACCES; };
  EXPECT_EQ(SaveFileBin(ctx, 3, data, "/d/out", true), kSaveCannotOpen);
}

// A saved file and its folder entry are on the medium when the save says so;
// a write error that shows only then is a write failure.
TEST_F(FileHelpersTest, SaveFileBinWaitsForTheMedium) {
  const uint8_t data[] = {9, 8, 7};
  // With writeBack set and the last argument false, the bytes still land, and /d is the only
  // folder synced.
  fs.writeBack = true;
  ASSERT_EQ(SaveFileBin(ctx, 3, data, "/d/out", false), kSaveOk);
  Bytes got;
  ASSERT_TRUE(fs.Get("/d/out", got));
  EXPECT_EQ(got, (Bytes{9, 8, 7}));
  EXPECT_EQ(fs.foldersSynced, (std::vector<std::string>{"/d"}));

  // A failing flush is reported like a failing write, as EC=5.
  fs.flushError = EIO;
  EXPECT_EQ(SaveFileBin(ctx, 3, data, "/d/flush", false), kSaveWriteFailed);
  EXPECT_TRUE(sink.Contains("*** SaveFileBin(): ERR_WRITE (EC=5) [/d/flush]\r\n"));
  fs.flushError = 0;
  // A failing folder sync is reported the same way, with ENOSPC shown as EC=28.
  fs.folderSyncError = ENOSPC;
  EXPECT_EQ(SaveFileBin(ctx, 3, data, "/d/folder", false), kSaveWriteFailed);
  EXPECT_TRUE(sink.Contains("*** SaveFileBin(): ERR_WRITE (EC=28) [/d/folder]\r\n"));

  // A folder restored from a pack tells when a file did not make it.
  fs.folderSyncError = 0;
  fs.MakeFolder("/src");
  fs.Put("/src/a.his", {1});
  fs.Put("/src/b.his", {2});
  const Bytes pack = PackFolder(ctx, "/src", "his");
  fs.MakeFolder("/dst");
  // RestoreFolder returns false when every file is restored. It returns true when any file is not,
  // as below where flushing fails.
  EXPECT_FALSE(RestoreFolder(ctx, pack, "/dst"));
  fs.flushError = EIO;
  EXPECT_TRUE(RestoreFolder(ctx, pack, "/dst"));
}

TEST_F(FileHelpersTest, StateFolderAndFolderTrees) {
  // An absolute first argument gets qlmanager appended. A null or relative one falls back to
  // .local/state under the home folder, and with neither usable the result is empty.
  EXPECT_EQ(UserStateFolder("/x/state", "/home/u"), "/x/state/qlmanager");
  EXPECT_EQ(UserStateFolder(nullptr, "/home/u"), "/home/u/.local/state/qlmanager");
  EXPECT_EQ(UserStateFolder("relative", "/home/u"), "/home/u/.local/state/qlmanager");
  EXPECT_EQ(UserStateFolder("", nullptr), "");
  EXPECT_EQ(FolderOf("/a/b/c"), "/a/b");
  // A path without a slash has no folder part.
  EXPECT_EQ(FolderOf("c"), "");

  // Creates every missing folder along the path, so /home/u/.local exists afterwards.
  EXPECT_TRUE(CreateFolders(ctx, "/home/u/.local/state/qlmanager"));
  EXPECT_TRUE(fs.IsFolder("/home/u/.local"));
  fs.Put("/home/u/.local/state/qlmanager/k/f", {1});
  fs.MakeFolder("/home/u/.local/state/qlmanager/k/sub");
  fs.Put("/home/u/.local/state/qlmanager/k/sub/g", {2});
  // Removes the file, the subfolder and its file below k, and k itself, but keeps the folder that
  // holds k.
  EXPECT_TRUE(RemoveFolderTree(ctx, "/home/u/.local/state/qlmanager/k"));
  EXPECT_TRUE(fs.Files().empty());
  EXPECT_TRUE(fs.IsFolder("/home/u/.local/state/qlmanager"));
  EXPECT_FALSE(CreateFolders(ctx, ""));
}

// A medium that moves only part of the bytes and then fails once: the retry
// must go on from there, not start over at the advanced file position.
TEST_F(FileHelpersTest, RetriesGoOnWhereTheFailedAttemptStopped) {
  // The first call moves at most 3 bytes and fails with EIO. Every later call moves all it is
  // asked for.
  class FlakyFile final : public platform::File {
   public:
    int Read(void* buf, size_t len, size_t& got) override {
      got = std::min(len, Step(data.size() - pos));
      std::memcpy(buf, data.data() + pos, got);
      pos += got;
      return failOnce ? (failOnce = false, EIO) : 0;
    }
    int Write(const void* buf, size_t len, size_t& put) override {
      put = Step(len);
      data.insert(data.end(), static_cast<const uint8_t*>(buf),
                  static_cast<const uint8_t*>(buf) + put);
      pos += put;
      return failOnce ? (failOnce = false, EIO) : 0;
    }
    int Seek(uint64_t offset) override { return pos = offset, 0; }
    int64_t Size() override { return static_cast<int64_t>(data.size()); }
    int Flush() override { return 0; }
    size_t Step(size_t len) const { return failOnce ? std::min<size_t>(len, 3) : len; }
    Bytes data;
    size_t pos = 0;
    bool failOnce = true;
  };
  const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8};

  FlakyFile out;
  // The first write puts 3 bytes and fails. Exactly eight bytes at the end show the retry sent
  // only the remaining 5, because Write appends, so sending all eight again would duplicate bytes.
  EXPECT_EQ(WriteWithRetry(ctx, out, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(out.data, bytes);

  FlakyFile in;
  in.data = bytes;
  Bytes got(bytes.size(), 0);
  // The first read fills 3 bytes and fails, and the retry must fill bytes 3 to 7.
  EXPECT_EQ(ReadWithRetry(ctx, in, got.data(), got.size()), 0);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(clock.Elapsed(), 1000u);  // one wait after each failed attempt
}

TEST_F(FileHelpersTest, PackAndRestoreRoundTrip) {
  fs.MakeFolder("/src");
  fs.Put("/src/short.map", {1, 2, 3});
  fs.Put("/src/a_very_long_file_name_indeed.map", std::vector<uint8_t>(700, 0x5A));
  fs.Put("/src/other.txt", {4});
  fs.Put("/src/empty.map", {});
  fs.MakeFolder("/src/sub");
  Bytes packed = PackFolder(ctx, "/src", "map");
  // The three .map files hold 3 + 700 + 0 = 703 bytes. Each adds a 24-byte entry, and the head and
  // tail add 24 more. other.txt and the sub folder are left out.
  ASSERT_EQ(packed.size(), 703u + 24 * 3 + 24);
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BUF_");
  EXPECT_EQ(std::string(packed.end() - 8, packed.end()), std::string("****END\0", 8));

  fs.MakeFolder("/dst");
  EXPECT_FALSE(RestoreFolder(ctx, packed, "/dst"));
  Bytes got;
  ASSERT_TRUE(fs.Get("/dst/short.map", got));
  EXPECT_EQ(got, (Bytes{1, 2, 3}));
  ASSERT_TRUE(fs.Get("/dst/a_very_long_file_na", got));  // 19 characters
  EXPECT_EQ(got, std::vector<uint8_t>(700, 0x5A));
  EXPECT_FALSE(fs.Exists("/dst/other.txt"));
  ASSERT_TRUE(fs.Get("/dst/empty.map", got));  // an empty file survives too
  EXPECT_TRUE(got.empty());

  EXPECT_TRUE(PackFolder(ctx, "/src", "xyz").empty());
  // The folder path in the log carries a trailing slash.
  EXPECT_TRUE(sink.Contains("*** ERR_NO_FILE [/src/]\r\n"));
  EXPECT_TRUE(PackFolder(ctx, "/nowhere", "").empty());
  EXPECT_TRUE(sink.Contains("*** ERR_NOT_FOUND [/nowhere/]\r\n"));
}

// A link to a folder inside the tree goes as a link: the folder it points
// to is not the tree's, and keeps what it holds.
TEST(RemoveFolderTreeOnDisk, LinksAreRemovedNotFollowed) {
  namespace fs = std::filesystem;
  // The process id keeps this scratch folder apart from other runs, and remove_all clears
  // leftovers first.
  const fs::path base = fs::temp_directory_path() / ("qlm-tree-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "tree" / "sub");
  fs::create_directories(base / "outside");
  std::ofstream(base / "tree" / "sub" / "a.txt") << "a";
  std::ofstream(base / "outside" / "keep.txt") << "keep";
  // The link inside the tree points at a folder outside it.
  fs::create_directory_symlink(base / "outside", base / "tree" / "link");

  CapturingSink sink;
  Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  platform::PosixFileSystem disk;
  Context ctx{log, clock, pump, disk};
  // RemoveFolderTree reports true and the tree is gone, yet keep.txt behind the link stays.
  EXPECT_TRUE(RemoveFolderTree(ctx, (base / "tree").string()));
  EXPECT_FALSE(fs::exists(base / "tree"));
  EXPECT_TRUE(fs::exists(base / "outside" / "keep.txt"));
  fs::remove_all(base);
}

TEST_F(FileHelpersTest, RestoreFolderRejectsDamagedBuffers) {
  fs.MakeFolder("/src");
  fs.Put("/src/f.bin", {1, 2, 3, 4});
  Bytes good = PackFolder(ctx, "/src", "");
  ASSERT_FALSE(good.empty());

  Bytes head = good;
  // Changing the first byte makes the logged head read _UF_ instead of BUF_.
  head[0] = 0x01;
  EXPECT_TRUE(RestoreFolder(ctx, head, "/dst"));
  EXPECT_TRUE(sink.Contains("*** RestoreFolder(): ERR_HEAD [_UF_]\r\n"));

  Bytes tail = good;
  // The third-last byte is the N of END, so the logged tail reads EXD.
  tail[tail.size() - 3] = 'X';
  EXPECT_TRUE(RestoreFolder(ctx, tail, "/dst"));
  EXPECT_TRUE(sink.Contains("*** RestoreFolder(): ERR_TAIL [EXD]\r\n"));

  Bytes big = good;
  // Offset 8 holds the total size. The log shows the file count 1, the claimed 4294967280, that
  // plus 48 for one entry and the frame (4294967328), and the real length 52 (4 data bytes plus
  // 48).
  PutU32LE(&big[8], 0xFFFFFFF0u);  // claims far more data than there is
  EXPECT_TRUE(RestoreFolder(ctx, big, "/dst"));
  EXPECT_TRUE(sink.Contains("*** ERR_SIZE [1,4294967280,4294967328,52]\r\n"));

  // An entry that claims more than the data area holds stops the restore,
  // and the files it left out make the restore a failure.
  fs.Put("/src/g.bin", {5, 6});
  Bytes two = PackFolder(ctx, "/src", "");
  ASSERT_EQ(two.size(), 6u + 24 * 2 + 24);
  // Offset 20 of the first entry is its size, raised from 4 to 7, which is more than the 6 data
  // bytes of both files together.
  PutU32LE(&two[16 + 20], 7);
  fs.MakeFolder("/cut");
  EXPECT_TRUE(RestoreFolder(ctx, two, "/cut"));
  EXPECT_FALSE(fs.Exists("/cut/f.bin"));
  EXPECT_FALSE(fs.Exists("/cut/g.bin"));

  // A name from the device that would leave the folder is not written.
  Bytes escape = good;
  // Copies the name with its terminator, 8 bytes, over the first entry's name.
  std::memcpy(&escape[16], "../evil", 8);
  // The restore still returns false, yet nothing is written above /dst.
  EXPECT_FALSE(RestoreFolder(ctx, escape, "/dst"));
  EXPECT_FALSE(fs.Exists("/dst/../evil"));
  EXPECT_FALSE(fs.Exists("/evil"));
}

}  // namespace
}  // namespace qlm::core

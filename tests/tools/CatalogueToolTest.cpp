#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "tests/tools/ProgramRun.h"
#include "tools/lib/CatalogueJson.h"
#include "tools/lib/CatalogueTool.h"
#include "tools/lib/SyntheticCatalogue.h"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;

class CatalogueToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qlm-catalogue-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Runs a command; `out` and `err` keep what it printed.
  int Run(int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&),
          std::vector<std::string> args) {
    std::ostringstream o, e;
    const int code = command(args, o, e);
    out = o.str();
    err = e.str();
    return code;
  }

  fs::path dir;
  std::string out, err;
};

// Three clubs written by hand as a user of the tool would.
constexpr const char* kSmall = R"({
  "date": "2026-10-05",
  "device_byte": 7,
  "clubs": [
    {"code": 82001001, "month": 2609, "lat": 37.5, "lon": 127.25, "cos": 245000,
     "extent": [900, 1200], "flags": "0x10",
     "name": {"default": "Seoul Hills CC", "home": "서울힐스 CC", "tagged": {"JP": "ソウルヒルズ"}},
     "courses": [{"name": "East|동", "first": 1, "end": 10, "tag": 1},
                 {"name": "West|서", "first": 10, "end": 19, "tag": 2}],
     "holes": [{"h": 4, "k": 1, "points": [[0, 0], [0, 0], [900, 400], [950, 420], [990, 430], [1000, 440]],
                "values": [3, 0, 2]}]},
    {"code": 1001002, "month": 2512, "lat": 36.1, "lon": -115.2, "cos": 250000,
     "extent": [700, 800], "flags": 0,
     "name": "Desert Springs Golf Club",
     "holes": [{"points": [[10, 10], [10, 10], [600, -300], [640, -320], [660, -330]], "values": [1, 0, 1]}]},
    {"code": 999000001, "month": 2601, "lat": 37.4, "lon": 127.0, "cos": 245000,
     "name": "TEST A", "holes": [{"points": [[1, 1], [1, 1], [50, 50], [60, 60], [70, 70]]}]}
  ]
})";

TEST_F(CatalogueToolTest, BuildListDumpAndCheck) {
  Spit(Path("small.json"), kSmall);
  ASSERT_EQ(Run(RunBuild, {Path("small.json"), "-o", Path("small.bin")}), 0) << err;

  ASSERT_EQ(Run(RunList, {Path("small.bin")}), 0) << out;
  // Club indices follow longitude: the US club first, then the test club.
  EXPECT_EQ(out,
            "0\t2\t82001001\t서울힐스 CC\n"
            "1\t0\t1001002\tDesert Springs Golf Club\n"
            "2\t1\t999000001\tTEST A\n");
  ASSERT_EQ(Run(RunList, {Path("small.bin"), "--lang", "2"}), 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "0\t2\t82001001\tソウルヒルズ");
  ASSERT_EQ(Run(RunList, {Path("small.bin"), "--lang", "0"}), 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "0\t0\t1001002\tDesert Springs Golf Club");

  ASSERT_EQ(Run(RunCheck, {Path("small.bin")}), 0);
  EXPECT_EQ(out.rfind("CA=", 0), 0u) << out;
  EXPECT_NE(out.find(" NC=3 NL=3 NS=3 NT=1\n"), std::string::npos) << out;

  ASSERT_EQ(Run(RunDump, {Path("small.bin")}), 0) << err;
  const Json dumped = Json::parse(out);
  EXPECT_EQ(dumped["date"], "2026-10-05");
  EXPECT_EQ(dumped["device_byte"], 7);
  const Json& seoul = dumped["clubs"][2];
  EXPECT_EQ(seoul["name"]["home"], "서울힐스 CC");
  EXPECT_EQ(seoul["name"]["tagged"]["JP"], "ソウルヒルズ");
  EXPECT_EQ(seoul["courses"][1]["name"]["home"], "서");
  EXPECT_EQ(seoul["lat"], 37.5);
  // Points left out repeat the one before; values left out follow the points.
  EXPECT_EQ(seoul["holes"][0]["points"][7], Json::array({1000, 440}));
  EXPECT_EQ(seoul["holes"][0]["values"], Json::parse("[3,0,2,2,2,2,0,0]"));

  Spit(Path("again.json"), out);
  ASSERT_EQ(Run(RunBuild, {Path("again.json"), "-o", Path("again.bin")}), 0) << err;
  EXPECT_EQ(Slurp(Path("again.bin")), Slurp(Path("small.bin")));
}

// The list is one line per club with tab-separated fields; a name from the
// catalogue cannot split its line, forge another or drive the terminal.
TEST_F(CatalogueToolTest, ListNamesCannotBreakTheirLine) {
  Json json = Json::parse(kSmall);
  json["clubs"][1]["name"] = "Desert\tSprings\n0\t9\t1\tForged\x1b[2J\u0085\u007f";
  Spit(Path("names.json"), json.dump());
  ASSERT_EQ(Run(RunBuild, {Path("names.json"), "-o", Path("names.bin")}), 0) << err;
  ASSERT_EQ(Run(RunList, {Path("names.bin")}), 0);
  EXPECT_EQ(out,
            "0\t2\t82001001\t서울힐스 CC\n"
            "1\t0\t1001002\tDesert_Springs_0_9_1_Forged_[2J__\n"
            "2\t1\t999000001\tTEST A\n");
}

TEST_F(CatalogueToolTest, GeneratedCatalogueSurvivesDumpAndBuild) {
  ASSERT_EQ(Run(RunGen, {"--clubs", "400", "--seed", "11", "-o", Path("gen.bin")}), 0) << err;
  ASSERT_EQ(Run(RunCheck, {Path("gen.bin")}), 0) << out;
  EXPECT_NE(out.find(" NC=400 "), std::string::npos) << out;
  EXPECT_NE(out.find(" NT=3\n"), std::string::npos) << out;
  ASSERT_EQ(Run(RunDump, {Path("gen.bin")}), 0) << err;
  Spit(Path("gen.json"), out);
  ASSERT_EQ(Run(RunBuild, {Path("gen.json"), "-o", Path("rebuilt.bin")}), 0) << err;
  EXPECT_EQ(Slurp(Path("rebuilt.bin")), Slurp(Path("gen.bin")));
}

TEST_F(CatalogueToolTest, FailuresAndTheirExitCodes) {
  // check: the validation's line without its line break.
  Spit(Path("short.bin"), std::string(15, 'x'));
  EXPECT_EQ(Run(RunCheck, {Path("short.bin")}), 1);
  EXPECT_EQ(out, "*** CheckBDB(): ERR_SIZE [15]\n");

  // list: the loader's lines.
  EXPECT_EQ(Run(RunList, {Path("short.bin")}), 1);
  EXPECT_EQ(out, "*** CheckBDB(): ERR_SIZE [15]\n*** LoadBDB(): ERR_DATA (BDB)\n");

  // build: data the file cannot hold names the club.
  std::string tooWide = kSmall;
  tooWide.replace(tooWide.find("[950, 420]"), 10, "[1950, 420]");
  Spit(Path("wide.json"), tooWide);
  EXPECT_EQ(Run(RunBuild, {Path("wide.json"), "-o", Path("wide.bin")}), 1);
  EXPECT_EQ(err, "club 82001001: hole 1 does not fit flags 0x10\n");
  EXPECT_FALSE(fs::exists(Path("wide.bin")));

  std::string badMonth = kSmall;
  badMonth.replace(badMonth.find("2512"), 4, "2513");
  Spit(Path("month.json"), badMonth);
  EXPECT_EQ(Run(RunBuild, {Path("month.json"), "-o", Path("m.bin")}), 1);
  EXPECT_EQ(err, Path("month.json") + ": club #2: \"month\" is YYMM from 1101 to 5308\n");

  Spit(Path("broken.json"), "{\"clubs\": [");
  EXPECT_EQ(Run(RunBuild, {Path("broken.json"), "-o", Path("b.bin")}), 1);

  // Fields of the wrong type are refused like any other mistake.
  for (const char* wrong : {"{\"date\": 2026, \"clubs\": []}",
                            "{\"clubs\": [{\"code\": 1000001, \"month\": 2601, \"lat\": 1, "
                            "\"lon\": 1, \"name\": {\"default\": 5}, \"holes\": []}]}",
                            "{\"clubs\": [{\"code\": 1000001, \"month\": 2601, \"lat\": 1, "
                            "\"lon\": 1, \"holes\": [{\"h\": \"4\", \"points\": [[0, 0]]}]}]}"}) {
    Spit(Path("typed.json"), wrong);
    EXPECT_EQ(Run(RunBuild, {Path("typed.json"), "-o", Path("t.bin")}), 1) << wrong;
    EXPECT_NE(err, "") << wrong;
    EXPECT_FALSE(fs::exists(Path("t.bin"))) << wrong;
  }

  EXPECT_EQ(Run(RunBuild, {Path("small.json")}), 2) << "no output named";
  EXPECT_EQ(Run(RunCheck, {Path("missing.bin")}), 2);
  EXPECT_EQ(Run(RunList, {Path("short.bin"), "--lang", "17"}), 2);
  EXPECT_EQ(Run(RunGen, {"--clubs", "65536", "-o", Path("x.bin")}), 2);
  EXPECT_EQ(Run(RunGen, {"--clubs", "0", "-o", Path("x.bin")}), 2);
}

// A disk that fills up under the output is a failure, even when the bytes it
// refused were still buffered until the file was closed, and the file that
// was there stays whole.
TEST_F(CatalogueToolTest, OutputThatCannotBeWrittenFailsAndKeepsTheOldFile) {
  Spit(Path("old.bin"), "old");
  // A file-size limit of 512 bytes stands in for a full disk; one club makes
  // a file just above it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    ::_exit(Run(RunGen, {"--clubs", "1", "-o", Path("old.bin")}));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(Slurp(Path("old.bin")) == "old") << "the old file was cut";
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"old.bin"});

  // Not a regular file: written in place, and still checked.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(Run(RunGen, {"--clubs", "1", "-o", "/dev/full"}), 2);
    Spit(Path("small.json"), kSmall);
    EXPECT_EQ(Run(RunBuild, {Path("small.json"), "-o", "/dev/full"}), 2);
  }
  // Unlimited, the same command writes the file over the old one.
  EXPECT_EQ(Run(RunGen, {"--clubs", "1", "-o", Path("old.bin")}), 0);
  EXPECT_GT(fs::file_size(Path("old.bin")), 512u);
}

// An output named through a link (a served name pointing at the current
// version) is replaced whole as well: a full disk leaves the old file, and
// the link stays a link.
TEST_F(CatalogueToolTest, OutputThroughALinkKeepsTheOldFileWhole) {
  Spit(Path("v1.bin"), "old");
  fs::create_symlink(Path("v1.bin"), Path("current.bin"));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    ::_exit(Run(RunGen, {"--clubs", "1", "-o", Path("current.bin")}));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(Slurp(Path("v1.bin")) == "old") << "the old file was cut";
  EXPECT_FALSE(fs::exists(Path("v1.bin.tmp")));
  EXPECT_FALSE(fs::exists(Path("current.bin.tmp")));

  EXPECT_EQ(Run(RunGen, {"--clubs", "1", "-o", Path("current.bin")}), 0);
  EXPECT_TRUE(fs::is_symlink(Path("current.bin")));
  EXPECT_GT(fs::file_size(Path("v1.bin")), 512u);
  // A link to nothing yet gets its file.
  fs::create_symlink(Path("v2.bin"), Path("next.bin"));
  EXPECT_EQ(Run(RunGen, {"--clubs", "1", "-o", Path("next.bin")}), 0);
  EXPECT_TRUE(fs::is_symlink(Path("next.bin")));
  EXPECT_GT(fs::file_size(Path("v2.bin")), 512u);
}

#ifdef QLM_DBTOOL_PROGRAM
// A file that cannot be read (here a folder) is said to be so, with the
// command's exit status for it; it neither passes for an empty file nor
// ends the program.
TEST_F(CatalogueToolTest, UnreadableInputIsNamed) {
  const std::string folder = dir.string();
  const struct {
    std::string args;
    int exit;
  } cases[] = {
      {"check " + folder, 2},
      {"list " + folder, 2},
      {"dump " + folder, 2},
      {"build " + folder + " -o " + Path("x.bin"), 2},
      {"image-check " + folder, 1},
      {"image --version 20 --all " + folder + " -o " + Path("x.bin"), 1},
      {"serverinfo-build " + folder + " " + Path("x.bin"), 1},
      {"serverinfo-dump " + folder, 1},
      {"linf-build " + folder + " " + Path("x.bin"), 1},
      {"linf-dump " + folder, 1},
  };
  for (const auto& c : cases) {
    const auto run = testing::RunCommand(std::string(QLM_DBTOOL_PROGRAM) + " " + c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args << "\n" << run.All();
    EXPECT_TRUE(run.Has("cannot read " + folder)) << c.args << "\n" << run.All();
  }
  EXPECT_FALSE(fs::exists(Path("x.bin")));
}
#endif

TEST(CatalogueJson, NamesKeepTheirBytes) {
  coursedb::Catalogue catalogue = SyntheticCatalogue(12, 5);
  // Texts the object form cannot say: a second tag for one language, an
  // empty home part after '|', a tag too short to have a code.
  catalogue.clubs[4].nameText = "Twin#JPa#JPb";
  catalogue.clubs[5].nameText = "Bar|";
  catalogue.clubs[6].nameText = "Short#J";
  catalogue.clubs[7].courses[0].nameText = "Back|裏#KR뒤";
  // Texts the name parse cuts short or reads differently: an empty home part
  // before a tag, a home part past 80 bytes, a sixth part.
  catalogue.clubs[8].nameText = "Lake|#JPレイク";
  catalogue.clubs[9].nameText = "Hills|" + std::string(90, 'h') + "#JPx";
  catalogue.clubs[10].nameText = "A|B#JPc#CHd#SPe#FRf";
  // Bytes that are no UTF-8 (a legacy encoding): JSON strings cannot carry
  // them.
  catalogue.clubs[11].nameText = "Caf\xE9 Golf|\xB0\xED";
  ASSERT_FALSE(catalogue.clubs[11].courses.empty());
  catalogue.clubs[11].courses[0].nameText = "\xFF";
  const std::string text = FormatCatalogueJson(CatalogueToJson(catalogue));
  coursedb::Catalogue back;
  std::string error;
  ASSERT_FALSE(CatalogueFromJson(Json::parse(text), back, error)) << error;
  EXPECT_EQ(back, catalogue);
}

// A number is taken whole or refused: 4294967301 is not the 5 its low bits
// say, 4.7 is not 4, and "-18446744073709551611" is not a club code of 5.
TEST(CatalogueJson, RefusesNumbersOutsideTheirField) {
  const struct {
    const char* hole;
    const char* club;
    const char* error;
  } cases[] = {
      {R"("h": 4294967301)", "", "club #1: hole 1: \"h\" is 0..31, \"k\" 0..7"},
      {R"("h": 4.7)", "", "club #1: hole 1: \"h\" is 0..31, \"k\" 0..7"},
      {R"("k": -4294967295)", "", "club #1: hole 1: \"h\" is 0..31, \"k\" 0..7"},
      {R"("values": [4294967299])", "", "club #1: hole 1: a point value is 0..31"},
      {R"("values": [1, 18446744073709551615])", "", "club #1: hole 1: a point value is 0..31"},
      {R"("h": 4)", R"("code": "-18446744073709551611",)", "club #1: \"code\" is not a number"},
      {R"("h": 4)", R"("code": " 5",)", "club #1: \"code\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.club) + c.hole);
    // A later key wins over an earlier one of the same name.
    const std::string text =
        std::string(R"({"clubs": [{"code": 1000001, "month": 2601, "lat": 1, "lon": 1, )") +
        c.club + R"("holes": [{)" + c.hole + R"(, "points": [[0, 0]]}]}]})";
    const Json json = Json::parse(text);
    coursedb::Catalogue catalogue;
    std::string error;
    EXPECT_TRUE(CatalogueFromJson(json, catalogue, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(SyntheticCatalogue, LooksLikeARealOne) {
  const coursedb::Catalogue a = SyntheticCatalogue(3000, 9);
  EXPECT_EQ(a, SyntheticCatalogue(3000, 9)) << "the same seed gives the same catalogue";
  EXPECT_NE(a, SyntheticCatalogue(3000, 10));

  std::set<uint32_t> countries, codes;
  std::set<uint8_t> flags;
  int tests = 0, homeNames = 0, tagged = 0;
  for (const auto& club : a.clubs) {
    countries.insert(club.record.CCODE / 1000000);
    codes.insert(club.record.CCODE);
    flags.insert(club.record.flags);
    tests += coursedb::IsTestClub(club.record.CCODE);
    homeNames += club.nameText.find('|') != std::string::npos;
    tagged += club.nameText.find('#') != std::string::npos;
  }
  EXPECT_EQ(codes.size(), a.clubs.size()) << "codes are unique";
  for (uint32_t c : {82u, 81u, 1u, 44u, 49u, 33u}) EXPECT_TRUE(countries.count(c)) << c;
  EXPECT_EQ(tests, 3);
  EXPECT_GT(homeNames, 1000);
  EXPECT_GT(tagged, 200);
  EXPECT_GT(flags.size(), 50u);

  core::Bytes image;
  std::string error;
  ASSERT_FALSE(coursedb::WriteCatalogue(a, image, error)) << error;
  core::CapturingSink sink;
  core::Log log(&sink);
  coursedb::CourseDatabase db;
  ASSERT_FALSE(coursedb::LoadBDBImage(db, log, image, 1)) << sink.Text();
  EXPECT_EQ(db.summary().NT, 3);
}

}  // namespace
}  // namespace qlm::tools

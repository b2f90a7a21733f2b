// The manager's loaders against the reference server serving the sample
// server data, and the codecs that make that data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/Context.h"
#include "core/MessageBoxes.h"
#include "core/Text.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/LanguageInformation.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/Regions.h"
#include "coursedb/ServerInformation.h"
#include "coursedb/ServerInformationTables.h"
#include "coursedb/UpdateState.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "tools/lib/CatalogueJson.h"
#include "tools/lib/SampleServerFiles.h"
#include "tools/lib/ServerInfoCodec.h"
#include "tools/server/ReferenceServer.h"
#include "web/Downloads.h"

namespace qlm::tools {
namespace {

namespace fs = std::filesystem;

// Sources of the sample server data; SampleInfo reads serverinfo.json from here, and
// SampleCatalogueFile reaches one folder up for QLDB20.json.
const fs::path kSources = fs::path(QLM_SOURCE_DIR) / "resources/sample/server";

// Parses the file afresh on each call, so a test may change its copy freely and the next call
// still returns the untouched sample; a missing or malformed file throws from the parser.
nlohmann::json SampleInfo() {
  std::ifstream in(kSources / "serverinfo.json");
  return nlohmann::json::parse(in);
}

// Seventeen names, "Voice 0" to "Voice 16", which the loader puts first in voiceNames; the
// server's own names follow from index 17, which is why the test expects "Golf Tips" there.
std::vector<std::u16string> BuiltInVoiceNames() {
  std::vector<std::u16string> names;
  for (int i = 0; i < 17; ++i) names.push_back(u"Voice " + core::Utf8ToUtf16(std::to_string(i)));
  return names;
}

// The sample server folder made from the sources, served on 127.0.0.1.
class SampleServerTest : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test name, so tests running at once never share
  // a folder; remove_all clears what an interrupted earlier run left before the sample folder is
  // written from the sources.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qlm-sample-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    std::string error;
    ASSERT_TRUE(WriteSampleServerFolder(kSources.string(), (folder_ / "data").string(), error))
        << error;
    ServerOptions options;
    options.dataFolder = (folder_ / "data").string();
    options.recordFile = (folder_ / "posts.jsonl").string();
    server_ = std::make_unique<ReferenceServer>(options);
    ASSERT_TRUE(server_->Start());
    // All three bases point at the one local server, so whichever host a loader picks reaches it.
    web_.bases.primaryHost = web_.bases.secondaryHost = web_.bases.testHost = server_->Url();
  }
  // The server goes first so that it no longer serves the folder when the folder is deleted.
  void TearDown() override {
    server_.reset();
    fs::remove_all(folder_);
  }
  // Truncates and rewrites a served file in place; the tests rely on the next request to the
  // running server returning the new bytes.
  void Replace(const std::string& name, const core::Bytes& bytes) {
    std::ofstream(folder_ / "data" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Returns one of the kServerInfo codes; reconnect_ goes by reference, and the tests see the
  // loader clear it on success and leave it set when the manager needs updating.
  int Load(coursedb::ServerInformation& info, uint8_t region = 0) {
    const auto names = BuiltInVoiceNames();
    return coursedb::LoadServerInformation(web_, boxes_, info, 1, region, names, reconnect_);
  }

  fs::path folder_;
  std::unique_ptr<ReferenceServer> server_;
  // Declaration order is construction order: the sink comes before the log, the log, clock, pump
  // and file system before ctx_, and ctx_ and http_ before web_, which holds on to them.
  core::CapturingSink sink_;
  core::Log log_{&sink_};
  platform::VirtualClock clock_;
  platform::NoMessagePump pump_;
  platform::PosixFileSystem fs_;
  core::Context ctx_{log_, clock_, pump_, fs_};
  platform::CurlHttpTransport http_;
  web::WebAccess web_{ctx_, http_, {}};
  core::ScriptedMessageBoxes boxes_;
  std::atomic<bool> reconnect_{true};
};

TEST_F(SampleServerTest, LoadsTheServerInformationOfEveryLanguage) {
  const auto sample = SampleInfo();
  for (uint8_t region = 0; region < 4; ++region) {
    coursedb::ServerInformation info;
    // Set again before each load, so that the check after it shows this very load cleared it.
    reconnect_ = true;
    ASSERT_EQ(Load(info, region), coursedb::kServerInfoOk) << sink_.Text();
    EXPECT_FALSE(reconnect_);
    EXPECT_EQ(info.regionCode, region);
    // A successful load shows the user nothing.
    EXPECT_TRUE(boxes_.Boxes().empty());
    // Every model of the registry, with its latest version.
    for (const auto& m : sample["models"]) {
      EXPECT_EQ(coursedb::LookupLatestFirmware(info.registry, m["model"].get<int32_t>()),
                m["latest"].get<int32_t>());
    }
    EXPECT_EQ(info.voiceNames[0], u"Voice 0");
    EXPECT_EQ(info.voiceNames[16], u"Voice 16");
    EXPECT_EQ(info.voiceNames[17], u"Golf Tips");
    EXPECT_EQ(info.linkTexts[4], "http://www.quorvel.com/download/");
    // Countries sorted by their names in the interface language.
    for (uint32_t p = 1; p < info.N1; ++p) {
      EXPECT_LE(core::CompareNameWide(info.RecordName(info.IndexEntry(p - 1)),
                                      info.RecordName(info.IndexEntry(p))),
                0);
      EXPECT_EQ(info.RecordLanguage(info.IndexEntry(p)), region);
    }
    EXPECT_EQ(coursedb::TimeZoneOfRegion(log_, info, 81023), 21);
    EXPECT_EQ(coursedb::TimeZoneOfRegion(log_, info, 1001), 4);
  }
}

TEST_F(SampleServerTest, ServerInformationFailures) {
  coursedb::ServerInformation info;
  // Nothing to fetch.
  fs::remove(folder_ / "data" / "QLMINF_1_2.bin");
  // With the file gone the fetch fails: the log line gives the URL asked for and a length of -1,
  // and info is left empty.
  EXPECT_EQ(Load(info, 2), coursedb::kServerInfoNotFetched);
  const std::string url = server_->Url() + "/QLMData/QLMINF_1_2.bin";
  EXPECT_TRUE(sink_.Contains("*** GetQLMIFromWeb(): ERR_ACCESS [" + url + "] (-1 bytes)\r\n"));
  EXPECT_EQ(info.NA, 0u);

  // Stops short.
  sink_.Clear();
  // The server announces the whole length but sends only the first 100 bytes, which the loader
  // reports as ERR_DOWNLOAD.
  Misbehaviour m;
  m.shortBody = 100;
  server_->SetMisbehaviour(m);
  EXPECT_EQ(Load(info, 0), coursedb::kServerInfoNotFetched);
  EXPECT_TRUE(sink_.Contains("*** GetQLMIFromWeb(): ERR_DOWNLOAD [" + server_->Url() +
                             "/QLMData/QLMINF_1_0.bin]\r\n"));
  // Cleared so that the later cases get whole bodies.
  server_->SetMisbehaviour({});

  // Zero runs producing more than the announced length.
  sink_.Clear();
  // The first four bytes of the stored file hold the decoded length, little-endian; writing one
  // less than the real size makes the decompressor produce more than announced, which it reports
  // as ERR_UNCOMPRESS (1).
  core::Bytes decoded = EncodeServerInformation(SampleInfo(), 0);
  core::Bytes stored = CompressServerInformation(decoded);
  core::PutU32LE(stored.data(), static_cast<uint32_t>(decoded.size() - 1));
  Replace("QLMINF_1_0.bin", stored);
  EXPECT_EQ(Load(info, 0), coursedb::kServerInfoNotFetched);
  EXPECT_TRUE(sink_.Contains("*** GetQLMIFromWeb(): ERR_UNCOMPRESS (1)\r\n"));

  // An old version: loaded, but the manager must be updated.
  auto old = SampleInfo();
  // An older version is still decoded into info, so the firmware lookup works, but the code
  // returned asks for an update and reconnect_ stays set.
  old["version"] = 6;
  Replace("QLMINF_1_0.bin", CompressServerInformation(EncodeServerInformation(old, 0)));
  reconnect_ = true;
  EXPECT_EQ(Load(info, 0), coursedb::kServerInfoNeedsUpdate);
  EXPECT_TRUE(reconnect_);
  EXPECT_EQ(coursedb::LookupLatestFirmware(info.registry, 354), 121);

  // A broken file is shown to the user.
  decoded = EncodeServerInformation(SampleInfo(), 0);
  // Offset of the "QLFW" tag in the decoded data; the end is begin + 4 so that the literal's
  // terminating NUL is not part of the search.
  const auto F =
      std::search(decoded.begin(), decoded.end(), std::begin("QLFW"), std::begin("QLFW") + 4) -
      decoded.begin();
  // Turns the tag into "QLFX"; the message box names the expected tag, the tag found and offset F,
  // and info is emptied again.
  decoded[F + 3] = 'X';
  Replace("QLMINF_1_0.bin", CompressServerInformation(decoded));
  EXPECT_EQ(Load(info, 0), coursedb::kServerInfoMalformed);
  ASSERT_FALSE(boxes_.Boxes().empty());
  EXPECT_EQ(boxes_.Boxes().back().text,
            "*** ERR_HEADER (QLFW) [QLFX] @ [" + std::to_string(F) + "]");
  EXPECT_EQ(info.NA, 0u);
}

TEST_F(SampleServerTest, LanguageInformation) {
  coursedb::LanguageInformation linf;
  // LoadLINF returns 0 on success and 1 on failure, as the failure cases below show.
  ASSERT_EQ(coursedb::LoadLINF(web_, linf, 1), 0) << sink_.Text();
  // A 24-byte head (the size of a file with no records) plus six 11-byte A records and four
  // 10-byte B records gives 130; the buffer stays 512 bytes whatever the length.
  EXPECT_EQ(linf.length, 24u + 11 * 6 + 10 * 4);
  EXPECT_EQ(linf.buffer.size(), 512u);
  // The tail mark sits eight bytes before the end; changing its first byte is the badTail case
  // below.
  EXPECT_EQ(
      std::string(linf.buffer.begin() + linf.length - 8, linf.buffer.begin() + linf.length - 4),
      "ALTA");
  // Loaded once: a second call asks nothing, even of a server that is gone.
  server_->Stop();
  EXPECT_EQ(coursedb::LoadLINF(web_, linf, 1), 0);
  coursedb::ReleaseLINF(linf);
  EXPECT_EQ(linf.length, 0u);
  EXPECT_TRUE(linf.buffer.empty());
}

TEST_F(SampleServerTest, LanguageInformationFailures) {
  const std::string url = server_->Url() + "/QLMData/LINF.bin";
  struct Case {
    const char* what;
    core::Bytes file;
    std::string line;
  };
  // Two 11-byte A records make twoA 24 + 22 = 46 bytes, the LL=46 in the expected lines.
  core::Bytes empty = EncodeLanguageInformation(nlohmann::json::object());  // A = B = 0: 24 bytes
  core::Bytes twoA =
      EncodeLanguageInformation({{"a", {"0102030405060708090a0b", "0102030405060708090a0b"}}});
  // One byte short, 45 against the announced 46, gives ERR_SIZE.
  core::Bytes shortA(twoA.begin(), twoA.end() - 1);
  core::Bytes badTail = twoA;
  badTail[twoA.size() - 8] = 'X';
  core::Bytes noMagic = twoA;
  // A wrong first byte is reported as ERR_ACCESS with the URL, not as a size or tail error.
  noMagic[0] = 'X';
  const Case cases[] = {
      {"empty records", empty, ""},
      {"one byte short", shortA, "*** LoadLINF(): ERR_SIZE [LL=46,size=45]\r\n"},
      {"no tail", badTail, "*** LoadLINF(): ERR_TAIL [LL=46,size=46]\r\n"},
      {"not a language file", noMagic, "*** LoadLINF(): ERR_ACCESS [" + url + "]\r\n"},
  };
  EXPECT_EQ(empty.size(), 24u);
  for (const auto& c : cases) {
    Replace("LINF.bin", c.file);
    sink_.Clear();
    coursedb::LanguageInformation linf;
    // Success only for the empty case; each failure writes exactly one log line, since the sink is
    // cleared per case, and leaves linf empty.
    EXPECT_EQ(coursedb::LoadLINF(web_, linf, 1), c.line.empty() ? 0 : 1) << c.what;
    if (c.line.empty()) {
      EXPECT_EQ(linf.length, 24u);
    } else {
      EXPECT_EQ(sink_.Lines(), std::vector<std::string>{c.line}) << c.what;
      EXPECT_EQ(linf.length, 0u);
      EXPECT_TRUE(linf.buffer.empty());
    }
  }
  Misbehaviour m;
  // Cut at 30 of 46 bytes, the body is short of what was announced, reported as ERR_READ_DATA.
  m.shortBody = 30;
  server_->SetMisbehaviour(m);
  Replace("LINF.bin", twoA);
  coursedb::LanguageInformation linf;
  EXPECT_EQ(coursedb::LoadLINF(web_, linf, 1), 1);
  EXPECT_TRUE(sink_.Contains("*** LoadLINF(): ERR_READ_DATA [" + url + "]\r\n"));
}

TEST_F(SampleServerTest, FirmwareAndVoiceFilesInTheirLinksForms) {
  coursedb::ServerInformation info;
  ASSERT_EQ(Load(info), coursedb::kServerInfoOk);
  // The registry ends at the first entry whose model is 0, or after kEntries entries.
  for (int i = 0; i < core::ModelRegistry::kEntries && info.registry.entries[i].model != 0; ++i) {
    const int32_t model = info.registry.entries[i].model;
    auto fw = web::FetchFirmware(web_, info.registry, 1, model);
    ASSERT_TRUE(fw.has_value()) << model;
    ASSERT_GE(fw->size(), 20000u) << model;
    const std::string head(fw->begin(), fw->begin() + 4);
    // The firmware form depends on the model: from 604 on a K2FF file whose two lengths at offsets
    // 4 and 8 must fit in it after its 12-byte head, 119 and 124 a whole number of 256-byte
    // blocks, 154 and 164 a command packet, and all others a BRMS file of 512-byte blocks marked 1
    // at offset 258.
    if (model >= 604) {
      EXPECT_EQ(head, "K2FF") << model;
      uint32_t F = 0, G = 0;
      core::ReadU32LE(*fw, 4, F);
      core::ReadU32LE(*fw, 8, G);
      EXPECT_GE(fw->size(), 12u + F + G) << model;
    } else if (model == 119 || model == 124) {
      EXPECT_EQ(fw->size() % 256, 0u) << model;
    } else if (model == 154 || model == 164) {
      // The two-pipe loader's command packet, then the image from 1024 on.
      EXPECT_EQ(head.substr(0, 2), "<$") << model;
      uint32_t length = 0;
      core::ReadU32LE(*fw, 6, length);
      EXPECT_EQ(fw->size(), 1024u + length) << model;
      EXPECT_EQ(fw->size() % 64, 0u) << model;
    } else {
      EXPECT_EQ(head, "BRMS") << model;
      EXPECT_EQ((*fw)[256], '$');
      EXPECT_EQ((*fw)[258], 1) << model;  // firmware
      EXPECT_EQ(fw->size() % 512, 0u) << model;
    }
    // Each entry's voice languages end at 0xFF.
    for (uint8_t language : info.registry.voiceLists[i]) {
      if (language == 0xFF) break;
      const std::string url =
          web::MakeServerUrl(web_.bases, 1, web::kVoiceData, VoiceModelGroup(model), language);
      // The size query gives the length to download; exactly that many bytes must come back, and
      // byte 258 is 2 for voice data where firmware has 1.
      const int64_t length = web::QueryServerFile(web_, url);
      ASSERT_GE(length, 1024) << url;
      core::Bytes voice(static_cast<size_t>(length));
      ASSERT_EQ(web::DownloadToMemory(web_, url, voice.data(), voice.size(), nullptr), length);
      EXPECT_EQ(core::Bytes(voice.begin(), voice.begin() + 12),
                (core::Bytes{'B', 'R', 'M', 'S', 'C', 0, 0, 'd', 0x84, 0x75, 0x55, 0x82}));
      EXPECT_EQ(voice[256], '$');
      EXPECT_EQ(voice[257], 0);
      EXPECT_EQ(voice[258], 2);  // data
    }
  }
  EXPECT_EQ(
      web::ProbeServerFile(web_, web::MakeServerUrl(web_.bases, 1, web::kPopupPage, 3)).fileClass,
      web::kClassPopupPage);
}

TEST(ServerInfoCodec, DumpAndEncodeAreInverse) {
  // Encoding for region 2, dumping to the flat shape and encoding that again gives the same bytes,
  // so the encoder takes both the nested sample shape and the flat one.
  const core::Bytes file = EncodeServerInformation(SampleInfo(), 2);
  const nlohmann::json flat = DumpServerInformation(file);
  EXPECT_EQ(EncodeServerInformation(flat), file);
  EXPECT_EQ(flat.at("names").size(), FlattenServerInformation(SampleInfo(), 2).at("names").size());
  EXPECT_EQ(flat.at("models").size(), SampleInfo().at("models").size());
  const nlohmann::json linf = {
      {"word", 3}, {"a", {"00112233445566778899aa"}}, {"b", {"00112233445566778899"}}, {"tail", 9}};
  EXPECT_EQ(DumpLanguageInformation(EncodeLanguageInformation(linf)), linf);
}

TEST(ServerInfoCodec, RefusesWhatTheFormatCannotHold) {
  auto info = SampleInfo();
  // Erasing index 4 leaves four models; a voice list on the first model and 60 zero bytes are
  // refused too.
  info["models"].erase(4);
  EXPECT_THROW(EncodeServerInformation(info), std::runtime_error);  // four models
  info = SampleInfo();
  info["models"][0]["voices"] = {1};
  EXPECT_THROW(EncodeServerInformation(info), std::runtime_error);  // a list in the first five
  EXPECT_THROW(DumpServerInformation(core::Bytes(60, 0)), std::runtime_error);
}

// A number its field cannot hold is refused by the field's name, never cut
// to the field's width (a time zone of 300 written as 44).
TEST(ServerInfoCodec, RefusesNumbersOutsideTheirField) {
  using nlohmann::json;
  // Each case holds a JSON pointer into the sample, a value its field cannot hold, and the quoted
  // field name the error must contain.
  const struct {
    const char* pointer;
    json value;
    const char* named;
  } cases[] = {
      {"/countries/0/timeZone", 300, "\"timeZone\""},
      {"/countries/0/timeZone", -1, "\"timeZone\""},
      {"/countries/0/regions/0/timeZone", 21.5, "\"timeZone\""},
      {"/countries/0/group", -4, "\"group\""},
      {"/countries/0/code", 4294967378LL, "\"code\""},
      {"/models/5/voices/0", 4294967297LL, "\"voices\""},
      {"/models/5/voices/0", 255, "\"voices\""},
      {"/models/0/latest", 2147483648LL, "\"latest\""},
      {"/models/0/model", -354, "\"model\""},
      {"/version", -7, "\"version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.value.dump());
    json info = SampleInfo();
    // The pointer must already exist, so each case replaces a real field rather than adding a new
    // one.
    ASSERT_TRUE(info.contains(json::json_pointer(c.pointer)));
    info[json::json_pointer(c.pointer)] = c.value;
    // Encoding must throw; if it returns, the case fails as "accepted".
    try {
      EncodeServerInformation(info);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  // The flat shape and the language information file alike.
  json flat = DumpServerInformation(EncodeServerInformation(SampleInfo()));
  // The flat shape is checked too, with a time zone of 256 in the index.
  flat["index"][0]["timeZone"] = 256;
  EXPECT_THROW(EncodeServerInformation(flat), std::runtime_error);
  EXPECT_THROW(EncodeLanguageInformation({{"word", -1}}), std::runtime_error);
  EXPECT_THROW(EncodeLanguageInformation({{"tail", 4294967296LL}}), std::runtime_error);
}

// Each server issues device ids that differ from each other and from another server's, and keeps
// outside requests from escaping its data folder.
TEST(ReferenceServerIdentities, UniquePerRequest) {
  const fs::path folder = fs::temp_directory_path() / ("qlm-ids-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ServerOptions options;
  options.dataFolder = folder.string();
  options.recordFile = (folder / "posts.jsonl").string();
  ReferenceServer server(options);
  ASSERT_TRUE(server.Start());
  platform::CurlHttpTransport http;
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    // Each answer is 15 bytes beginning "nrvV"; the set keeps only distinct ones, so a repeat
    // would show up in its size.
    const auto answer =
        http.Post(server.Url() + "/QLM/NewDevID.php",
                  "content-type:application/x-www-form-urlencoded", "MODEL=QL354", 5000, 1024);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.substr(0, 4), "nrvV");
    // Exactly what a device keeps, so that it reads back as issued.
    EXPECT_EQ(answer.body.size(), 15u);
    ids.insert(answer.body);
  }
  // A second server (tests run many at once) hands out others.
  const fs::path other = folder / "other";
  fs::create_directories(other);
  // The second server has no record file, so only the first server's 20 posts end up in the
  // record.
  ServerOptions otherOptions;
  otherOptions.dataFolder = other.string();
  ReferenceServer second(otherOptions);
  ASSERT_TRUE(second.Start());
  for (int i = 0; i < 20; ++i) {
    ids.insert(http.Post(second.Url() + "/QLM/NewDevID.php", "", "MODEL=QL354", 5000, 1024).body);
  }
  second.Stop();
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(ReferenceServer::ReadRecords(options.recordFile).size(), 20u);
  // Nothing outside the data folder can be fetched.
  std::unique_ptr<platform::HttpResponse> response;
  // "%2e%2e" is an encoded "..": the request opens, but the answer is 404 rather than the record
  // file.
  ASSERT_EQ(http.OpenGet(server.Url() + "/QLMData/%2e%2e/posts.jsonl", response),
            platform::kHttpOpened);
  EXPECT_EQ(response->Status(), 404);
  response.reset();
  // Nor does a folder pass for an empty file.
  fs::create_directories(folder / "sub");
  ASSERT_EQ(http.OpenGet(server.Url() + "/QLMData/sub", response), platform::kHttpOpened);
  EXPECT_EQ(response->Status(), 404);
  response.reset();
  server.Stop();
  fs::remove_all(folder);
}

// The sample catalogue as the server publishes it, loaded the way start-up
// loads it: probe, download in pieces with progress, validate, sort.
core::Bytes SampleCatalogueFile(coursedb::Catalogue& catalogue) {
  // CatalogueFromJson and WriteCatalogue return false on success; EXPECT is used because the
  // function returns a value and cannot ASSERT.
  std::ifstream in(kSources / "../QLDB20.json");
  std::string error;
  core::Bytes file;
  EXPECT_FALSE(CatalogueFromJson(Json::parse(in), catalogue, error)) << error;
  EXPECT_FALSE(coursedb::WriteCatalogue(catalogue, file, error)) << error;
  return file;
}

TEST_F(SampleServerTest, LoadsTheSampleCatalogueFromTheServer) {
  coursedb::Catalogue catalogue;
  const core::Bytes file = SampleCatalogueFile(catalogue);
  Replace("QLDB20.bin", file);

  // LoadBDB returns false on success, true on failure; the failure lines below carry this URL.
  const std::string url = web::MakeServerUrl(web_.bases, 1, 3);
  coursedb::CourseDatabase db;
  core::RecordingProgressBar bar;
  ASSERT_FALSE(coursedb::LoadBDB(db, web_, url, &bar, 1)) << sink_.Text();
  EXPECT_TRUE(db.loaded());
  EXPECT_EQ(db.summary().NC, static_cast<int32_t>(catalogue.clubs.size()));
  EXPECT_EQ(db.image().size(), file.size());
  // The progress bar is back at 0 once the download is done.
  EXPECT_EQ(bar.Position(), 0);  // back to 0 once the download is done

  // A file that is not a course database leaves nothing loaded.
  Replace("QLDB20.bin", core::Bytes(64, 'x'));
  EXPECT_TRUE(coursedb::LoadBDB(db, web_, url, &bar, 1));
  EXPECT_FALSE(db.loaded());
  EXPECT_TRUE(sink_.Contains("*** LoadBDB(): ERR_OPEN_URL [" + url + "]\r\n"));

  // A damaged one is refused by the validation.
  core::Bytes damaged = file;
  // One changed byte passes the download but fails validation, reported as ERR_DATA (BDB).
  damaged[5] = '1';
  Replace("QLDB20.bin", damaged);
  EXPECT_TRUE(coursedb::LoadBDB(db, web_, url, &bar, 1));
  EXPECT_FALSE(db.loaded());
  EXPECT_TRUE(sink_.Contains("*** LoadBDB(): ERR_DATA (BDB)\r\n"));
}

// What start-up loads from the server is what the region names and the DB25
// image builder read: region names in the interface language, time zones in
// image order, the language information block after the end marks.
TEST_F(SampleServerTest, ServerDataFeedsRegionNamesAndDb25Images) {
  coursedb::ServerInformation info;
  ASSERT_EQ(Load(info, 1), coursedb::kServerInfoOk) << sink_.Text();
  // Tables built from the loaded information must give the same time zone as the lookup on the
  // information itself.
  coursedb::ServerInformationTables tables(info);
  EXPECT_EQ(coursedb::RegionName(tables, 82031, 1), u"\uACBD\uAE30");  // Gyeonggi in Korean
  EXPECT_EQ(coursedb::RegionName(tables, 81010, 0), u"Hokkaido");
  EXPECT_EQ(tables.TimeZoneOfRegion(log_, 81023), coursedb::TimeZoneOfRegion(log_, info, 81023));

  coursedb::Catalogue catalogue;
  Replace("QLDB20.bin", SampleCatalogueFile(catalogue));
  coursedb::CourseDatabase db;
  ASSERT_FALSE(coursedb::LoadBDB(db, web_, web::MakeServerUrl(web_.bases, 1, 3), nullptr, 1));
  coursedb::MarkWriteSet(db, 10);  // initialise: every club

  coursedb::LanguageInformation linf;
  // linf is filled through linfSource while the image is sized and made, and is loaded by the time
  // MakeBDB returns.
  coursedb::ServerLanguageInformation linfSource(web_, linf, 1);
  core::DatabaseSummary summary;
  ASSERT_FALSE(coursedb::SizeBDB(log_, db, 25, summary, true, false, &linfSource)) << sink_.Text();
  // SizeBDB sets summary.EA; the image is allocated to it and resized to summary.EA as it stands
  // after MakeBDB.
  core::Bytes image(static_cast<size_t>(summary.EA));
  ASSERT_FALSE(
      coursedb::MakeBDB(log_, db, 25, summary, true, false, image, 0x11, {&tables, &linfSource}))
      << sink_.Text();
  ASSERT_TRUE(linf.Loaded());
  image.resize(static_cast<size_t>(summary.EA));

  coursedb::DeviceImageInfo read;
  std::string error;
  ASSERT_FALSE(coursedb::ReadDeviceImage(image, read, error)) << error;
  EXPECT_EQ(read.version, 25);
  EXPECT_EQ(read.summary.NC, db.summary().NC);
  EXPECT_EQ(read.languageInfoLength, linf.length);
  ASSERT_EQ(read.timeZones.size(), read.clubs.size());
  for (size_t i = 0; i < read.clubs.size(); ++i) {
    // The region is the club code divided by 1000: a code of 81023001 gives region 81023.
    const uint32_t region = read.clubs[i].record.CCODE / 1000;
    EXPECT_EQ(read.timeZones[i], tables.TimeZoneOfRegion(log_, region)) << region;
  }
}

}  // namespace
}  // namespace qlm::tools

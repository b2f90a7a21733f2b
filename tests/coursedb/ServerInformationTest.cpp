/*
 * Tests parsing of the server information file. Fixture writes a whole valid file field by field,
 * and its override fields let a test corrupt one count or tag at a time. Parse moves the bytes
 * into a ServerInformation and runs ParseServerInformation with a capturing log and scripted
 * message boxes. It then collects the result code, the parsed info, the boxes shown and the log
 * lines. Tests cover a clean read of every table, the optional voice lists and time zones, the
 * version check, each rejection with its box text, sorting of the region index, time zone lookup,
 * the zero-run decoding of stored files and firmware lookup.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "core/Text.h"
#include "coursedb/ServerInformation.h"

namespace qlm::coursedb {
namespace {

// A decoded server information file, written field by field so that a test
// can bend any of them.
struct Name {
  // Each name record takes 4 + 4 + 80 × 2 = 168 bytes in the file, and the name is zero-padded to
  // 80 UTF-16 units.
  int32_t code;
  int32_t language;
  std::u16string name;
};
struct Fixture {
  int32_t version = 7;
  std::vector<Name> names = {{82, 1, u"Korea"},    {1, 1, u"usa"},       {82001, 1, u"Seoul"},
                             {82002, 1, u"Busan"}, {81010, 1, u"Tokyo"}, {81, 1, u"Japan"},
                             {1001, 1, u"alabama"}};
  std::vector<std::pair<int32_t, int32_t>> groups = {{82, 0}, {1, 2}, {81, 0}};
  // Index entries point into names. The first N1 entries are the countries (Korea, usa, Japan),
  // and the rest are regions.
  std::vector<uint32_t> index = {0, 1, 5, 2, 3, 4, 6};  // N1 = 3 countries
  uint32_t i2 = 2;
  std::vector<std::pair<int32_t, int32_t>> models = {{119, 200}, {124, 210}, {154, 110}, {164, 215},
                                                     {174, 120}, {354, 21},  {404, 130}};
  // A value of -1 writes the real table size, and any other value writes that count in place of it
  // while the table itself stays unchanged. The same holds for the voice count and the model byte
  // below.
  int32_t modelCountOverride = -1;
  std::vector<std::u16string> voiceNames = {u"English", u"Korean", u"Extra 1"};
  int32_t voiceCountOverride = -1;
  // Each row has one byte per voice name. Rows exist only for models after the fifth, so seven
  // models give rows 5 and 6.
  std::vector<std::vector<uint8_t>> voiceLists = {{1, 0, 255}, {6, 4, 2}};  // rows 5, 6
  int32_t modelByteOverride = -1;
  // The length is given so the four tag bytes are taken exactly.
  std::string urlTag = std::string("URL\x07", 4);
  // The file has 16 link slots of 80 bytes each. Slots past this list are written empty.
  std::vector<std::string> links = {"http://www.quorvel.com/", "", "", "", "http://dl/"};
  bool timeZones = true;
  // One byte per index position, so fewer than NA bytes makes the table not count.
  std::vector<uint8_t> zones = {0, 0, 0, 18, 18, 18, 0};  // per index position
  std::string padding = "pad";

  // The header is "QL", the version, 26 zero bytes, then ND, N1, I2 and NA, for 48 bytes. ND
  // therefore sits at offset 32 and I2 at 40, which the size rejection case overwrites. Tagged
  // sections follow in fixed order: "QLFW" models, "QLVD" voice names, the model count again as
  // one byte, voice lists, the URL tag with 16 slots, padding, then the optional "TZ" table.
  core::Bytes Build() const {
    core::ByteWriter w;
    w.Append(std::string_view("QL"));
    w.U32LE(static_cast<uint32_t>(version));
    w.Zeros(26);
    w.U32LE(static_cast<uint32_t>(names.size()));
    w.U32LE(static_cast<uint32_t>(groups.size()));
    w.U32LE(i2);
    w.U32LE(static_cast<uint32_t>(index.size()));
    for (const auto& n : names) {
      w.U32LE(static_cast<uint32_t>(n.code));
      w.U32LE(static_cast<uint32_t>(n.language));
      for (size_t i = 0; i < 80; ++i) w.U16LE(i < n.name.size() ? n.name[i] : 0);
    }
    for (const auto& [country, group] : groups) {
      w.U32LE(static_cast<uint32_t>(country));
      w.U32LE(static_cast<uint32_t>(group));
    }
    for (uint32_t e : index) w.U32LE(e);
    w.Append(std::string_view("QLFW"));
    w.U32LE(static_cast<uint32_t>(modelCountOverride >= 0 ? modelCountOverride : models.size()));
    for (const auto& [model, fw] : models) {
      w.U32LE(static_cast<uint32_t>(model));
      w.U32LE(static_cast<uint32_t>(fw));
    }
    w.Append(std::string_view("QLVD"));
    w.U32LE(
        static_cast<uint32_t>(voiceCountOverride >= 0 ? voiceCountOverride : voiceNames.size()));
    for (const auto& v : voiceNames) {
      for (size_t i = 0; i < 24; ++i) w.U16LE(i < v.size() ? v[i] : 0);
    }
    // The model count is repeated as a single byte, and the parser checks it against the count
    // after "QLFW".
    w.U8(static_cast<uint32_t>(modelByteOverride >= 0 ? modelByteOverride : models.size()));
    for (const auto& row : voiceLists) w.Append(core::ByteSpan(row.data(), row.size()));
    w.Append(urlTag);
    for (size_t t = 0; t < 16; ++t) {
      std::string slot = t < links.size() ? links[t] : "";
      slot.resize(80, '\0');
      w.Append(slot);
    }
    w.Append(padding);
    if (timeZones) {
      w.Append(std::string_view("TZ"));
      w.Append(core::ByteSpan(zones.data(), zones.size()));
    }
    return w.bytes();
  }
  // Offset of the "QLFW" tag.
  uint64_t F() const { return 48 + 168 * names.size() + 8 * groups.size() + 4 * index.size(); }
};

struct Parsed {
  int result;
  ServerInformation info;
  std::vector<core::ScriptedMessageBoxes::Shown> boxes;
  std::vector<std::string> log;
};

Parsed Parse(core::Bytes bytes) {
  core::CapturingSink sink;
  core::Log log(&sink);
  core::ScriptedMessageBoxes boxes;
  Parsed p;
  // The parser reads from info.buffer, so the bytes must be moved in before the call.
  p.info.buffer = std::move(bytes);
  p.result = ParseServerInformation(log, boxes, p.info);
  p.boxes = boxes.Boxes();
  p.log = sink.Lines();
  return p;
}

// With seven models, registry entry 7 stays empty, and voice list rows 0 to 4 stay at 0xFF because
// only models after the fifth carry a row. Links are kept both as bytes and as wide text.
TEST(ParseServerInformation, ReadsEveryTable) {
  Fixture f;
  const Parsed p = Parse(f.Build());
  ASSERT_EQ(p.result, kServerInfoOk);
  EXPECT_TRUE(p.boxes.empty());
  const ServerInformation& info = p.info;
  EXPECT_EQ(info.ND, 7u);
  EXPECT_EQ(info.N1, 3u);
  EXPECT_EQ(info.NA, 7u);
  EXPECT_EQ(info.I2, 2u);
  EXPECT_EQ(info.RecordCode(2), 82001);
  EXPECT_EQ(info.RecordName(4), u"Tokyo");
  EXPECT_EQ(info.GroupCountry(1), 1);
  EXPECT_EQ(info.GroupRegion(1), 2);
  EXPECT_EQ(LookupLatestFirmware(info.registry, 354), 21);
  EXPECT_EQ(LookupLatestFirmware(info.registry, 404), 130);
  EXPECT_EQ(info.registry.entries[7].model, 0);
  for (int row = 0; row < 5; ++row) EXPECT_EQ(info.registry.voiceLists[row][0], 0xFF) << row;
  EXPECT_EQ(info.registry.voiceLists[5][0], 1);
  EXPECT_EQ(info.registry.voiceLists[5][1], 0);
  EXPECT_EQ(info.registry.voiceLists[5][2], 0xFF);
  EXPECT_EQ(info.registry.voiceLists[6][2], 2);
  EXPECT_EQ(info.registry.voiceLists[6][3], 0xFF);  // beyond K: untouched
  EXPECT_EQ(info.voiceNames[2], u"Extra 1");
  EXPECT_EQ(info.voiceNames[3], u"");
  EXPECT_EQ(info.linkTexts[0], "http://www.quorvel.com/");
  EXPECT_EQ(info.linkTextsWide[4], u"http://dl/");
  ASSERT_TRUE(info.timeZones.has_value());
  EXPECT_EQ(info.TimeZoneAt(3), 18);
}

// With five models no voice list bytes follow the model byte, and the links still line up, as the
// first link shows.
TEST(ParseServerInformation, FiveModelsCarryNoVoiceLists) {
  Fixture f;
  f.models.resize(5);
  f.voiceLists.clear();
  const Parsed p = Parse(f.Build());
  ASSERT_EQ(p.result, kServerInfoOk);
  for (int row = 0; row < core::ModelRegistry::kEntries; ++row) {
    for (uint8_t b : p.info.registry.voiceLists[row]) ASSERT_EQ(b, 0xFF) << row;
  }
  EXPECT_EQ(p.info.linkTexts[0], "http://www.quorvel.com/");
}

// Version 6 is still read through to the end, including firmware, links and time zones. It returns
// kServerInfoNeedsUpdate and logs one line, while version 7 logs nothing.
TEST(ParseServerInformation, OldVersionParsesWholeAndAsksForAnUpdate) {
  for (int32_t version : {6, 7}) {
    Fixture f;
    f.version = version;
    const Parsed p = Parse(f.Build());
    EXPECT_EQ(p.result, version == 6 ? kServerInfoNeedsUpdate : kServerInfoOk);
    EXPECT_EQ(p.log, version == 6 ? std::vector<std::string>{">>> NEED UPDATE!\r\n"}
                                  : std::vector<std::string>{});
    EXPECT_EQ(LookupLatestFirmware(p.info.registry, 354), 21);
    EXPECT_EQ(p.info.linkTexts[4], "http://dl/");
    EXPECT_TRUE(p.info.timeZones.has_value());
  }
}

// A file without "TZ" still parses as OK but shows one box. The missing table is logged again only
// when a time zone is later looked up.
TEST(ParseServerInformation, MissingTimeZonesAreReportedOnce) {
  Fixture f;
  f.timeZones = false;
  Parsed p = Parse(f.Build());
  EXPECT_EQ(p.result, kServerInfoOk);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, "No TZ Information!");
  core::CapturingSink sink;
  core::Log log(&sink);
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 82001), 255);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** NO TIME ZONE DATA!\r\n"});

  // "TZ" with fewer than NA bytes after it does not count.
  f.timeZones = true;
  f.zones.resize(6);
  EXPECT_FALSE(Parse(f.Build()).info.timeZones.has_value());
}

TEST(ParseServerInformation, RejectionsShowTheirText) {
  const Fixture base;
  const uint64_t F = base.F();
  // With the defaults, afterModels = 1276 + 8 + 56 = 1340 (tag and count, then 8 bytes per model).
  // vd = 1340 + 8 + 144 = 1492 (48 bytes per voice name). url = 1492 + 1 + 6 = 1499 (the model
  // byte plus two rows of three).
  const uint64_t afterModels = F + 8 + 8 * base.models.size();
  const uint64_t vd = afterModels + 8 + 48 * base.voiceNames.size();
  const uint64_t url = vd + 1 + 3 * 2;
  struct Case {
    const char* what;
    std::function<core::Bytes()> make;
    std::string text;
  } cases[] = {
      {"48 bytes",
       [&] {
         auto b = base.Build();
         b.resize(48);
         return b;
       },
       "*** ERR_SIZE [48]"},
      {"header",
       [&] {
         auto b = base.Build();
         // The expected text shows the byte 0x01 as an underscore.
         b[0] = 'X', b[1] = 0x01;
         return b;
       },
       "*** ERR_HEADER [X_]"},
      {"N1 > NA",
       [&] {
         Fixture f;
         f.groups.resize(8, {1, 1});
         return f.Build();
       },
       "*** ERR_DATA [N1=8,NA=7,I2=2,ND=7]"},
      {"I2 > ND",
       [&] {
         Fixture f;
         f.i2 = 8;
         return f.Build();
       },
       "*** ERR_DATA [N1=3,NA=7,I2=8,ND=7]"},
      {"tables longer than the file",
       [&] {
         auto b = base.Build();
         // Setting I2 to 0 gets past the I2 ≤ ND check, so the size check is what rejects this. It
         // compares the file length with 4 × NA + 168 × ND + 8 × N1.
         core::PutU32LE(b.data() + 32, 1000);  // ND
         core::PutU32LE(b.data() + 40, 0);
         return b;
       },
       core::Format("*** ERR_SIZE [%zu,%d]", base.Build().size(), 4 * 7 + 168 * 1000 + 8 * 3)},
      {"index entry",
       [&] {
         Fixture f;
         f.index[4] = 7;
         return f.Build();
       },
       "*** ERR_INDEX [4,7,7]\r\n"},
      {"QLFW",
       [&] {
         auto b = base.Build();
         b[F + 3] = 'X';
         return b;
       },
       core::Format("*** ERR_HEADER (QLFW) [QLFX] @ [%ld]", static_cast<long>(F))},
      {"4 models",
       [&] {
         Fixture f;
         f.modelCountOverride = 4;
         return f.Build();
       },
       "*** ERR_DATA (#FW) [4 > 48]"},
      {"49 models",
       [&] {
         Fixture f;
         f.modelCountOverride = 49;
         return f.Build();
       },
       "*** ERR_DATA (#FW) [49 > 48]"},
      {"QLVD",
       [&] {
         auto b = base.Build();
         b[afterModels] = 'q';
         return b;
       },
       core::Format("*** ERR_HEADER (QLVD) [qLVD] @ [%ld]", static_cast<long>(afterModels))},
      {"33 voice names",
       [&] {
         Fixture f;
         f.voiceCountOverride = 33;
         return f.Build();
       },
       "*** ERR_DATA (#VD) [33 > 32]"},
      {"model count again",
       [&] {
         Fixture f;
         f.modelByteOverride = 6;
         return f.Build();
       },
       "*** ERR_DATA (#MODEL) [6,7]"},
      {"URL7",
       [&] {
         Fixture f;
         f.urlTag = std::string("URL\x08", 4);
         return f.Build();
       },
       core::Format("*** ERR_HEADER (URL7) [URL(8)] @ [%ld]", static_cast<long>(url))},
      {"ends inside the voice lists",
       [&] {
         auto b = base.Build();
         // The file stops inside the voice lists, and the box gives both the actual length and the
         // offset the lists need to reach.
         b.resize(vd + 3);
         return b;
       },
       core::Format("*** ERR_SIZE [%ld,%ld]", static_cast<long>(vd + 3),
                    static_cast<long>(vd + 1 + 6))},
  };
  // Every rejection returns kServerInfoMalformed and shows exactly one box with style 0. It also
  // leaves ND at 0, the registry empty and no time zones.
  for (const auto& c : cases) {
    const Parsed p = Parse(c.make());
    EXPECT_EQ(p.result, kServerInfoMalformed) << c.what;
    ASSERT_EQ(p.boxes.size(), 1u) << c.what;
    EXPECT_EQ(p.boxes[0].text, c.text) << c.what;
    EXPECT_EQ(p.boxes[0].style, 0) << c.what;  // the warning box
    // Nothing of a rejected file is left to look things up in.
    EXPECT_EQ(p.info.ND, 0u) << c.what;
    EXPECT_EQ(p.info.registry.entries[0].model, 0) << c.what;
    EXPECT_FALSE(p.info.timeZones) << c.what;
  }
}

// Countries, the first N1 entries, are sorted apart from the regions. Names compare without regard
// to case, as alabama before Busan shows.
TEST(SortRegionIndex, CountriesAndRegionsByNameWithTheirTimeZones) {
  Fixture f;
  Parsed p = Parse(f.Build());
  ASSERT_EQ(p.result, kServerInfoOk);
  SortRegionIndex(p.info);
  std::vector<std::u16string> order;
  std::vector<uint8_t> zones;
  for (uint32_t i = 0; i < p.info.NA; ++i) {
    order.push_back(p.info.RecordName(p.info.IndexEntry(i)));
    zones.push_back(p.info.TimeZoneAt(i));
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"Japan", u"Korea", u"usa", u"alabama", u"Busan",
                                                u"Seoul", u"Tokyo"}));
  // Seoul and Busan were 18 and 18, Tokyo 18, alabama 0: each byte stays
  // with its record.
  EXPECT_EQ(zones, (std::vector<uint8_t>{0, 0, 0, 0, 18, 18, 18}));
}

TEST(TimeZoneOfRegion, RegionsAndTheJapaneseRule) {
  Fixture f;
  // The zone bytes are given by index position, so lookups after sorting check that each byte
  // moved with its record.
  f.zones = {1, 2, 3, 4, 5, 6, 7};  // Seoul 4, Busan 5, Tokyo 6, alabama 7
  Parsed p = Parse(f.Build());
  SortRegionIndex(p.info);
  core::Log log;
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 82001), 4);
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 82002), 5);
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 1001), 7);
  // A Japanese region code is looked up with its last digit zeroed.
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 81013), 6);  // looks for 81010
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 81010), 6);
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 82003), 255);
  EXPECT_EQ(TimeZoneOfRegion(log, p.info, 82), 255);  // countries are not regions
}

// A stored file is a four-byte little-endian decoded length, then bytes in which a 0 is followed
// by a count of zeros.
TEST(DecodeServerInformationFile, LengthAndZeroRuns) {
  core::CapturingSink sink;
  core::Log log(&sink);
  // "QL", then five zeros as one run: decodes to 7 bytes.
  core::Bytes stored = {7, 0, 0, 0, 'Q', 'L', 0, 5};
  auto decoded = DecodeServerInformationFile(log, stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (core::Bytes{'Q', 'L', 0, 0, 0, 0, 0}));

  // Runs that would make more than D bytes.
  stored = {6, 0, 0, 0, 'Q', 'L', 0, 5};
  EXPECT_FALSE(DecodeServerInformationFile(log, stored));
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** GetQLMIFromWeb(): ERR_UNCOMPRESS (1)\r\n"});

  // A length no file of ours comes near is refused before any allocation.
  sink.Clear();
  stored = {0xFF, 0xFF, 0xFF, 0xFF, 'Q', 'L', 0, 5};
  EXPECT_FALSE(DecodeServerInformationFile(log, stored));
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{
                "*** GetQLMIFromWeb(): ERR_MEMORY (UNCOMPRESS) [4294967295 bytes]\r\n"});
}

// The first entry with a matching model wins, so 354 gives 21 and not 30. The search ends at the
// first entry whose model is 0, so 704 stored after an empty entry is not found. With every entry
// filled, a match at index 47 is still reached.
TEST(LookupLatestFirmware, FirstMatchUntilTheListEnds) {
  core::ModelRegistry r;
  r.entries[0] = {174, 120};
  r.entries[1] = {354, 21};
  r.entries[2] = {354, 30};
  r.entries[4] = {704, 105};  // after the end (entry 3 is empty)
  EXPECT_EQ(LookupLatestFirmware(r, 354), 21);
  EXPECT_EQ(LookupLatestFirmware(r, 704), -1);
  EXPECT_EQ(LookupLatestFirmware(r, 999), -1);
  EXPECT_EQ(LookupLatestFirmware(core::ModelRegistry{}, 174), -1);
  for (int i = 0; i < core::ModelRegistry::kEntries; ++i) r.entries[i] = {500 + i, i};
  EXPECT_EQ(LookupLatestFirmware(r, 547), 47);
}

}  // namespace
}  // namespace qlm::coursedb

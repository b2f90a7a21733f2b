/*
 * Checks the language tables that Texts loads for each region: lookups before loading and out of
 * range, fonts chosen by language and system version, and that every translation defines the same
 * ids with the same placeholders as English. Loaded builds an AppState and system info, loads, and
 * asserts that no message box appeared, so each test starts from tables known to load. Further
 * tests cover the OwnMessage texts, the filled-in support website, formatting with and without
 * arguments, and the resource parser's rejection of broken lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MessageFormat.h"
#include "core/OwnMessages.h"
#include "core/Texts.h"

namespace qlm::core {
namespace {

// Loads the tables of one language the way the main window does.
Texts Loaded(int regionCode, int osMajor = 6) {
  AppState state;
  // The region code also serves as the language index, as the check below expects.
  state.regionCode = static_cast<uint8_t>(regionCode);
  platform::FixedSystemInfo system;
  // Only the major version is set, and the font test varies it.
  system.osMajorVersion = osMajor;
  ScriptedMessageBoxes boxes;
  Texts texts;
  EXPECT_TRUE(texts.LoadTexts(state, system, boxes)) << regionCode;
  EXPECT_EQ(state.languageIndex, regionCode);
  EXPECT_TRUE(boxes.Boxes().empty());
  return texts;
}

// Text ids 1 to 34 have wording, while id 0 and ids from 35 up stay empty.
bool IsDefinedText(int id) {
  return id >= 1 && id <= 34;
}
// Message ids 0 to 104 have wording except 69 and 94. Callers here pass only non-negative ids.
bool IsDefinedMessage(int id) {
  return id <= 104 && id != 69 && id != 94;
}

// Before LoadTexts every lookup and the font face are empty, and the font height is 0.
TEST(Texts, EverythingIsEmptyBeforeLoading) {
  Texts texts;
  for (int id = 0; id < kTextCount; ++id) EXPECT_EQ(texts.Txt(id), "") << id;
  for (int id = 0; id < kMessageCount; ++id) EXPECT_EQ(texts.Msg(id), "") << id;
  for (int i = 0; i < kVoiceLanguageCount; ++i) EXPECT_EQ(texts.VoiceLanguageName(i), "") << i;
  EXPECT_EQ(texts.FontFace(), "");
  EXPECT_EQ(texts.InterfaceFont().height, 0);
}

TEST(Texts, LookupsAnswerOutOfRangeIds) {
  Texts texts = Loaded(kEnglish);
  // Ids up to 39 return their text or empty. From 40 up, and for negative ids, a fixed error text
  // comes back.
  EXPECT_EQ(texts.Txt(39), "");
  EXPECT_EQ(texts.Txt(40), "INDEX ERROR! (TXT)");
  EXPECT_EQ(texts.Txt(-1), "INDEX ERROR! (TXT)");
  EXPECT_EQ(texts.Msg(104), "Checking the file system...<br/>Please wait.");
  // Messages follow the same rule, with the bound at 128.
  EXPECT_EQ(texts.Msg(127), "");
  EXPECT_EQ(texts.Msg(128), "INDEX ERROR! (MSG)");
  EXPECT_EQ(texts.Msg(-1), "INDEX ERROR! (MSG)");
  EXPECT_EQ(texts.VoiceLanguageName(16), "Sweden");
  // Voice names run from 0 to 16, and an index out of that range gives empty text, not an error
  // text.
  EXPECT_EQ(texts.VoiceLanguageName(17), "");
  EXPECT_EQ(texts.VoiceLanguageName(-1), "");
  // Out-of-range answers do not depend on anything being loaded.
  EXPECT_EQ(Texts().Txt(40), "INDEX ERROR! (TXT)");
  EXPECT_EQ(Texts().Msg(128), "INDEX ERROR! (MSG)");
}

TEST(Texts, FontFollowsLanguageAndSystemVersion) {
  struct Case {
    int region, osMajor;
    const char* face;
    int height;
  } cases[] = {
      {0, 6, "Calibri", 16},         {0, 5, "Tahoma", 16},  {1, 6, "맑은 고딕", 16},
      {1, 5, "돋움체", 12},          {2, 10, "Meiryo", 18}, {2, 5, "MS PGothic", 14},
      {3, 6, "Microsoft YaHei", 18}, {3, 0, "Sim Sun", 14},
  };
  // Each region gets its own face and height, and a lower system version switches to another face,
  // sometimes with another height.
  for (const auto& c : cases) {
    Texts texts = Loaded(c.region, c.osMajor);
    EXPECT_EQ(texts.FontFace(), c.face) << c.region << "/" << c.osMajor;
    EXPECT_EQ(texts.InterfaceFont().face, c.face);
    EXPECT_EQ(texts.InterfaceFont().height, c.height) << c.region << "/" << c.osMajor;
  }
}

TEST(Texts, UnknownRegionLoadsNothing) {
  for (int region : {4, 255}) {
    AppState state;
    state.regionCode = static_cast<uint8_t>(region);
    platform::FixedSystemInfo system;
    ScriptedMessageBoxes boxes;
    Texts texts;
    EXPECT_FALSE(texts.LoadTexts(state, system, boxes));
    // Exactly one box reports the failure, with style 0, and languageIndex becomes 255.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "QLM LANGUAGE ERROR! (FONT)");
    EXPECT_EQ(boxes.Boxes()[0].style, 0);  // no icon
    EXPECT_FALSE(boxes.Boxes()[0].warning);
    EXPECT_EQ(state.languageIndex, 255);
    EXPECT_EQ(texts.FontFace(), "");
    EXPECT_EQ(texts.Txt(1), "");
    EXPECT_EQ(texts.Msg(0), "");
  }
}

TEST(Texts, EachLanguageHasItsOwnTexts) {
  struct Case {
    int language;
    bool message;
    int id;
    const char* text;
  } cases[] = {
      {kEnglish, false, 1, "CONNECT\nDEVICE"},
      {kEnglish, true, 5, "Upon connecting the device to PC,\r\nplease click [CONNECT] button."},
      // The shipped English wording, odd spellings included: these rows must
      // not be "corrected".
      {kEnglish, false, 7, "Show Sel"},
      {kEnglish, true, 13,
       "Firmware upgrade required.\r\nPlease close this message and lick [CONNECT] button."},
      {kEnglish, true, 28,
       "An error(%ld) has occurrred while upgrading firmware.\r\nPlease reconnect the device and "
       "upgrade firmware again\r\nby simultaneously clicking [CHANGE LANGUAGES] button and [CTRL] "
       "key."},
      {kEnglish, true, 41,
       "There is a discrepancy between the device's region code (%s)\r\nand Quorvel Manager's "
       "(%s)\r\nPlease download QL Manager at the website for your country."},
      {kEnglish, true, 55,
       "Downloading the selected voice data to the device. Please wait.\r\nPlease do not "
       "disconnect and do not use any other application while donwloading."},
      {kEnglish, true, 61,
       "An error has occurs while loading the latest golf course data via the Internet.\r\n"
       "Please check the Internet connection."},
      {kEnglish, true, 67,
       "New %s is available!<br/>Please click the link below<br/>to download it.<p><a href='%s' "
       "target='_blank' style='text-decoration:underline;'>%s</a></p>"},
      {kKorean, false, 1, "쿼벨 연결"},
      {kJapanese, false, 1, "本体データ確認"},
      {kChinese, false, 1, "连接阔维尔"},
      {kKorean, false, 10, "골프장 정보 업데이트"},
      {kJapanese, false, 10, "コースデータ更新"},
      {kChinese, false, 10, "高尔夫球场信息升级"},
      {kJapanese, false, 11, "QL言語変更"},
      {kKorean, false, 31, "골프장"},
      {kJapanese, false, 31, "ゴルフ場"},
      {kChinese, false, 31, "高尔夫球场"},
      {kKorean, true, 0, "등록된 골프장은 %ld개 입니다."},
      {kJapanese, true, 0, "%ldのゴルフ場が登録されています。"},
      {kChinese, true, 0, "已登录的高尔夫球场为 %ld个."},
      {kKorean, true, 5, "쿼벨와 PC를 연결한 후,\r\n[쿼벨 연결] 버튼을 클릭하세요."},
      {kJapanese, true, 5, "クォーベルを接続したら\r\n［本体データ確認］ボタンを押して下さい。"},
      {kChinese, true, 5, "连接阔维尔与电脑之后，\r\n请单击[连接阔维尔]键."},
      {kChinese, true, 41,
       "QL Manager的地区代码[%s]和阔维尔的地区代码[%s]不一致.\r\n"
       "请在购买阔维尔的地区网站上下载QL Manager."},
  };
  // The array is indexed by language constant and built from regions 0 to 3 in order.
  Texts loaded[kLanguageCount] = {Loaded(0), Loaded(1), Loaded(2), Loaded(3)};
  for (const auto& c : cases) {
    const Texts& t = loaded[c.language];
    EXPECT_EQ(c.message ? t.Msg(c.id) : t.Txt(c.id), c.text) << c.language << " " << c.id;
  }
  for (const Texts& t : loaded) {
    // Texts 29 and 30 read the same in every language.
    EXPECT_EQ(t.Txt(29), "COURSE DATABASE");
    EXPECT_EQ(t.Txt(30), "DEVICE");
  }
  EXPECT_EQ(loaded[kKorean].VoiceLanguageName(0), "영어(여성)");
  EXPECT_EQ(loaded[kJapanese].VoiceLanguageName(9), "スエーデン語");
  EXPECT_EQ(loaded[kJapanese].VoiceLanguageName(16), "スウェーデン");
  EXPECT_EQ(loaded[kChinese].VoiceLanguageName(3), "华语");
}

// Each table must define exactly the ids the program shows, and every
// translation must ask for the arguments its callers pass (those of the
// English text), apart from the few rows that read differently on purpose.
TEST(Texts, EveryLanguageDefinesTheSameIdsWithTheSameArguments) {
  struct Different {
    int language, id;
    std::vector<std::string> placeholders;
  };
  // Rows whose placeholders deliberately differ from English: Japanese 20 takes none, and the
  // others take one %ld.
  const std::vector<Different> differences = {
      {kJapanese, 20, {}},     {kChinese, 23, {"%ld"}},  {kJapanese, 63, {"%ld"}},
      {kChinese, 63, {"%ld"}}, {kJapanese, 79, {"%ld"}},
  };
  Texts english = Loaded(kEnglish);
  for (int language = 0; language < kLanguageCount; ++language) {
    Texts t = Loaded(language);
    for (int id = 0; id < kTextCount; ++id) {
      // In every language, a text id is non-empty exactly when it is defined.
      EXPECT_EQ(t.Txt(id).empty(), !IsDefinedText(id)) << language << " text " << id;
      // No caption takes arguments.
      EXPECT_TRUE(Placeholders(t.Txt(id)).empty()) << language << " text " << id;
    }
    for (int id = 0; id < kMessageCount; ++id) {
      EXPECT_EQ(t.Msg(id).empty(), !IsDefinedMessage(id)) << language << " message " << id;
      std::vector<std::string> expected = Placeholders(english.Msg(id));
      for (const auto& d : differences) {
        // A listed difference replaces the English placeholders for that language and id.
        if (d.language == language && d.id == id) expected = d.placeholders;
      }
      EXPECT_EQ(Placeholders(t.Msg(id)), expected) << language << " message " << id;
    }
    for (int i = 0; i < kVoiceLanguageCount; ++i) {
      EXPECT_FALSE(t.VoiceLanguageName(i).empty()) << language << " voice " << i;
    }
  }
}

TEST(Texts, TranslationsNameButtonsByTheirCaptions) {
  struct Button {
    const char* english;
    int captionId;
  } buttons[] = {{"[CONNECT]", 1}, {"[UPDATE]", 10}, {"[CHANGE LANGUAGES]", 11}, {"[OK]", 23}};
  Texts english = Loaded(kEnglish);
  for (int language = kKorean; language < kLanguageCount; ++language) {
    Texts t = Loaded(language);
    for (int id = 0; id < kMessageCount; ++id) {
      for (const auto& b : buttons) {
        // Only messages whose English wording names a button are checked, and the translation must
        // contain that language's caption for the button.
        if (english.Msg(id).find(b.english) == std::string::npos) continue;
        EXPECT_NE(t.Msg(id).find(t.Txt(b.captionId)), std::string::npos)
            << language << " message " << id << " should name " << t.Txt(b.captionId);
      }
    }
  }
}

// The messages of our own say the same in each language: the same values
// in the same order, a translation wherever one is due, and the main
// window's buttons named by the captions the user sees.
TEST(Texts, OwnMessagesSayTheSameInEachLanguage) {
  const struct {
    const char* english;
    int captionId;
  } buttons[] = {{"[CONNECT]", 1}, {"[UPDATE]", 10}, {"[CHANGE LANGUAGES]", 11}};
  // Goes through every own message id from kMsgDamagedCatalogue to kOwnMessageLast.
  for (int id = kMsgDamagedCatalogue; id <= kOwnMessageLast; ++id) {
    const std::string english = OwnMessage(id, kEnglish);
    ASSERT_FALSE(english.empty()) << id;
    for (int language = kKorean; language < kLanguageCount; ++language) {
      const Texts t = Loaded(language);
      const std::string translated = OwnMessage(id, language);
      // A translation equal to the English text counts as untranslated.
      EXPECT_NE(translated, english) << language << " own message " << id;
      EXPECT_EQ(Placeholders(translated), Placeholders(english))
          << language << " own message " << id;
      // Only the three main-window buttons are checked here, without [OK].
      for (const auto& b : buttons) {
        if (english.find(b.english) == std::string::npos) continue;
        EXPECT_NE(translated.find(t.Txt(b.captionId)), std::string::npos)
            << language << " own message " << id << " should name " << t.Txt(b.captionId);
      }
    }
  }
}

TEST(Texts, SupportWebsiteIsFilledIn) {
  for (int language = 0; language < kLanguageCount; ++language) {
    Texts t = Loaded(language);
    for (int id : {11, 62}) {
      // Messages 11 and 62 must contain kSupportWebsite.
      EXPECT_NE(t.Msg(id).find(kSupportWebsite), std::string::npos) << language << " " << id;
    }
    for (int id = 0; id < kMessageCount; ++id) {
      // A brace left in any message would show a resource placeholder such as {SUPPORT_WEBSITE}
      // went unreplaced.
      EXPECT_EQ(t.Msg(id).find('{'), std::string::npos) << language << " " << id;
    }
  }
  EXPECT_EQ(Loaded(kEnglish).Msg(62),
            "New QL Manager is avaialable!\r\nPlease download the lastest one at " +
                std::string(kSupportWebsite) + ".");
}

// Every message with the arguments its callers pass, and with none (as
// the Chinese message 23 and the messages 63 are shown): nothing is read
// that was not given, which the sanitizer build checks, and no placeholder
// is left in the text the user sees.
TEST(Texts, EveryMessageFormatsWithAndWithoutArguments) {
  Texts english = Loaded(kEnglish);
  for (int language = 0; language < kLanguageCount; ++language) {
    Texts t = Loaded(language);
    for (int id = 0; id < kMessageCount; ++id) {
      std::vector<MessageArg> args;
      for (const auto& p : Placeholders(english.Msg(id))) {
        // Each %s gets a text and every other placeholder the number 2047, in the English order.
        args.push_back(p == "%s" ? MessageArg("QL354") : MessageArg(2047L));
      }
      std::string withArgs = FormatMessage(t.Msg(id), args);
      std::string bare = FormatMessage(t.Msg(id));
      // No % may survive, whether the arguments are given or absent.
      EXPECT_EQ(withArgs.find('%'), std::string::npos) << language << " " << id;
      EXPECT_EQ(bare.find('%'), std::string::npos) << language << " " << id;
      // The first argument's text must appear only where the translation asks for the same
      // placeholders as English.
      if (Placeholders(t.Msg(id)) == Placeholders(english.Msg(id)) && !args.empty()) {
        EXPECT_NE(withArgs.find(args[0].Text()), std::string::npos) << language << " " << id;
      }
    }
  }
  // With no argument, %ld renders as nothing and leaves the space before 个.
  EXPECT_EQ(FormatMessage(Loaded(kChinese).Msg(63)), "阔维尔中未登录的高尔夫球场为 个.");
  // Japanese message 20 has no placeholder, so 1234 is ignored.
  EXPECT_EQ(FormatMessage(Loaded(kJapanese).Msg(20), {1234L}),
            "ゴルフ場データのダウンロード中にエラーが発生しました。\r\nもう一度お試し下さい。");
}

TEST(Texts, ResourceParserRejectsBrokenEntries) {
  TextTables tables;
  int badLine = 0;
  ASSERT_TRUE(ParseTextTables(
      "# note\r\n[texts]\r\n1 = A\\nB\r\n\r\n[messages]\r\n0 = x\\r\\n\\\\ \\\"q\\\" "
      "{SUPPORT_WEBSITE}\n[voice languages]\n16 = V",
      tables, badLine));
  EXPECT_EQ(tables.texts[1], "A\nB");
  EXPECT_EQ(tables.messages[0], "x\r\n\\ \"q\" " + std::string(kSupportWebsite));
  EXPECT_EQ(tables.voiceLanguages[16], "V");

  struct Case {
    const char* resource;
    int line;
  } cases[] = {
      {"1 = before any section", 1},
      {"[texts]\n40 = beyond the table", 2},
      {"[messages]\n128 = beyond the table", 2},
      {"[voice languages]\n17 = beyond the table", 2},
      {"[texts]\n1 = once\n1 = twice", 3},
      {"[texts]\n1 = bad \\t escape", 2},
      {"[texts]\n1 = ends in \\", 2},
      {"[texts]\n1 =", 2},
      {"[texts]\n1=no spaces", 2},
      {"[texts]\nx = not a number", 2},
      {"[texts]\n99999999999999999999 = huge", 2},
      {"[colours]\n1 = unknown section", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    // tables.texts[1] held A\nB from the good parse, so its empty value shows that each failing
    // parse clears the tables.
    EXPECT_FALSE(ParseTextTables(c.resource, tables, badLine)) << c.resource;
    EXPECT_EQ(badLine, c.line) << c.resource;
    // Nothing half-read is kept.
    EXPECT_EQ(tables.texts[1], "") << c.resource;
  }
}

}  // namespace
}  // namespace qlm::core

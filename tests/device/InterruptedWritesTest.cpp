// The record of writes that never ended, as the next run reads it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/AppState.h"
#include "core/MessageBoxes.h"
#include "core/Texts.h"
#include "device/InterruptedWrites.h"
#include "platform/SystemInfo.h"

namespace qlm::device {
namespace {

namespace fs = std::filesystem;

class InterruptedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qlm-interrupted-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // One transfer of a run, cut off or whole.
  void Transfer(TransferKind kind, const std::vector<uint32_t>& clubs, bool whole) {
    InterruptedWrites record(folder_.string());
    record.TransferStarts(kind, kModel, clubs);
    record.TransferEnds(whole);
  }

  static constexpr int32_t kModel = 354;
  fs::path folder_;
};

// Each kind of unfinished write is undone only by a whole write of its own
// kind: a firmware upgrade leaves the device's half-written course data as
// it was, so UPDATE must still know which clubs to write again, and a course
// write does not make up for firmware that never went whole.
TEST_F(InterruptedWritesTest, EachKindIsUndoneOnlyByItsOwn) {
  using K = TransferKind;
  const std::vector<uint32_t> clubs = {82001001, 82001002, 82031003};
  const std::vector<uint32_t> other = {82001004};
  struct Step {
    K kind;
    const std::vector<uint32_t>* clubs;
    bool whole;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<K> found;
    std::vector<uint32_t> unfinished;
  } cases[] = {
      {"course cut, then firmware whole",
       {{K::kCourseData, &clubs, false}, {K::kFirmware, &other, true}},
       K::kCourseData,
       clubs},
      {"course cut, then firmware cut",
       {{K::kCourseData, &clubs, false}, {K::kFirmware, &other, false}},
       K::kFirmware,
       clubs},
      {"course cut, firmware cut, firmware whole",
       {{K::kCourseData, &clubs, false},
        {K::kFirmware, &other, false},
        {K::kFirmware, &other, true}},
       K::kCourseData,
       clubs},
      {"firmware cut, then course cut",
       {{K::kFirmware, &other, false}, {K::kCourseData, &clubs, false}},
       K::kFirmware,
       clubs},
      {"firmware cut, then course whole",
       {{K::kFirmware, &other, false}, {K::kCourseData, &clubs, true}},
       K::kFirmware,
       {}},
      {"course cut, then course whole",
       {{K::kCourseData, &clubs, false}, {K::kCourseData, &other, true}},
       std::nullopt,
       {}},
      {"course cut twice",
       {{K::kCourseData, &other, false}, {K::kCourseData, &clubs, false}},
       K::kCourseData,
       clubs},
      {"voice cut, then firmware and course whole",
       {{K::kVoiceData, &other, false},
        {K::kFirmware, &other, true},
        {K::kCourseData, &clubs, true}},
       K::kVoiceData,
       {}},
      {"voice cut, then voice whole",
       {{K::kVoiceData, &other, false}, {K::kVoiceData, &other, true}},
       std::nullopt,
       {}},
      // The language texts are what a course write writes again, yet a course
      // write cut before them must not lose its clubs to them, nor theirs go
      // with the clubs.
      {"language cut, then course whole",
       {{K::kLanguageBlock, &other, false}, {K::kCourseData, &clubs, true}},
       K::kCourseData,
       {}},
      {"course cut, then language whole",
       {{K::kCourseData, &clubs, false}, {K::kLanguageBlock, &other, true}},
       K::kCourseData,
       clubs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    for (const Step& s : c.steps) Transfer(s.kind, *s.clubs, s.whole);
    const InterruptedWrites next(folder_.string());
    EXPECT_EQ(next.Find(kModel), c.found);
    EXPECT_EQ(next.UnfinishedClubs(kModel), c.unfinished);
  }
}

// The steps of a firmware upgrade run as transfers inside it: each keeps
// its own record, and the upgrade stays unfinished until it ends whole.
TEST_F(InterruptedWritesTest, StepsInsideAnUpgradeKeepTheirOwnRecords) {
  using K = TransferKind;
  const std::vector<uint32_t> clubs = {82001001, 82001002};
  for (const bool stepWhole : {false, true}) {
    SCOPED_TRACE(stepWhole);
    fs::remove_all(folder_);
    {
      InterruptedWrites record(folder_.string());
      record.TransferStarts(K::kFirmware, kModel, {});
      record.TransferStarts(K::kCourseData, kModel, clubs);
      EXPECT_EQ(record.running(), K::kCourseData);
      record.TransferEnds(stepWhole);
      EXPECT_EQ(record.running(), K::kFirmware);
      EXPECT_EQ(record.Find(kModel), K::kFirmware);
      record.TransferEnds(false);
      EXPECT_EQ(record.running(), std::nullopt);
    }
    InterruptedWrites next(folder_.string());
    EXPECT_EQ(next.Find(kModel), K::kFirmware);
    EXPECT_EQ(next.UnfinishedClubs(kModel), stepWhole ? std::vector<uint32_t>{} : clubs);
    next.TransferStarts(K::kFirmware, kModel, {});
    next.TransferEnds(true);
    EXPECT_EQ(next.Find(kModel), stepWhole ? std::nullopt : std::optional<K>(K::kCourseData));
  }
}

// A record that cannot be written whole (the disk is full) must not leave a
// half one behind, which the next run would read as a shorter list of clubs
// and a club code cut in two: the record before it stays as it was.
TEST_F(InterruptedWritesTest, RecordCutShortLeavesTheOneBefore) {
  const std::vector<uint32_t> before = {82001001, 82001002};
  Transfer(TransferKind::kCourseData, before, false);
  const std::vector<uint32_t> next = {82031003, 82031004, 82031005};

  // Files of this process may grow to 20 bytes: the new record would stop
  // in its second club code.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  {
    InterruptedWrites record(folder_.string());
    record.TransferStarts(TransferKind::kCourseData, kModel, next);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  const InterruptedWrites run(folder_.string());
  EXPECT_EQ(run.Find(kModel), TransferKind::kCourseData);
  EXPECT_EQ(run.UnfinishedClubs(kModel), before);
  for (const auto& e : fs::directory_iterator(folder_ / "interrupted")) {
    EXPECT_EQ(e.path().filename(), "QL354") << "left behind";
  }
}

// The notices name the window's UPDATE button: a translation names it by
// the caption the user sees in that language, as the maker's messages do.
TEST(InterruptMessages, TranslationsNameTheUpdateButtonByItsCaption) {
  constexpr int kUpdateCaption = 10;
  for (int language = core::kKorean; language < core::kLanguageCount; ++language) {
    core::AppState state;
    state.regionCode = static_cast<uint8_t>(language);
    platform::FixedSystemInfo system;
    core::ScriptedMessageBoxes boxes;
    core::Texts texts;
    ASSERT_TRUE(texts.LoadTexts(state, system, boxes)) << language;
    const std::string caption = texts.Txt(kUpdateCaption);
    for (int i = 0; i <= static_cast<int>(InterruptText::kStoppedAfterWrite); ++i) {
      const auto text = static_cast<InterruptText>(i);
      if (std::string(InterruptMessage(text, core::kEnglish)).find("UPDATE ") ==
          std::string::npos) {
        continue;
      }
      const std::string translated = InterruptMessage(text, language);
      EXPECT_NE(translated.find(caption), std::string::npos)
          << language << " notice " << i << " should name " << caption << ": " << translated;
      EXPECT_EQ(translated.find("UPDATE"), std::string::npos) << language << " notice " << i;
    }
  }
}

}  // namespace
}  // namespace qlm::device

/*
 * Tests how OfferedVoiceLanguages turns a model's voice list from a model registry into offered
 * entries of name and index, and checks the simulated firmware's voice versions against
 * kVoiceLanguageTable. The fixture fills the registry one entry at a time with Add, in call order,
 * after five entries made in SetUp. Offer runs the function for one model into offered_. Names and
 * Indexes project offered_ so that each test compares plain vectors.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "sim/DeviceVersions.h"
#include "device/ModelTable.h"
#include "device/VoiceLanguages.h"

namespace qlm::device {
namespace {

// A registry whose first five entries (which never carry voice lists) are
// the old serial models, followed by the models a test gives lists to.
class VoiceLanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These five models fill the first five slots with empty lists, so every model a test adds
    // starts at slot 5.
    for (int32_t m : {119, 124, 154, 164, 184}) Add(m, {});
    // Voice indexes select from this table: index 0 is the woman English voice and 11 the man.
    // Slots 18 to 31 stay default-constructed.
    names_ = {u"English(Woman)", u"Korean",       u"Japanese",  u"Chinese",       u"Spanish",
              u"German",         u"French",       u"Italian",   u"Thai",          u"Swedish",
              u"Malay",          u"English(Man)", u"Norwegian", u"United States", u"Australia",
              u"China",          u"Sweden",       u"Golf Tips"};
  }
  void Add(int32_t model, std::initializer_list<int> voices) {
    // count_ is the next free slot, so entries and voiceLists stay paired by the same index.
    registry_.entries[count_] = {model, 100};
    int p = 0;
    // Each voice index is stored as one byte at the next position of this entry's list. A 32-item
    // list fills every position.
    for (int v : voices) registry_.voiceLists[count_][p++] = static_cast<uint8_t>(v);
    ++count_;
  }
  VoiceListResult Offer(int32_t model) {
    return OfferedVoiceLanguages(registry_, names_, model, offered_);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> n;
    for (const auto& o : offered_) n.push_back(o.name);
    return n;
  }
  std::vector<int> Indexes() const {
    std::vector<int> n;
    for (const auto& o : offered_) n.push_back(o.index);
    return n;
  }

  core::ModelRegistry registry_;
  int count_ = 0;
  std::array<std::u16string, 32> names_;
  std::vector<OfferedVoiceLanguage> offered_;
};

TEST_F(VoiceLanguagesTest, OffersTheListInRegistryOrderAndCutsEnglishWithoutTheManVoice) {
  Add(354, {1, 0, 2, 3});
  Add(311, {0, 11, 1});
  // Offer replaces offered_ on each call, which is why the second call's names are checked without
  // the first call's.
  ASSERT_EQ(Offer(354), VoiceListResult::kOk);
  EXPECT_EQ(Indexes(), (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Korean", u"English", u"Japanese", u"Chinese"}));
  // With both English voices offered, both keep the words that tell them apart.
  ASSERT_EQ(Offer(311), VoiceListResult::kOk);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"English(Woman)", u"English(Man)", u"Korean"}));
}

TEST_F(VoiceLanguagesTest, AnEnglishNameWithoutABracketIsShownWhole) {
  names_[0] = u"English";
  Add(354, {0});
  ASSERT_EQ(Offer(354), VoiceListResult::kOk);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"English"}));
}

TEST_F(VoiceLanguagesTest, GroupModelsUseTheirGroupsList) {
  Add(404, {0, 1, 2});
  // The test expects 406 to take 404's list and 423 to take 414's, so 406's own entry is never
  // read.
  Add(406, {4});  // never used: 406 belongs to the QL404 group
  Add(414, {6});
  ASSERT_EQ(Offer(406), VoiceListResult::kOk);
  EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(Offer(423), VoiceListResult::kOk);
  EXPECT_EQ(Indexes(), (std::vector<int>{6}));
}

TEST_F(VoiceLanguagesTest, RefusesUnregisteredModelsAndTheFirstFiveEntries) {
  Add(354, {1});
  // 0 and 999 have no entry, while 184 and 119 sit in the first five slots. All four must give
  // kModelError and leave offered_ empty.
  for (int32_t model : {0, 184, 119, 999}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(Offer(model), VoiceListResult::kModelError);
    EXPECT_TRUE(offered_.empty());
  }
}

TEST_F(VoiceLanguagesTest, AnEmptyListOrOneOfUnknownIndexesOffersNothing) {
  Add(354, {});
  Add(504, {17, 200, 31});
  EXPECT_EQ(Offer(354), VoiceListResult::kEmptyList);
  EXPECT_EQ(Offer(504), VoiceListResult::kEmptyList);
}

// All 32 positions are filled with indexes 13 to 16, so the last one, 16 ("Sweden"), is read only
// if the whole list is read.
TEST_F(VoiceLanguagesTest, AFullListOfThirtyTwoIsReadToTheEnd) {
  std::initializer_list<int> all = {13, 14, 15, 16, 13, 14, 15, 16, 13, 14, 15, 16, 13, 14, 15, 16,
                                    13, 14, 15, 16, 13, 14, 15, 16, 13, 14, 15, 16, 13, 14, 15, 16};
  Add(504, all);
  ASSERT_EQ(Offer(504), VoiceListResult::kOk);
  EXPECT_EQ(offered_.size(), 32u);
  EXPECT_EQ(offered_.back().name, u"Sweden");
}

}  // namespace
}  // namespace qlm::device

// The simulated firmware keeps its own copy of the numeric codes.
TEST(VoiceLanguageTable, SimulatedDevicesReportTheSameVoiceVersions) {
  // For example, a numericCode of 3 must give the simulated voice version 301.
  for (int i = 0; i < qlm::device::kVoiceLanguages; ++i) {
    EXPECT_EQ(qlm::sim::VoiceVersionOfLanguage(i),
              qlm::device::kVoiceLanguageTable[i].numericCode * 100 + 1)
        << qlm::device::kVoiceLanguageTable[i].code;
  }
}

/*
 * Checks the per-model lookups against one table of models from every link family, including
 * models that fall between listed entries. Each row runs the same model through six lookups, so
 * one failing row names its model. The second test covers picture numbers for the operation and
 * voice windows, voice model groups and language codes. The last two check how storing a device's
 * information sets its memory and capacity, and how a new model number treats the firmware
 * version.
 */
#include <gtest/gtest.h>

#include "device/DeviceRecord.h"
#include "device/ModelTable.h"

namespace qlm::device {
namespace {

TEST(ModelTableTest, RulesOfEveryFamily) {
  struct Case {
    int32_t model;
    LinkKind link;
    int format, block;
    bool gate, voice, log;
  };
  // Format and transfer block go together in the rows: format 15 with 1024-byte blocks on serial,
  // 16 with 64 on the USB pipe, 20 and 25 with 512 on the disk links.
  const Case cases[] = {
      {119, LinkKind::kSerial, 15, 1024, true, false, false},
      {124, LinkKind::kSerial, 15, 1024, true, false, false},
      {154, LinkKind::kUsbPipe, 16, 64, true, false, false},
      {164, LinkKind::kUsbPipe, 16, 64, true, false, false},
      {174, LinkKind::kRawDisk, 20, 512, true, true, true},
      {184, LinkKind::kRawDisk, 20, 512, true, false, false},
      {313, LinkKind::kRawDisk, 20, 512, false, false, false},  // between listed models
      {320, LinkKind::kRawDisk, 20, 512, true, true, true},
      {354, LinkKind::kRawDisk, 20, 512, true, true, false},
      {406, LinkKind::kRawDisk, 20, 512, true, true, true},
      {408, LinkKind::kRawDisk, 20, 512, false, false, true},  // not listed, logs by number
      {424, LinkKind::kRawDisk, 20, 512, true, false, true},
      {434, LinkKind::kRawDisk, 25, 512, true, false, true},
      {534, LinkKind::kRawDisk, 25, 512, true, true, true},
      {604, LinkKind::kMassStorage, 25, 512, false, false, true},
      {724, LinkKind::kMassStorage, 25, 512, false, false, true},
      {900, LinkKind::kMassStorage, 25, 512, false, false, true},
  };
  for (const Case& c : cases) {
    // Every EXPECT below then reports the model whose row failed.
    SCOPED_TRACE(c.model);
    EXPECT_EQ(LinkOfModel(c.model), c.link);
    EXPECT_EQ(ImageFormatOfModel(c.model), c.format);
    EXPECT_EQ(TransferBlockOfModel(c.model), c.block);
    EXPECT_EQ(IsSupportedModel(c.model), c.gate);
    EXPECT_EQ(SupportsVoiceLanguage(c.model), c.voice);
    EXPECT_EQ(HasDeviceLog(c.model), c.log);
  }
  // These models are not in the table above, so their generation and voice rule are checked
  // directly.
  EXPECT_STREQ(RulesOfModel(714).generation, "RL1");
  EXPECT_STREQ(RulesOfModel(414).generation, "M1G");
  EXPECT_EQ(RulesOfModel(405).voice, VoiceRule::kVariant);
  // The number is padded to three digits: 54 gives "QL054".
  EXPECT_EQ(ModelName(54), "QL054");
}

TEST(ModelTableTest, PicturesAndVoiceGroups) {
  // Model 0 and models between families, such as 204 and 414, are included, so each picture number
  // is shown to cover a range and not only listed models.
  const std::pair<int32_t, int> operation[] = {{0, 203},   {174, 205}, {119, 201}, {204, 202},
                                               {354, 203}, {414, 206}, {434, 208}, {534, 204},
                                               {604, 207}};
  for (auto [model, picture] : operation) EXPECT_EQ(OperationPicture(model), picture) << model;
  const std::pair<int32_t, int> voice[] = {{0, 303}, {174, 305}, {154, 301}, {204, 302},
                                           {320, 303}, {407, 306}, {424, 308}, {514, 304},
                                           {704, 307}};
  for (auto [model, picture] : voice) EXPECT_EQ(VoiceWindowPicture(model), picture) << model;
  // 413 still falls in the group of 404, while 414 and 423 both give 414, so a group runs from its
  // own number up to the next one.
  EXPECT_EQ(VoiceModelGroup(413), 404);
  EXPECT_EQ(VoiceModelGroup(414), 414);
  EXPECT_EQ(VoiceModelGroup(423), 414);
  EXPECT_EQ(VoiceModelGroup(424), 424);
  // Both "fr" and "SD" are found, and a three-letter code gets -1 like an unknown one.
  EXPECT_EQ(VoiceLanguageIndex("fr"), 6);
  EXPECT_EQ(VoiceLanguageIndex("SD"), 16);
  EXPECT_EQ(VoiceLanguageIndex("XX"), -1);
  EXPECT_EQ(VoiceLanguageIndex("FRA"), -1);
}

TEST(DeviceRecordTest, MemoryIsDerivedFromTheModel) {
  struct Case {
    int32_t model, reported, memory, capacity;
  };
  // The reported size does not simply pass through. 354 keeps 8 and 16 but turns 32 into 4 MB
  // (0x1C0000); 724 turns 32 into 16, and 504 turns 4 into 16. Models 173 and 174 both report 4 MB
  // yet get 0x240000 and 0x1C0000.
  const Case cases[] = {
      {124, 4, 4, 0x1D0000},   {154, 4, 4, 0x240000},   {173, 4, 4, 0x240000},
      {504, 4, 16, 0xF80000},  {724, 32, 16, 0xF80000}, {434, 8, 16, 0xEF0000},
      {354, 8, 8, 0x5C0000},   {354, 16, 16, 0xDC0000}, {354, 32, 4, 0x1C0000},
      {174, 4, 4, 0x1C0000},
  };
  for (const Case& c : cases) {
    core::CurrentDevice current;
    core::DeviceInfo info;
    info.model = c.model;
    info.memoryMB = c.reported;
    // This field is copied as it is, which the last check of the loop confirms.
    info.dbAddress = 77;
    StoreDeviceInfo(current, info);
    EXPECT_EQ(current.memoryMB, c.memory) << c.model << "/" << c.reported;
    EXPECT_EQ(current.capacityBytes, c.capacity) << c.model << "/" << c.reported;
    EXPECT_EQ(current.dbAddress, 77);
  }
}

TEST(DeviceRecordTest, SetModelNumberDropsTheFirmwareOnlyForAnotherModel) {
  core::CurrentDevice current;
  current.model = 404;
  current.fwVersion = 130;
  // The same model number keeps the firmware version; another one replaces it with 100.
  SetModelNumber(current, 404);
  EXPECT_EQ(current.fwVersion, 130);
  SetModelNumber(current, 405);
  EXPECT_EQ(current.model, 405);
  EXPECT_EQ(current.fwVersion, 100);
  ClearDeviceInfo(current);
  // After clearing, the record must equal a default-constructed one field for field.
  EXPECT_EQ(current, core::CurrentDevice{});
}

}  // namespace
}  // namespace qlm::device

#pragma once

#include <cstdint>
#include <string>

namespace qlm::device {

// Which of the four links a model answers on.
enum class LinkKind : uint8_t { kNone = 0, kSerial, kUsbPipe, kRawDisk, kMassStorage };

// What a voice-language change does on a model: nothing (refused), a voice
// data download, or possibly a switch to a regional firmware variant.
enum class VoiceRule : uint8_t { kNone = 0, kVoiceData, kVariant };

// Everything the device operations need to know about one model number.
struct ModelRule {
  int32_t first = 0, last = 0;  // the model numbers the row covers
  const char* generation = "";  // shown beside the model in the manual upgrade window
  LinkKind link = LinkKind::kNone;
  int imageFormat = 0;  // device database image version
  int transferBlock = 0;  // images are rounded up to this many bytes
  bool connectGate = false;  // the connect gate accepts it
  VoiceRule voice = VoiceRule::kNone;
  bool deviceLog = false;  // keeps a device log to upload
};

// The rules of a model: its row of the model table, or for a number the table
// does not list, the rules that follow from the number alone (link, format,
// block, device log), refused by the gate and without voice languages.
ModelRule RulesOfModel(int32_t model);
// Whether the model table has a row for `model`: a model the manager was
// built for (QL624 among them, though it is only ever a firmware).
bool IsListedModel(int32_t model);

LinkKind LinkOfModel(int32_t model);
int ImageFormatOfModel(int32_t model);
int TransferBlockOfModel(int32_t model);
bool IsSupportedModel(int32_t model);
bool SupportsVoiceLanguage(int32_t model);
bool HasDeviceLog(int32_t model);
// Raw-disk images keep their hole-block offsets from this model on.
bool KeepsImageOffsets(int32_t model);

// The voice data of models 404..413 and 414..423 is shared by the group.
int32_t VoiceModelGroup(int32_t model);

// The message telling that the device is gone: 53, or for the older models
// 56, which also names the driver.
int DeviceGoneMessage(int32_t model);

// The operation window's picture of the current model (0: none).
int OperationPicture(int32_t model);
// The voice-language window's picture of the current model (0: none).
int VoiceWindowPicture(int32_t model);

// The letter detection answers with for a link: 'A' serial, 'B' USB pipe,
// 'C' raw disk, 'D' mass storage, 0 none.
char LinkLetter(LinkKind link);

// The voice languages a device can be given: two-letter code and the numeric
// code its voice version carries (for the last four a model number).
struct VoiceLanguage {
  const char* code;
  int32_t numericCode;
};
inline constexpr int kVoiceLanguages = 17;
inline constexpr VoiceLanguage kVoiceLanguageTable[kVoiceLanguages] = {
    {"EN", 1},   {"KR", 82},  {"JP", 81},   {"CH", 86},  {"SP", 34},  {"GE", 49},
    {"FR", 33},  {"IT", 39},  {"TH", 66},   {"SW", 46},  {"MA", 60},  {"EM", 101},
    {"NO", 47},  {"US", 504}, {"AU", 514},  {"CN", 524}, {"SD", 534},
};
// The table index of a two-letter code (any letter case), or -1.
int VoiceLanguageIndex(const std::string& code);

// "QL%03ld".
std::string ModelName(int32_t model);

}  // namespace qlm::device

/*
 * Answers every per-model question the device operations ask, from one table of rows keyed by
 * model number ranges. RulesOfModel takes the first row whose range holds the number; when no row
 * does, it falls back to rules derived from the number alone. The one-line accessors all go
 * through RulesOfModel, so a row change moves them together. Pictures, voice groups, the gone
 * message and image offsets use number thresholds only and never consult the table.
 */
#include "device/ModelTable.h"

#include <cctype>
#include <cstdio>

namespace qlm::device {

namespace {

// Short aliases keep each table row on one line; they are visible only inside this file.
constexpr LinkKind S = LinkKind::kSerial;
constexpr LinkKind U = LinkKind::kUsbPipe;
constexpr LinkKind R = LinkKind::kRawDisk;
constexpr LinkKind M = LinkKind::kMassStorage;
constexpr VoiceRule kNo = VoiceRule::kNone;
constexpr VoiceRule kYes = VoiceRule::kVoiceData;
constexpr VoiceRule kVar = VoiceRule::kVariant;

// Every model the manager was built for. QL624 exists only as the firmware
// the QL604 reset installs; it is never detected.
constexpr ModelRule kModelTable[] = {
    // first last  generation link format block  gate   voice  log
    {119, 119, "", S, 15, 1024, true, kNo, false},
    {124, 124, "", S, 15, 1024, true, kNo, false},
    {154, 154, "", U, 16, 64, true, kNo, false},
    {164, 164, "", U, 16, 64, true, kNo, false},
    {174, 174, "", R, 20, 512, true, kYes, true},
    {184, 184, "", R, 20, 512, true, kNo, false},
    {204, 204, "", R, 20, 512, true, kYes, false},
    {304, 305, "", R, 20, 512, true, kYes, false},
    {306, 306, "", R, 20, 512, true, kYes, true},
    {311, 311, "", R, 20, 512, true, kYes, true},
    {312, 312, "", R, 20, 512, true, kYes, false},
    {314, 314, "", R, 20, 512, true, kYes, false},
    {320, 320, "", R, 20, 512, true, kYes, true},
    {354, 354, "", R, 20, 512, true, kYes, false},
    {404, 404, "M1", R, 20, 512, true, kVar, true},
    {405, 407, "", R, 20, 512, true, kVar, true},
    {414, 414, "M1G", R, 20, 512, true, kVar, true},
    {415, 417, "", R, 20, 512, true, kVar, true},
    {424, 424, "N1", R, 20, 512, true, kNo, true},
    {434, 434, "", R, 25, 512, true, kNo, true},
    {504, 504, "K1", R, 25, 512, true, kVar, true},
    {514, 514, "", R, 25, 512, true, kVar, true},
    {524, 524, "", R, 25, 512, true, kVar, true},
    {534, 534, "", R, 25, 512, true, kVar, true},
    {604, 604, "K2", M, 25, 512, false, kNo, true},
    {624, 624, "", LinkKind::kNone, 0, 0, false, kNo, true},
    {654, 654, "K2A", M, 25, 512, false, kNo, true},
    {704, 704, "K3", M, 25, 512, false, kNo, true},
    {714, 714, "RL1", M, 25, 512, false, kNo, true},
    {724, 724, "K4", M, 25, 512, false, kNo, true},
};

// What the number alone says of a model the table does not list.
ModelRule RulesByNumber(int32_t model) {
  // Starts from ModelRule's defaults: gate false, no voice and no link. An unlisted number is
  // therefore always refused by the gate and offers no voice languages, whatever link it gets
  // below.
  ModelRule rule;
  rule.first = rule.last = model;
  // Example: 500 gets raw disk, format 25 (since 500 >= 434), block 512 and a device log (since
  // 500 >= 404). A number of 0 or below keeps kNone, so its format and block stay 0.
  if (model == 119 || model == 124) {
    rule.link = S;
  } else if (model == 154 || model == 164) {
    rule.link = U;
  } else if (model >= 604) {
    rule.link = M;
  } else if (model > 0) {
    rule.link = R;
  }
  switch (rule.link) {
    case LinkKind::kSerial: rule.imageFormat = 15, rule.transferBlock = 1024; break;
    case LinkKind::kUsbPipe: rule.imageFormat = 16, rule.transferBlock = 64; break;
    case LinkKind::kNone: break;
    // Covers both raw disk and mass storage. The 434 step matches the table, where the format
    // moves from 20 to 25.
    default: rule.imageFormat = model >= 434 ? 25 : 20, rule.transferBlock = 512; break;
  }
  rule.deviceLog = model >= 404 || model == 174 || model == 306 || model == 311 || model == 320;
  return rule;
}

}  // namespace

ModelRule RulesOfModel(int32_t model) {
  // No two rows of the table overlap, so the scan order only matters if an overlapping row is
  // added.
  for (const ModelRule& rule : kModelTable) {
    if (model >= rule.first && model <= rule.last) return rule;
  }
  return RulesByNumber(model);
}

// Uses the same scan as RulesOfModel without the fallback. That fallback means RulesOfModel can
// never tell a listed number from a derived one.
bool IsListedModel(int32_t model) {
  for (const ModelRule& rule : kModelTable) {
    if (model >= rule.first && model <= rule.last) return true;
  }
  return false;
}

LinkKind LinkOfModel(int32_t model) { return RulesOfModel(model).link; }
int ImageFormatOfModel(int32_t model) { return RulesOfModel(model).imageFormat; }
int TransferBlockOfModel(int32_t model) { return RulesOfModel(model).transferBlock; }
// False for every unlisted number and for the table rows from 604 on.
bool IsSupportedModel(int32_t model) { return RulesOfModel(model).connectGate; }
bool SupportsVoiceLanguage(int32_t model) { return RulesOfModel(model).voice != kNo; }
bool HasDeviceLog(int32_t model) { return RulesOfModel(model).deviceLog; }
// Decided by the number alone, not by the table or the link.
bool KeepsImageOffsets(int32_t model) { return model >= 304; }

int32_t VoiceModelGroup(int32_t model) {
  // Example: 407 gives 404, 416 gives 414, and 500 is returned as it is.
  if (model >= 404 && model <= 413) return 404;
  if (model >= 414 && model <= 423) return 414;
  return model;
}

// 174 and every higher number get 53; 119..164 get 56.
int DeviceGoneMessage(int32_t model) { return model >= 174 ? 53 : 56; }

int OperationPicture(int32_t model) {
  // Model 0 shares the picture of 304..403. 174 is tested before the `< 204` step, which would
  // otherwise give it 201. Example: 354 gives 203, 514 gives 204.
  if (model == 0) return 203;
  if (model == 174) return 205;
  if (model < 204) return 201;
  if (model < 304) return 202;
  if (model < 404) return 203;
  if (model < 424) return 206;
  if (model < 504) return 208;
  if (model < 604) return 204;
  return 207;
}

// Uses the same thresholds as OperationPicture, only with 3xx picture numbers; a new step must go
// into both.
int VoiceWindowPicture(int32_t model) {
  if (model == 0) return 303;
  if (model == 174) return 305;
  if (model < 204) return 301;
  if (model < 304) return 302;
  if (model < 404) return 303;
  if (model < 424) return 306;
  if (model < 504) return 308;
  if (model < 604) return 304;
  return 307;
}

char LinkLetter(LinkKind link) {
  switch (link) {
    case LinkKind::kSerial: return 'A';
    case LinkKind::kUsbPipe: return 'B';
    case LinkKind::kRawDisk: return 'C';
    case LinkKind::kMassStorage: return 'D';
    default: return 0;
  }
}

int VoiceLanguageIndex(const std::string& code) {
  // Both input letters are uppercased and compared with the table codes, which are uppercase.
  // Example: "us" gives 13. The unsigned char cast keeps toupper defined for bytes above 127.
  if (code.size() != 2) return -1;
  for (int i = 0; i < kVoiceLanguages; ++i) {
    const char* c = kVoiceLanguageTable[i].code;
    if (std::toupper(static_cast<unsigned char>(code[0])) == c[0] &&
        std::toupper(static_cast<unsigned char>(code[1])) == c[1]) {
      return i;
    }
  }
  return -1;
}

std::string ModelName(int32_t model) {
  char text[24];
  // The width pads short numbers: 74 gives "QL074", while 1234 gives "QL1234". 24 bytes hold "QL"
  // plus any 32-bit value and its sign.
  std::snprintf(text, sizeof text, "QL%03ld", static_cast<long>(model));
  return text;
}

}  // namespace qlm::device

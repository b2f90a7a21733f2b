#pragma once

#include <initializer_list>
#include <string>

#include "core/MessageFormat.h"

namespace qlm::tools {

// The lines qlm-device says of its own, beside the manager's text tables:
// usage errors, picks that are not in their list, how a question was
// answered. Each comes in the four interface languages, numbered like
// AppState::regionCode.
enum class Line : int {
  kNoCommand,
  kUnknownCommand,    // %s the command
  kUnknownOption,     // %s the option
  kMissingValue,      // %s the option
  kTakesOneArgument,  // %s the command
  kTakesNoArgument,   // %s the command, %s the surplus word
  kBadLanguage,       // %s the value
  kBadServer,         // %s the value
  kUnknownModel,      // %s the argument as written ("--simulate QL999")
  kBadVoiceCode,      // %s the code
  kBadCodeList,       // %s the command, %s the list, %s the part that is wrong
  kMissingCode,       // %s the command, %s the list
  kCodeTooLarge,      // %s the command, %s the list, %s the code
  kNotInCatalogue,    // %s the code
  kNotOnDevice,       // %s the code
  kAlreadyOnDevice,   // %s the code
  kNothingWritten,
  kNoAssumed,
  kVoiceNotOffered,  // %s the code, %s the model
  kOutputLost,
  kNoDeviceEvents,
  kCount
};

// The line in `language` (0..3; any other gives English), with its
// placeholders filled in order.
std::string Say(int language, Line line, std::initializer_list<core::MessageArg> args = {});

// The interface language the locale asks for, as the manager's launcher
// reads it: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty; "ko", "ja" and "zh" give Korean, Japanese and Chinese, anything
// else English.
int LanguageOfLocale();

}  // namespace qlm::tools

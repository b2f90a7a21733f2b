#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/AppState.h"
#include "core/MessageBoxes.h"
#include "platform/SystemInfo.h"

namespace qlm::core {

// Interface languages, numbered like AppState::regionCode.
enum Language : int { kEnglish = 0, kKorean = 1, kJapanese = 2, kChinese = 3 };
inline constexpr int kLanguageCount = 4;

inline constexpr int kTextCount = 40;      // text ids 0..39
inline constexpr int kMessageCount = 128;  // message ids 0..127
inline constexpr int kVoiceLanguageCount = 17;

// Where messages 11 and 62 send the user, in every language.
inline constexpr std::string_view kSupportWebsite = "www.quorvel.com/support";

// The interface font: a face name and a cell height in logical units. The
// rest is fixed for every language: width 0, normal weight (400), upright,
// not underlined or struck out, default character set, precision, quality
// and pitch. The windows make the font object from this.
struct FontChoice {
  std::string face;
  int height = 0;
  static constexpr int kWeight = 400;
};

// The font of a language on an operating system of that major version; false
// for a region code that is not a language.
bool ChooseFont(int regionCode, int osMajorVersion, FontChoice& font);

// The text, message and voice-language tables of one language, read from the
// resource compiled into the program. Ids that the language does not define
// stay empty. False when the resource is missing or has a line that is not an
// entry (`badLine` is then its 1-based number).
struct TextTables {
  std::array<std::string, kTextCount> texts;
  std::array<std::string, kMessageCount> messages;
  std::array<std::string, kVoiceLanguageCount> voiceLanguages;
};
bool ParseTextTables(std::string_view resource, TextTables& tables, int& badLine);

// The texts the user sees, in the interface language. Owned by the
// composition root; empty until LoadTexts. LoadTexts runs once before other
// threads start; afterwards the tables are only read and every lookup
// returns its own copy, so any thread may ask.
class Texts {
 public:
  // Loads the font choice and the tables for state.regionCode and sets
  // state.languageIndex. A region code that is not a language shows
  // "QLM LANGUAGE ERROR! (FONT)" and loads nothing; false then.
  bool LoadTexts(AppState& state, platform::SystemInfo& system, MessageBoxes& boxes);

  // Text `id` (0..39), "INDEX ERROR! (TXT)" for any other id.
  std::string Txt(int id) const;
  // Message `id` (0..127), "INDEX ERROR! (MSG)" for any other id.
  std::string Msg(int id) const;
  // Name of voice language `index` (0..16) in the interface language; empty
  // for any other index.
  std::string VoiceLanguageName(int index) const;

  const FontChoice& InterfaceFont() const { return font_; }
  std::string FontFace() const { return font_.face; }

 private:
  FontChoice font_;
  TextTables tables_;
};

// The resource of a language (0..3), as compiled in; empty for any other.
std::string_view TextResource(int language);

}  // namespace qlm::core

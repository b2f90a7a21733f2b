#pragma once

#include <QStringList>
#include <string>

namespace qlm::ui {

// The Linux faces that draw the letters of an interface language (0..3),
// the packaged Noto CJK face first; empty for English, which every system
// draws.
QStringList LanguageFaces(int regionCode);

// The notice for an interface whose letters no installed face draws: empty
// when `families` (the system's font families) holds one of the language's
// faces. Otherwise it names the package to install, in the interface
// language and then in English, since the first line may be the very text
// that cannot be drawn.
std::string MissingFontNotice(int regionCode, const QStringList& families);

}  // namespace qlm::ui

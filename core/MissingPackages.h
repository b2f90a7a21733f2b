#pragma once

#include <string>

namespace qlm::core {

// Features that lean on a package the system may not have: the Debian
// package recommends these rather than requiring them, so the program says
// which one is missing when the feature is used.
enum class PackageNeed {
  kFormat,         // formatting a mass-storage drive: dosfstools, udisks2
  kInterfaceFont,  // the letters of the Korean, Japanese, Chinese interface
};

// The notice for a feature that needs `package` (a Debian package name), in
// the interface language `regionCode` (English for any other value): what
// does not work, the package, and the command that installs it.
std::string MissingPackageNotice(int regionCode, PackageNeed need, const std::string& package);

}  // namespace qlm::core

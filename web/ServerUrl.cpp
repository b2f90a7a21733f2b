/*
 * Builds the addresses of the server's files from a set of host bases. FromEnvironment starts from
 * the built-in hosts and lets each non-empty environment variable replace one of them. DataBase
 * picks host and data folder by server choice, and MakeServerUrl appends the file name that the
 * kind and its numbers give.
 */
#include "web/ServerUrl.h"

#include <cstdlib>

#include "core/Log.h"

namespace qlm::web {
namespace {

void Override(std::string& host, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  host = value;
  while (!host.empty() && host.back() == '/') host.pop_back();
}

}  // namespace

ServerBases ServerBases::FromEnvironment() {
  ServerBases bases;
  Override(bases.primaryHost, "QLM_SERVER_PRIMARY");
  Override(bases.secondaryHost, "QLM_SERVER_SECONDARY");
  Override(bases.testHost, "QLM_SERVER_TEST");
  return bases;
}

std::string ServerBases::DataBase(uint8_t serverChoice) const {
  switch (serverChoice) {
    case 0:
      return testHost + "/QLMTest";
    case 2:
      return secondaryHost + "/QLMData";
    default:
      return primaryHost + "/QLMData";
  }
}

std::string MakeServerUrl(const ServerBases& bases, uint8_t serverChoice, int kind, long a,
                          long b) {
  const std::string base = bases.DataBase(serverChoice);
  const char* s = base.c_str();
  switch (kind) {
    case kPopupPage:
      // `a` is narrowed to int for "%d", so a region code of 1 gives "popup1_K2M.html".
      return core::Format("%s/popup%d_K2M.html", s, static_cast<int>(a));
    case kServerInformation:
      return core::Format("%s/QLMINF_1_%d.bin", s, static_cast<int>(a));
    case kCourseDatabase:
      return core::Format("%s/QLDB20.bin", s);
    case kFirmware:
      // Models below 604 take the plain name and the rest take "_k2ff". Both parts are zero-padded
      // to three digits: a=354, b=21 gives "FW354_021.bin", and a=704, b=105 gives
      // "FW704_105_k2ff.bin".
      return a < 604 ? core::Format("%s/FW%03ld_%03ld.bin", s, a, b)
                     : core::Format("%s/FW%03ld_%03ld_k2ff.bin", s, a, b);
    case kVoiceData:
      return core::Format("%s/VD%03ld_%03ld.bin", s, a, b);
    case kLanguageInformation:
      return core::Format("%s/LINF.bin", s);
    case kGreenImageIndex:
      return core::Format("%s/GIDB_M.bin", s);
    default:
      return {};
  }
}

}  // namespace qlm::web

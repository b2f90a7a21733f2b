#pragma once

#include <string>

namespace qlm::core {

// Messages this program adds to the maker's tables, for situations the
// tables have no words for. Their ids start past the message table's
// (0..127), so that one number still says which text the user was shown.
enum OwnMessageId : int {
  // The course database came from the server whole and failed its checks:
  // the server published a broken file, and the connection is not to blame.
  kMsgDamagedCatalogue = 200,
  // The server cannot be reached at start-up, and the catalogue downloaded
  // before is kept on this computer: use it? "%s" is the date it was kept.
  kMsgOfflineStart = 201,
  // Said in the title and the catalogue's status line while the manager
  // works from the kept copies; "%s" is their date.
  kMsgWorkingOffline = 202,
  // A device of ours was plugged in; nothing reads it until CONNECT.
  kMsgDevicePluggedIn = 203,
  // After a drive was written and given back to the system.
  kMsgSafeToUnplug = 204,
  // The system would not give the drive back (no permission, no udisks).
  kMsgUseDesktopEject = 205,
  // Firmware or voice data refused on a low battery; "%ld" is its charge.
  kMsgPlugInCharger = 206,
  // The QL204 boot loader file ("%s") is missing, or not a loader.
  kMsgBootLoaderMissing = 207,
  kMsgBootLoaderBad = 208,
  // A mass-storage reset could not put the device's files back: they are
  // kept in the folder "%s"; or they could not be kept there, and only this
  // run holds them.
  kMsgDeviceFilesKept = 209,
  kMsgDeviceFilesUnsaved = 210,
  // No state folder to keep the device's files in, so no format starts.
  kMsgNoFolderForDeviceFiles = 211,
  kOwnMessageLast = kMsgNoFolderForDeviceFiles,
};

// Own message `id` in interface language `language` (0 English, 1 Korean,
// 2 Japanese, 3 Chinese); English for any other language, empty for an id
// that is not one of ours.
std::string OwnMessage(int id, int language);

}  // namespace qlm::core

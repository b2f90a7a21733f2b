// qlm-dbtool image: builds a device database image from a course database
// file as the manager does for a device. qlm-dbtool image-check: decodes an
// image of any version and prints what it holds.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/MessageBoxes.h"
#include "core/Text.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceImageReader.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/ServerInformation.h"
#include "coursedb/ServerInformationTables.h"
#include "coursedb/UpdateState.h"
#include "tools/dbtool/Command.h"
#include "tools/lib/CatalogueJson.h"
#include "tools/lib/ServerInfoCodec.h"
#include "tools/lib/ToolFiles.h"

namespace qlm::tools {
namespace {

// Writes log lines to standard error unchanged, so messages from the loader and builder appear
// beside the tool's own errors.
class StderrSink final : public core::LogSink {
 public:
  void Append(const std::string& line) override { std::fputs(line.c_str(), stderr); }
};




// Returns 2 for a wrong command line, which tells it apart from 1 for a run that failed.
int Usage(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return 2;
}

constexpr const char* kImageUsage =
    "image --version 15|16|20|25 [--keep-offsets] [--select CODE,CODE...|--all] "
    "[--device-byte B] [--server-info QLMINF.bin|SERVERINFO.json] [--linf LINF.bin] "
    "QLDB20.bin|CLUBS.json -o IMAGE";

// Parses the options and loads the input as a course database, building it first from JSON when
// needed. It then optionally loads server tables and language information, marks which clubs to
// write, sizes and builds the image, and writes it out.
int RunImage(const std::vector<std::string>& args) {
  long version = 0, deviceByte = 0;
  bool keepOffsets = false, all = false;
  std::string select, serverInfo, linfPath, input, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that takes a value matches only when another argument follows. Otherwise it falls
    // through to the usage error.
    const bool hasValue = i + 1 < args.size();
    if (a == "--version" && hasValue) {
      // Any number from 0 to 99 is accepted here. A 0, like a missing --version, is rejected by
      // the check after the loop.
      if (!ParseNumber(args[++i], 0, 99, version)) return Usage("--version takes 15, 16, 20 or 25");
    } else if (a == "--keep-offsets") {
      keepOffsets = true;
    } else if (a == "--all") {
      all = true;
    } else if (a == "--select" && hasValue) {
      select = args[++i];
    } else if (a == "--device-byte" && hasValue) {
      if (!ParseNumber(args[++i], 0, 255, deviceByte)) return Usage("--device-byte takes 0..255");
    } else if (a == "--server-info" && hasValue) {
      serverInfo = args[++i];
    } else if (a == "--linf" && hasValue) {
      linfPath = args[++i];
    } else if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      return Usage(kImageUsage);
    }
  }
  // --all and --select cannot be combined. Version 0 means --version was never given.
  if (input.empty() || output.empty() || version == 0 || (all && !select.empty())) {
    return Usage(kImageUsage);
  }

  StderrSink sink;
  core::Log log(&sink);
  core::Bytes file;
  if (!ReadWholeFile(input, file)) {
    std::fprintf(stderr, "cannot read %s\n", input.c_str());
    return 1;
  }
  // A leading '{' marks a JSON catalogue. Its converted database replaces the bytes in file, so
  // the one load below serves both input forms.
  if (!file.empty() && file[0] == '{') {
    // A readable catalogue: make the database file from it first.
    coursedb::Catalogue catalogue;
    std::string error;
    // Parsing without exceptions gives a discarded value for bad JSON, which is turned into an
    // error message here.
    const Json json = Json::parse(file.begin(), file.end(), nullptr, false);
    if (json.is_discarded()) error = "not valid JSON";
    // CatalogueFromJson and WriteCatalogue return true on failure and fill in error. The
    // short-circuit stops at the first failure.
    if (!error.empty() || CatalogueFromJson(json, catalogue, error) ||
        coursedb::WriteCatalogue(catalogue, file, error)) {
      std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
      return 1;
    }
  }
  coursedb::CourseDatabase db;
  // A nonzero return is a failure. The loader reports through log, so nothing more is printed
  // here.
  if (coursedb::LoadBDBImage(db, log, std::move(file), 0)) return 1;

  // Server tables from a served server information file, or from its
  // readable description (either shape of tools/SERVER-DATA.md).
  coursedb::ServerInformation serverFile;
  std::unique_ptr<coursedb::ServerInformationTables> server;
  if (!serverInfo.empty()) {
    core::Bytes bytes;
    if (!ReadWholeFile(serverInfo, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", serverInfo.c_str());
      return 1;
    }
    std::optional<core::Bytes> decoded;
    // A JSON description is encoded into the served binary form. Any exception from parsing or
    // encoding ends the run with its message.
    if (!bytes.empty() && bytes[0] == '{') {
      try {
        decoded = EncodeServerInformation(nlohmann::json::parse(bytes.begin(), bytes.end()));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", serverInfo.c_str(), e.what());
        return 1;
      }
    } else {
      // The binary form is decoded, and an empty optional means the bytes could not be decoded.
      decoded = coursedb::DecodeServerInformationFile(log, bytes);
    }
    // Any message boxes raised while parsing are collected here, so their text can be printed if
    // parsing fails.
    core::ScriptedMessageBoxes boxes;
    if (decoded) serverFile.buffer = std::move(*decoded);
    if (!decoded || coursedb::ParseServerInformation(log, boxes, serverFile) ==
                        coursedb::kServerInfoMalformed) {
      for (const auto& box : boxes.Boxes()) std::fprintf(stderr, "%s\n", box.text.c_str());
      std::fprintf(stderr, "%s is no server information\n", serverInfo.c_str());
      return 1;
    }
    // The region index is sorted on the parsed file before the tables are built from it.
    coursedb::SortRegionIndex(serverFile);
    server = std::make_unique<coursedb::ServerInformationTables>(serverFile);
  }
  coursedb::LanguageInformationBytes linf;
  if (!linfPath.empty()) {
    core::Bytes bytes;
    // Bytes that Set rejects are treated the same as a file that cannot be read.
    if (!ReadWholeFile(linfPath, bytes) || !linf.Set(std::move(bytes))) {
      std::fprintf(stderr, "%s is no language information file\n", linfPath.c_str());
      return 1;
    }
  }

  // The clubs named, or all, plus the test clubs, as a write to a device.
  if (select.empty()) {
    // With no --select, this path runs whether or not --all was given, because all is used only in
    // the conflict check.
    coursedb::MarkWriteSet(db, 10);
  } else {
    std::set<uint32_t> codes;
    std::stringstream list(select);
    for (std::string item; std::getline(list, item, ',');) {
      long code = 0;
      // Codes go into a set, so a code listed twice counts once.
      if (!ParseNumber(item, 0, 999999999, code)) return Usage("--select takes club codes");
      codes.insert(static_cast<uint32_t>(code));
    }
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      // Each matched code is erased, so any code left afterwards was never found. If two entries
      // share a code, only the first entry is flagged.
      if (codes.erase(db.EntryCode(g))) db.STATE()[g] |= core::kPickedInCatalogue;
    }
    if (!codes.empty()) {
      // The set is ordered, so only the smallest missing code is reported.
      std::fprintf(stderr, "club %ld is not in %s\n", static_cast<long>(*codes.begin()),
                   input.c_str());
      return 1;
    }
    coursedb::MarkWriteSet(db, 4);
  }

  // server stays null without --server-info, and linf is pointed to only when a file was given.
  coursedb::ImageSources sources;
  sources.server = server.get();
  if (!linfPath.empty()) sources.linf = &linf;
  core::DatabaseSummary summary;
  // SizeBDB fills in summary, and its EA gives the size of the buffer allocated next.
  if (coursedb::SizeBDB(log, db, static_cast<int>(version), summary, keepOffsets, true,
                        sources.linf)) {
    return 1;
  }
  core::Bytes image(static_cast<size_t>(summary.EA));
  if (coursedb::MakeBDB(log, db, static_cast<int>(version), summary, keepOffsets, true, image,
                        static_cast<uint8_t>(deviceByte), sources)) {
    return 1;
  }
  // The image is resized to summary.EA as it stands after MakeBDB, which was handed summary too.
  image.resize(static_cast<size_t>(summary.EA));
  if (!WriteWholeFile(output, image)) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("DB%ld image of %ld clubs, %ld bytes: %s\n", version, static_cast<long>(summary.NC),
              static_cast<long>(image.size()), output.c_str());
  return 0;
}

// Reads an image of any version, decodes it with ReadDeviceImage, and prints its header, the
// summary fields and one line per club.
int RunImageCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("image-check IMAGE");
  core::Bytes image;
  if (!ReadWholeFile(args[0], image)) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  coursedb::DeviceImageInfo info;
  std::string error;
  if (coursedb::ReadDeviceImage(image, info, error)) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), error.c_str());
    return 1;
  }
  const auto& s = info.summary;
  std::printf("DB%d image, %ld bytes, device byte 0x%02X, header test clubs %d\n", info.version,
              static_cast<long>(image.size()), info.deviceByte, info.testCount);
  std::printf("CA=%ld,RA=%ld,EA=%ld,LR=%ld,NC=%ld,NS=%ld,NL=%ld,NT=%ld\n", static_cast<long>(s.CA),
              static_cast<long>(s.RA), static_cast<long>(s.EA), static_cast<long>(s.LR),
              static_cast<long>(s.NC), static_cast<long>(s.NS), static_cast<long>(s.NL),
              static_cast<long>(s.NT));
  // Only version 25 images carry time zones and a language information block.
  if (info.version == 25) {
    std::printf("time zones: %ld, language information: %ld bytes\n",
                static_cast<long>(info.timeZones.size()),
                static_cast<long>(info.languageInfoLength));
  }
  for (size_t j = 0; j < info.clubs.size(); ++j) {
    const auto& club = info.clubs[j];
    const auto& r = club.record;
    std::printf("%5ld C%ld YYMM=%d lat=%ld lon=%ld NH=%d GCPTR=%ld", static_cast<long>(j),
                static_cast<long>(r.CCODE), r.YYMM, static_cast<long>(r.GCLAT),
                static_cast<long>(r.GCLON), club.NH, static_cast<long>(r.GCPTR));
    // A TZ value is printed only where a time zone exists at that club's index.
    if (info.version == 25 && j < info.timeZones.size()) std::printf(" TZ=%d", info.timeZones[j]);
    if (!club.name.empty()) std::printf(" %s", club.name.c_str());
    std::printf("\n");
  }
  return 0;
}

// Registering these two static commands makes image and image-check available to main().
const Command kImage("image", kImageUsage, RunImage);
const Command kImageCheck("image-check", "image-check IMAGE", RunImageCheck);

}  // namespace
}  // namespace qlm::tools

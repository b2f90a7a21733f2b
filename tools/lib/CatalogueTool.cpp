/*
 * Implements the catalogue commands of qlm-dbtool. Each Run function splits its arguments with
 * Parse, insists on exactly the positional arguments and options it needs, and otherwise prints a
 * usage line and returns 2. Build turns JSON into a binary catalogue, and gen writes a synthetic
 * one; both go through WriteCatalogueFile. Dump and list load a database image and print it, check
 * prints a summary of counts, and the loaders' messages are caught in a CapturingSink so they
 * reach the chosen stream.
 */
#include "tools/lib/CatalogueTool.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/Log.h"
#include "coursedb/CatalogueFile.h"
#include "coursedb/LoadBDB.h"
#include "coursedb/Validation.h"
#include "tools/lib/CatalogueJson.h"
#include "tools/lib/FieldText.h"
#include "tools/lib/SyntheticCatalogue.h"
#include "tools/lib/ToolFiles.h"

namespace qlm::tools {

namespace {

// Positional arguments and "--name value" options.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  // Becomes false when an option is the last argument and so has no value; parsing stops there.
  bool ok = true;

  // Returns the first match, so a repeated option keeps its first value. The pointer points into
  // `options` and lives as long as this Arguments.
  const std::string* Option(const std::string& name) const {
    for (const auto& [k, v] : options) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

Arguments Parse(const std::vector<std::string>& args) {
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and a dash followed by a digit, such as "-3", stay positional. Anything else that
    // starts with a dash is an option, and its value is the next argument, taken as it is even
    // when that argument starts with a dash too.
    if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
      if (i + 1 >= args.size()) {
        a.ok = false;
        break;
      }
      a.options.emplace_back(arg, args[++i]);
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// The whole input file; says why on `err` when it cannot be read.
bool ReadInput(const std::string& path, core::Bytes& out, std::ostream& err) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    err << "cannot read " << path << "\n";
    return false;
  }
  out.assign(text.begin(), text.end());
  return true;
}

// Strips every trailing CR and LF, so a captured line ending in "\r\n" prints with exactly one
// newline.
std::string WithoutLineBreak(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

int WriteCatalogueFile(const coursedb::Catalogue& catalogue, const std::string& path,
                       std::ostream& err) {
  core::Bytes bytes;
  std::string error;
  // WriteCatalogue returns true on failure, like CatalogueFromJson; a refused catalogue is exit
  // code 1, and an unwritable file is 2.
  if (coursedb::WriteCatalogue(catalogue, bytes, error)) {
    err << error << "\n";
    return 1;
  }
  if (!WriteWholeFile(path, bytes)) {
    err << "cannot write " << path << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int RunBuild(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  const Arguments a = Parse(args);
  const std::string* output = a.Option("-o");
  if (!a.ok || a.positional.size() != 1 || output == nullptr) {
    err << "usage: qlm-dbtool build CLUBS.json -o FILE\n";
    return 2;
  }
  std::string text;
  if (!ReadWholeFile(a.positional[0], text)) {
    err << "cannot read " << a.positional[0] << "\n";
    return 2;
  }
  // Parsing with exceptions off turns invalid text into a discarded value instead of throwing.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    err << a.positional[0] << ": not valid JSON\n";
    return 1;
  }
  coursedb::Catalogue catalogue;
  std::string error;
  if (CatalogueFromJson(json, catalogue, error)) {
    err << a.positional[0] << ": " << error << "\n";
    return 1;
  }
  return WriteCatalogueFile(catalogue, *output, err);
}

int RunDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Arguments a = Parse(args);
  if (!a.ok || a.positional.size() != 1) {
    err << "usage: qlm-dbtool dump FILE\n";
    return 2;
  }
  core::Bytes bytes;
  if (!ReadInput(a.positional[0], bytes, err)) return 2;
  core::CapturingSink sink;
  core::Log log(&sink);
  coursedb::CourseDatabase db;
  coursedb::Catalogue catalogue;
  // Loads with language 0. A load failure and a catalogue that cannot be read back from the loaded
  // database both end in code 1.
  if (coursedb::LoadBDBImage(db, log, std::move(bytes), 0) ||
      !coursedb::ReadCatalogue(db, catalogue)) {
    for (const auto& line : sink.Lines()) err << WithoutLineBreak(line) << "\n";
    // When the database did load, the failure came from ReadCatalogue, and that case is reported
    // with this message.
    if (db.loaded()) err << "a hole block lies outside the file\n";
    return 1;
  }
  out << FormatCatalogueJson(CatalogueToJson(catalogue));
  return 0;
}

int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Arguments a = Parse(args);
  if (!a.ok || a.positional.size() != 1) {
    err << "usage: qlm-dbtool check FILE\n";
    return 2;
  }
  core::Bytes bytes;
  if (!ReadInput(a.positional[0], bytes, err)) return 2;
  core::CapturingSink sink;
  core::Log log(&sink);
  core::DatabaseSummary s;
  // On failure, only the first captured message is printed, and it goes to `out`; with no message,
  // an empty line is printed.
  if (coursedb::CheckBDB(log, bytes, s)) {
    const auto lines = sink.Lines();
    out << (lines.empty() ? std::string() : WithoutLineBreak(lines.front())) << "\n";
    return 1;
  }
  out << core::Format("CA=%ld RA=%ld EA=%ld LR=%ld NC=%ld NL=%ld NS=%ld NT=%ld", long{s.CA},
                      long{s.RA}, long{s.EA}, long{s.LR}, long{s.NC}, long{s.NL}, long{s.NS},
                      long{s.NT})
      << "\n";
  return 0;
}

int RunList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Arguments a = Parse(args);
  // The language defaults to 1, and --lang accepts -1 up to kLanguageCount - 1.
  long language = 1;
  const std::string* lang = a.Option("--lang");
  if (!a.ok || a.positional.size() != 1 ||
      (lang != nullptr && !ParseNumber(*lang, -1, coursedb::kLanguageCount - 1, language))) {
    err << "usage: qlm-dbtool list FILE [--lang N]   (N = -1..16, default 1)\n";
    return 2;
  }
  core::Bytes bytes;
  if (!ReadInput(a.positional[0], bytes, err)) return 2;
  core::CapturingSink sink;
  core::Log log(&sink);
  coursedb::CourseDatabase db;
  if (coursedb::LoadBDBImage(db, log, std::move(bytes), static_cast<int>(language))) {
    for (const auto& line : sink.Lines()) out << WithoutLineBreak(line) << "\n";
    return 1;
  }
  std::string text;
  // Each row is position, club, entry code and display name, separated by tabs. FieldText turns
  // control bytes in a name into '_', so a name cannot add columns or rows.
  for (int32_t p = 0; p < db.clubCount(); ++p) {
    const int32_t g = db.ClubOfPosition(p);
    text += core::Format("%ld\t%ld\t%ld\t", long{p}, long{g}, static_cast<long>(db.EntryCode(g)));
    text += FieldText(db.DisplayName(p, static_cast<int>(language)));
    text += '\n';
  }
  out << text;
  return 0;
}

int RunGen(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  const Arguments a = Parse(args);
  const std::string* clubs = a.Option("--clubs");
  const std::string* seed = a.Option("--seed");
  const std::string* output = a.Option("-o");
  // The seed defaults to 1. Its accepted range, 0..0xFFFFFFFF, fits the uint32_t cast below, and
  // the club count is 1..65535.
  long count = 0, seedValue = 1;
  if (!a.ok || !a.positional.empty() || clubs == nullptr || output == nullptr ||
      !ParseNumber(*clubs, 1, 0xFFFF, count) ||
      (seed != nullptr && !ParseNumber(*seed, 0, 0xFFFFFFFFL, seedValue))) {
    err << "usage: qlm-dbtool gen --clubs N [--seed S] -o FILE   (N = 1..65535)\n";
    return 2;
  }
  return WriteCatalogueFile(
      SyntheticCatalogue(static_cast<int>(count), static_cast<uint32_t>(seedValue)), *output, err);
}

}  // namespace qlm::tools

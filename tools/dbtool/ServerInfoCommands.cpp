// qlm-dbtool commands for the server information and language information
// files and the sample server folder.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "coursedb/ServerInformation.h"
#include "tools/dbtool/Command.h"
#include "tools/lib/SampleServerFiles.h"
#include "tools/lib/ServerInfoCodec.h"
#include "tools/lib/ToolFiles.h"

namespace qlm::tools {
namespace {

// Reads the whole file into `out`; on failure it names the path on stderr and returns false, so a
// caller only has to return status 1.
bool Slurp(const std::string& path, std::string& out) {
  if (ReadWholeFile(path, out)) return true;
  std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return false;
}

// Writes all of `bytes` to `path`; like Slurp, a failure is reported here with the path and the
// caller just turns false into status 1.
bool Spill(const std::string& path, const core::Bytes& bytes) {
  const bool written = WriteWholeFile(path, bytes);
  if (!written) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return written;
}

// Views the string's bytes without copying them, so the span is only valid while `s` lives
// unchanged.
core::ByteSpan Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Status 2 for a usage error, 1 when the source cannot be read, parsed, encoded or the output
// written, 0 on success; args[0] is the JSON source, args[1] the output path, and options start at
// index 2.
int BuildServerInfo(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  int language = 0;
  bool decoded = false;
  for (size_t i = 2; i < args.size(); ++i) {
    // A trailing "--language" with no value fails this test and falls to the final else, which
    // returns 2.
    if (args[i] == "--language" && i + 1 < args.size()) {
      // One of the four interface languages; anything else is a usage error,
      // not an abort.
      const std::string& value = args[++i];
      // Exactly one digit is accepted: "2" gives language 2, while "12" or "4" returns 2.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3') return 2;
      language = value[0] - '0';
    } else if (args[i] == "--decoded")
      decoded = true;
    else
      return 2;
  }
  std::string text;
  if (!Slurp(args[0], text)) return 1;
  // JSON parse errors and encoder errors both arrive as exceptions and are reported with the
  // source path.
  try {
    const core::Bytes file = EncodeServerInformation(nlohmann::json::parse(text), language);
    // Without --decoded the encoded bytes go through CompressServerInformation before being
    // written.
    return Spill(args[1], decoded ? file : CompressServerInformation(file)) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.what());
    return 1;
  }
}

int DumpServerInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  std::string bytes;
  if (!Slurp(args[0], bytes)) return 1;
  try {
    // Starts as a copy of the raw bytes, which is used unchanged when the file is already in
    // decoded form.
    core::Bytes decoded(bytes.begin(), bytes.end());
    // A stored file begins with its decoded length; a decoded one with "QL".
    if (!(bytes.size() >= 2 && bytes[0] == 'Q' && bytes[1] == 'L')) {
      // The decoder's diagnostics are captured so that, on failure, their text becomes the
      // exception message printed below.
      core::CapturingSink sink;
      core::Log log(&sink);
      auto d = coursedb::DecodeServerInformationFile(log, Span(bytes));
      if (!d) throw std::runtime_error(sink.Text());
      decoded = std::move(*d);
    }
    std::printf("%s\n", DumpServerInformation(decoded).dump(2).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.what());
    return 1;
  }
}

// Takes no options: exactly a source and an output path, else status 2.
int BuildLanguageInfo(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  std::string text;
  if (!Slurp(args[0], text)) return 1;
  try {
    return Spill(args[1], EncodeLanguageInformation(nlohmann::json::parse(text))) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.what());
    return 1;
  }
}

int DumpLanguageInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  std::string bytes;
  if (!Slurp(args[0], bytes)) return 1;
  try {
    // The raw bytes go straight to DumpLanguageInformation, with no stored-versus-decoded check as
    // for server information.
    std::printf("%s\n", DumpLanguageInformation(Span(bytes)).dump(2).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.what());
    return 1;
  }
}

int SampleServer(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  std::string error;
  // WriteSampleServerFolder fills `error` with the reason when it fails.
  if (!WriteSampleServerFolder(args[0], args[1], error)) {
    std::fprintf(stderr, "server-sample: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Each Command pairs the name typed on the command line and its usage line with the handler that
// receives the remaining arguments.
const Command kBuildServerInfo("serverinfo-build",
                               "serverinfo-build SOURCE.json OUT.bin [--language N] [--decoded]",
                               BuildServerInfo);
const Command kDumpServerInfo("serverinfo-dump", "serverinfo-dump FILE.bin", DumpServerInfo);
const Command kBuildLanguageInfo("linf-build", "linf-build SOURCE.json OUT.bin", BuildLanguageInfo);
const Command kDumpLanguageInfo("linf-dump", "linf-dump FILE.bin", DumpLanguageInfo);
const Command kSampleServer("server-sample", "server-sample SOURCE_FOLDER OUT_FOLDER",
                            SampleServer);

}  // namespace
}  // namespace qlm::tools

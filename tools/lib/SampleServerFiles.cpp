/*
 * Builds a sample served folder from readable sources. The server information is encoded once per
 * interface language and compressed, firmware and voice files are made up for the models listed in
 * it, and the language information, the popup page and a placeholder file are written beside them.
 * Made-up contents come from Image, a fixed byte pattern headed by a title, wrapped in the form
 * each model's loader takes. WriteSampleServerFolder stops at the first file it cannot read or
 * write and reports it through `error`; it also turns exceptions from JSON parsing and encoding
 * into that text.
 */
#include "tools/lib/SampleServerFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/Log.h"
#include "tools/lib/ServerInfoCodec.h"
#include "tools/lib/ToolFiles.h"

namespace qlm::tools {
namespace {

constexpr uint32_t kFirmwareImageBytes = 20480;
constexpr uint32_t kFontBytes = 4096;
constexpr uint32_t kBootLoaderBytes = 2048;
constexpr uint32_t kVoiceBytes = 8192;
constexpr uint32_t kVoiceAddress = 0x00300000;
constexpr int kInterfaceLanguages = 4;
constexpr int kLastOfferedVoice = 16;

// Recognisable, not all zero (zero runs would hide a misplaced byte).
core::Bytes Image(const std::string& title, uint32_t length) {
  core::Bytes b(length);
  // The pattern is (i*31+7) xor (i>>8), cut to a byte; for example i=0 gives 7 and i=1 gives 38.
  // It does not repeat every 256 bytes, so a shifted block shows.
  for (uint32_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
  // The title overwrites the first bytes, so it must not be longer than `length`; the titles used
  // here are a few dozen bytes, against images of at least 2048.
  std::copy(title.begin(), title.end(), b.begin());
  return b;
}

bool WriteFile(const std::filesystem::path& path, core::ByteSpan bytes, std::string& error) {
  if (!WriteWholeFile(path.string(), bytes)) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool ReadText(const std::filesystem::path& path, std::string& text, std::string& error) {
  if (ReadWholeFile(path.string(), text)) return true;
  error = "cannot read " + path.string();
  return false;
}

}  // namespace

int32_t VoiceModelGroup(int32_t model) {
  // For example, 407 maps to 404 and 420 maps to 414; any model outside 404..423 is its own group.
  if (model >= 404 && model <= 413) return 404;
  if (model >= 414 && model <= 423) return 414;
  return model;
}

core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length) {
  // Layout: the signature from byte 0, '$' and 0 at 256..257, the type at 258, then the address at
  // 259 and the length at 263, both little-endian and unaligned. Every other byte stays zero.
  core::Bytes h(1024, 0);
  const uint8_t signature[12] = {'B', 'R', 'M', 'S', 'C', 0, 0, 'd', 0x84, 0x75, 0x55, 0x82};
  std::copy(std::begin(signature), std::end(signature), h.begin());
  h[256] = '$';
  h[257] = 0;
  h[258] = type;
  core::PutU32LE(h.data() + 259, address);
  core::PutU32LE(h.data() + 263, length);
  return h;
}

core::Bytes MakeFirmwareFile(int32_t model, int32_t version) {
  const std::string title =
      core::Format("QL%03d FIRMWARE V%d.%02d", static_cast<int>(model),
                   static_cast<int>(version / 100), static_cast<int>(version % 100));
  const core::Bytes image = Image(title, kFirmwareImageBytes);
  // Models 119 and 124 get the 20480-byte image alone, with no header.
  if (model == 119 || model == 124) return image;  // the serial loader takes the plain image
  core::ByteWriter w;
  if (model == 154 || model == 164) {
    // The two-pipe loader takes the first 20 bytes as its "<$" command
    // packet (the image length at 6) and the image after the first 1024.
    core::Bytes header(1024, 0);
    header[0] = '<';
    header[1] = '$';
    core::PutU32LE(header.data() + 6, kFirmwareImageBytes);
    w.Append(header);
    w.Append(image);
    return w.bytes();
  }
  // For model 604 and above: a tag, the image and font lengths, the image, the font, then a second
  // tag, the boot-loader length, a zero word and the boot loader. That is 12+20480+4096+12+2048 =
  // 26648 bytes.
  if (model >= 604) {
    w.Append(std::string_view("K2FF"));
    w.U32LE(kFirmwareImageBytes);
    w.U32LE(kFontBytes);
    w.Append(image);
    w.Append(Image(title + " FONT", kFontBytes));
    w.Append(std::string_view("K3FB"));
    w.U32LE(kBootLoaderBytes);
    w.U32LE(0);
    w.Append(Image(title + " BOOT", kBootLoaderBytes));
    return w.bytes();
  }
  // Every other model gets a type-1 block for address 0 in front of the image, 1024+20480 bytes in
  // all.
  w.Append(MakeDownloadHeader(1, 0, kFirmwareImageBytes));
  w.Append(image);
  return w.bytes();
}

core::Bytes MakeVoiceDataFile(int32_t group, int32_t language) {
  core::ByteWriter w;
  // Voice data is a type-2 block for kVoiceAddress, followed by the 8192-byte image.
  w.Append(MakeDownloadHeader(2, kVoiceAddress, kVoiceBytes));
  w.Append(
      Image(core::Format("VOICE %03d/%03d", static_cast<int>(group), static_cast<int>(language)),
            kVoiceBytes));
  return w.bytes();
}

bool WriteSampleServerFolder(const std::string& sourceFolder, const std::string& outFolder,
                             std::string& error) {
  namespace fs = std::filesystem;
  try {
    const fs::path src(sourceFolder), out(outFolder);
    // Creates the folder and its parents; a filesystem error throws and is caught below.
    fs::create_directories(out);
    std::string text;
    if (!ReadText(src / "serverinfo.json", text, error)) return false;
    // nlohmann::json::parse throws on invalid text; that reaches the catch and becomes the error
    // message.
    const auto info = nlohmann::json::parse(text);
    for (int language = 0; language < kInterfaceLanguages; ++language) {
      // The authored shape picks each name for `language`; a flat description gives the same bytes
      // for all four files.
      const core::Bytes decoded = EncodeServerInformation(info, language);
      if (!WriteFile(out / core::Format("QLMINF_1_%d.bin", language),
                     CompressServerInformation(decoded), error)) {
        return false;
      }
    }
    // The set drops repeated group/language pairs, so models that share a voice group write each
    // voice file once, in sorted order.
    std::set<std::pair<int32_t, int32_t>> voices;
    for (const auto& m : info.at("models")) {
      const int32_t model = m.at("model").get<int32_t>();
      const int32_t latest = m.at("latest").get<int32_t>();
      // A negative `latest` means no firmware file is written for the model.
      if (latest >= 0) {
        const std::string name = model < 604 ? core::Format("FW%03d_%03d.bin", model, latest)
                                             : core::Format("FW%03d_%03d_k2ff.bin", model, latest);
        if (!WriteFile(out / name, MakeFirmwareFile(model, latest), error)) return false;
      }
      for (const auto& v : m.value("voices", nlohmann::json::array())) {
        const int32_t language = v.get<int32_t>();
        // Voice languages above kLastOfferedVoice get no file.
        if (language <= kLastOfferedVoice) voices.insert({VoiceModelGroup(model), language});
      }
    }
    for (const auto& [group, language] : voices) {
      if (!WriteFile(out / core::Format("VD%03d_%03d.bin", group, language),
                     MakeVoiceDataFile(group, language), error)) {
        return false;
      }
    }
    // `text` is reused for each source file in turn.
    if (!ReadText(src / "linf.json", text, error)) return false;
    if (!WriteFile(out / "LINF.bin", EncodeLanguageInformation(nlohmann::json::parse(text)),
                   error)) {
      return false;
    }
    if (!ReadText(src / "popup.html", text, error)) return false;
    for (int language = 0; language < kInterfaceLanguages; ++language) {
      // The same page bytes are written under each language's name.
      const core::ByteSpan page(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      if (!WriteFile(out / core::Format("popup%d_K2M.html", language), page, error)) return false;
    }
    // A 4096-byte pattern headed "GIDB SAMPLE" fills the place of this file.
    if (!WriteFile(out / "GIDB_M.bin", Image("GIDB SAMPLE", 4096), error)) return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace qlm::tools

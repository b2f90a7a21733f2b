#include "links/K2USB.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "core/FileHelpers.h"

namespace qlm::links {
namespace {

using core::Bytes;
using core::Printable;

constexpr int kFileAttempts = 60;
constexpr uint32_t kFileRetryMs = 1000;
constexpr size_t kPieceBytes = 262144;
constexpr size_t kConfigBuffer = 1024;
constexpr size_t kIdentityRead = 15;
constexpr size_t kIdentityWrite = 16;
constexpr size_t kPackNameLimit = 19;
constexpr const char* kTempName = "file.tmp";

struct FormatRow {
  int32_t model;
  const char* fileSystem;
  uint32_t clusterBytes;
  const char* label;
};
constexpr FormatRow kFormatRows[] = {
    {604, "FAT", 4096, "QL604_K2"},   {654, "FAT", 4096, "QL654_K2A"},
    {704, "FAT32", 2048, "QL704_K3"}, {714, "FAT32", 2048, "QL714_RL1"},
    {724, "FAT32", 2048, "QL724_K4"},
};
constexpr int kLabelPolls = 60;
constexpr int kLabelPollsWithProgress = 8;
constexpr uint32_t kFormatWaitMs = 1500;

int Digit(uint8_t c) {
  return static_cast<int>(c) - 48;
}

// Reads exactly `length` bytes at `offset`; 0 or the read error.
int ReadAt(core::Context& ctx, platform::File& file, uint64_t offset, uint8_t* out, size_t length) {
  if (int code = file.Seek(offset); code != 0) return code;
  return core::ReadWithRetry(ctx, file, out, length);
}

bool ExtensionIsHis(const std::string& name) {
  std::string ext = core::ExtensionOf(name);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "his";
}

// A pack: a 16-byte header whose count is at 4, then 24-byte entries that
// begin with the file's name.
constexpr size_t kPackHeader = 16;
constexpr size_t kPackEntry = 24;

// The number of files a pack holds, 0 for no pack. The header counts every
// file the packer found, but one it could not read (or had no room for)
// takes no entry: the entries are filled in order, and the first without a
// name ends them.
uint32_t PackCount(const Bytes& pack) {
  uint32_t listed = 0;
  if (!core::ReadU32LE(pack, 4, listed)) return 0;
  uint32_t packed = 0;
  while (packed < listed) {
    const uint64_t at = kPackHeader + uint64_t{kPackEntry} * packed;
    if (at + kPackEntry > pack.size() || pack[at] == 0) break;
    ++packed;
  }
  return packed;
}

// "QL" and a 6xx or 7xx model digit at the start of a config.sys.
bool ConfigHeaderValid(const Bytes& config, size_t length) {
  return length >= 3 && config.size() >= 3 && config[0] == 'Q' && config[1] == 'L' &&
         (config[2] == '6' || config[2] == '7');
}

// The identity a config.sys holds: the 15 bytes at the model's offset, each
// shown printable, when they begin with "nrvV"; else empty.
std::string IdentityIn(const Bytes& config) {
  Bytes padded(kConfigBuffer, 0);
  std::copy_n(config.begin(), std::min(config.size(), kConfigBuffer), padded.begin());
  if (!ConfigHeaderValid(padded, config.size())) return {};
  const size_t offset = padded[2] == '7' ? kConfigIdOffset7xx : kConfigIdOffset6xx;
  const std::string id = core::PrintableText(core::ByteSpan(padded.data() + offset, kIdentityRead));
  return id.rfind("nrvV", 0) == 0 ? id : std::string();
}

// A text that is safe as part of a file name.
std::string NamePart(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return out;
}

// A kept copy's name: the base (model, and identity where known), then
// "-N" for the Nth copy under that base; the first has no number.
std::pair<std::string, int> SplitKeptName(const std::string& name) {
  const size_t dash = name.rfind('-');
  if (dash != std::string::npos && dash + 1 < name.size() && name.size() - dash <= 4 &&
      name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
    return {name.substr(0, dash), std::stoi(name.substr(dash + 1))};
  }
  return {name, 1};
}

}  // namespace

std::string K2USB::PathOn(char letter, const std::string& name) {
  const std::string root = drives_.drives().RootPath(letter);
  return root.empty() ? std::string() : core::JoinPath(root, name);
}

int K2USB::CheckDatabase(const std::string& path, core::DeviceInfo& info) {
  std::unique_ptr<platform::File> file;
  if (core::OpenFile(ctx_, file, path, platform::OpenMode::kRead, true) != 0) return 1;
  const int64_t size = file->Size();
  const uint64_t length = size < 0 ? 0 : static_cast<uint64_t>(size);
  if (length < 12) {
    ctx_.log.LogLine("*** ERR_FILE_SIZE(12) [%s]\r\n", path.c_str());
    return 2;
  }
  uint8_t head[12] = {};
  if (int code = ReadAt(ctx_, *file, 0, head, sizeof head); code != 0) {
    ctx_.log.LogLine("*** ERR_READ_FILE(12)(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return 3;
  }
  if (std::memcmp(head, "NRQL", 4) != 0) {
    ctx_.log.LogLine("*** ERR_HEAD [%c%c%c%c]\r\n", Printable(head[0]), Printable(head[1]),
                     Printable(head[2]), Printable(head[3]));
    return 4;
  }
  const int32_t version = 10 * Digit(head[4]) + Digit(head[5]);
  uint32_t ca = 0;
  core::ReadU32LE(head, 8, ca);
  if (uint64_t{ca} + 2 >= length) {
    ctx_.log.LogLine("*** ERR_SIZE(CA) [%ld,%ld]\r\n", static_cast<long>(ca),
                     static_cast<long>(length));
    return 2;
  }
  uint8_t word[4] = {};
  if (int code = ReadAt(ctx_, *file, ca, word, 2); code != 0) {
    ctx_.log.LogLine("*** ERR_READ_FILE(2)(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return 3;
  }
  const uint64_t nc = word[0] | (word[1] << 8);
  const uint64_t ra = uint64_t{ca} + 6 + 22 * nc;
  const uint64_t e = ra + 4 * nc + 4;
  if (e > length) {
    ctx_.log.LogLine("*** ERR_SIZE(NA) [%ld,%ld]\r\n", static_cast<long>(e),
                     static_cast<long>(length));
    return 2;
  }
  if (int code = ReadAt(ctx_, *file, e - 4, word, 4); code != 0) {
    ctx_.log.LogLine("*** ERR_READ_FILE(4)(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return 3;
  }
  uint32_t l = 0;
  core::ReadU32LE(word, 0, l);
  const uint64_t end = e + l + nc + 12;
  if (end > length) {
    ctx_.log.LogLine("*** ERR_SIZE(AA) [%ld,%ld]\r\n", static_cast<long>(end),
                     static_cast<long>(length));
    return 2;
  }
  uint8_t mark[10] = {};
  if (int code = ReadAt(ctx_, *file, end - 10, mark, sizeof mark); code != 0) {
    ctx_.log.LogLine("*** ERR_READ_FILE(10)(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return 3;
  }
  if (std::memcmp(mark + 1, "ND25", 4) != 0) {
    ctx_.log.LogLine("*** ERR_TAIL [%ld] [%c%c%c%c]\r\n", static_cast<long>(end - 10),
                     Printable(mark[1]), Printable(mark[2]), Printable(mark[3]),
                     Printable(mark[4]));
    return 5;
  }
  info.dbAddress = static_cast<int32_t>(ca);
  info.courseCount = static_cast<int32_t>(nc);
  info.dbByte7 = head[7];
  info.dbVersion = version;
  info.dbByte6 = head[6];
  return 0;
}

int K2USB::K2UsbGetDevInfo(char letter, core::DeviceInfo& info) {
  info = core::DeviceInfo{};
  const std::string path = PathOn(letter, "config.sys");
  std::unique_ptr<platform::File> file;
  if (core::OpenFile(ctx_, file, path, platform::OpenMode::kRead, true) != 0) {
    return kInfoNoConfig;
  }
  const int64_t size = file->Size();
  if (size < static_cast<int64_t>(kConfigMinSize) || size > static_cast<int64_t>(kConfigMaxSize)) {
    ctx_.log.LogLine("*** K2UsbGetDevInfo(): ERR_DI_READ(SIZE=%ld) [%s]\r\n",
                     static_cast<long>(size), path.c_str());
    return kInfoBadConfig;
  }
  Bytes config(kConfigBuffer, 0);
  if (int code = core::ReadWithRetry(ctx_, *file, config.data(), static_cast<size_t>(size));
      code != 0) {
    ctx_.log.LogLine("*** K2UsbGetDevInfo(): ERR_DI_READ(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return kInfoBadConfig;
  }
  file.reset();
  info.model = 100 * Digit(config[2]) + 10 * Digit(config[3]) + Digit(config[4]);
  info.fwVersion = 100 * Digit(config[12]) + 10 * Digit(config[14]) + Digit(config[15]);
  info.memoryMB = 32;
  const int check = CheckDatabase(PathOn(letter, "qldb.bin"), info);
  return check == 0 ? kInfoOk : check + 2;
}

int K2USB::SaveFile(const std::string& name, const uint8_t* data, size_t size, bool withProgress) {
  const char letter = drives_.GetDeviceDrive();
  // A drive that is not mounted has no files to write either.
  if (letter == 0 || drives_.drives().RootPath(letter).empty()) return kSaveNoDevice;
  const std::string target = PathOn(letter, name);
  const std::string temp = PathOn(letter, kTempName);
  ctx_.log.LogLine("--- K2USB::SaveFile(): [%s]\r\n", target.c_str());
  core::RemoveFile(ctx_, temp);
  const bool showing = withProgress && HasBar();
  const int remembered = showing ? progress.bar->Position() : 0;

  std::unique_ptr<platform::File> file;
  for (long attempt = 1; core::OpenFile(ctx_, file, temp, platform::OpenMode::kWrite, true) != 0;
       ++attempt) {
    Wait(kFileRetryMs);
    if (showing) progress.bar->SetPosition(static_cast<int>(attempt));
    ctx_.log.LogLine("> K2USB::SaveFile(): TRY TO SAVE FILE (%ld) [%s][%s]\r\n", attempt, kTempName,
                     name.c_str());
    if (attempt >= kFileAttempts) return kSaveNotCreated;
  }

  bool failed = false;
  if (showing) {
    progress.bar->SetPosition(remembered);
    progress.position = remembered;
    for (size_t done = 0; done < size && !failed;) {
      const size_t piece = std::min(kPieceBytes, size - done);
      size_t put = 0;
      failed = file->Write(data + done, piece, put) != 0 || put != piece;
      done += piece;
      progress.Advance(static_cast<double>(piece), static_cast<double>(size));
      ctx_.pump.DispatchPending();
    }
  } else {
    failed = core::WriteWithRetry(ctx_, *file, data, size) != 0;
  }
  // The bytes go to the medium before the name does: the device must never
  // find the file under its name with bytes that are not there yet, and a
  // write error the system kept back shows only here.
  if (!failed) failed = file->Flush() != 0;
  if (failed) {
    file.reset();
    core::RemoveFile(ctx_, temp);
    return kSaveWriteError;
  }
  file.reset();

  // The rename replaces the target in one step, so the old file stays whole
  // until the new one takes its name; deleting it first could lose both.
  for (long attempt = 1; ctx_.fs.Rename(temp, target) != 0; ++attempt) {
    Wait(kFileRetryMs);
    if (showing) progress.bar->SetPosition(static_cast<int>(attempt));
    ctx_.log.LogLine("> K2USB::SaveFile(): TRY TO MOVE FILE (%ld) [%s][%s]\r\n", attempt, kTempName,
                     name.c_str());
    if (attempt >= kFileAttempts) return kSaveNotMoved;
  }
  core::RemoveFile(ctx_, temp);
  // Attempt counts may have been shown on the bar; it goes back to the
  // running position, which keeps what this file added.
  if (showing) progress.Show();
  // The new name is on the medium only once the folder is.
  if (core::SyncFolderOf(ctx_, target) != 0) return kSaveWriteError;
  return kSaveOk;
}

int K2USB::SaveFW(const uint8_t* image, size_t size) {
  const char letter = drives_.GetDeviceDrive();
  if (letter == 0) return kFwNoDevice;
  const long model = ModelFromStorageIdentity(drives_.drives(), letter);
  ctx_.log.LogLine("--- K2USB::SaveFW(): QL%03ld [%c:]\r\n", model, letter);
  const core::ByteSpan bytes(image, size);

  const uint8_t* firmware = image;
  size_t firmwareLength = size;
  if (size >= 4 && std::memcmp(image, "K2FF", 4) == 0) {
    uint32_t f = 0, g = 0;
    core::ReadU32LE(bytes, 4, f);
    core::ReadU32LE(bytes, 8, g);
    const uint64_t fg = uint64_t{f} + g;
    if (size < fg + 12) {
      ctx_.log.LogLine("*** K2USB::SaveFW(): ERR_SIZE_K2FF [%ld, %ld, %ld]\r\n",
                       static_cast<long>(f), static_cast<long>(g), static_cast<long>(size));
      return kFwShort;
    }
    if (model == 714) {
      if (HasBar()) progress.Step(20);
    } else {
      if (HasBar()) progress.scale = 0.2;
      if (SaveFile("font.bin", image + 12 + f, g, true) != kSaveOk) return kFwFontFailed;
    }
    if (model >= 704 && size > fg + 24 && std::memcmp(image + 12 + fg, "K3FB", 4) == 0) {
      uint32_t b = 0;
      core::ReadU32LE(bytes, 16 + fg, b);
      if (size >= b + fg + 24 && SaveFile("bootloader.bin", image + 24 + fg, b, false) != kSaveOk) {
        return kFwBootLoaderFailed;
      }
    }
    Wait(500);
    firmware = image + 12;
    firmwareLength = f;
  } else if (HasBar()) {
    progress.Step(20);
  }
  if (HasBar()) progress.scale = 0.3;
  if (SaveFile("firmware.bin", firmware, firmwareLength, true) != kSaveOk) {
    return kFwFirmwareFailed;
  }
  if (HasBar()) progress.scale = 1.0;
  // The device installs the firmware meanwhile: 60 s for the first models,
  // 15 s from the 704 on.
  const uint32_t stepMs = model < 704 ? 1200 : 300;
  for (int i = 0; i < 50; ++i) {
    Wait(stepMs);
    if (HasBar()) progress.Step(1);
  }
  return kFwOk;
}

int K2USB::Format() {
  const char letter = drives_.GetDeviceDrive();
  if (letter == 0) return kFormatNoDevice;
  platform::DriveSystem& drives = drives_.drives();
  const long model = ModelFromStorageIdentity(drives, letter);
  ctx_.log.LogLine("--- K2USB::Format(): Drive=[%c:] (QL%03ld)\r\n", letter, model);
  drives.SetVolumeLabel(letter, "BLANK");
  if (HasBar()) progress.Step(10);
  Wait(kFormatWaitMs);

  const FormatRow* row = nullptr;
  for (const auto& r : kFormatRows) {
    if (r.model == model) row = &r;
  }
  if (row == nullptr) {
    ctx_.log.LogLine("*** FormatDrive(): ERR_MODEL\r\n");
    return kFormatBadModel;
  }
  // A drive that did not take the blank label may not be the one we think it
  // is, or may be read-only: formatting it would be a blind act.
  std::string label;
  if (!drives.VolumeLabel(letter, label) || label != "BLANK") {
    const std::string shown = core::PrintableText(
        core::ByteSpan(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
    ctx_.log.LogLine("*** K2USB::Format(): ERR_LABEL [%s]\r\n", shown.c_str());
    return kFormatTimeout;
  }
  drives.StartFormat(letter, {row->fileSystem, row->clusterBytes, row->label});
  if (HasBar()) progress.Step(10);
  Wait(kFormatWaitMs);

  // Done only when the drive is back with its new label: a label on the
  // medium of a drive that was not mounted again gives no files.
  for (int i = 0;; ++i) {
    label.clear();
    const bool back = drives.VolumeLabel(letter, label) && label == row->label &&
                      !drives.RootPath(letter).empty();
    if (i > kLabelPolls) return kFormatTimeout;
    if (i < kLabelPollsWithProgress && HasBar()) progress.Step(10);
    Wait(kFormatWaitMs);
    if (back) return kFormatOk;
  }
}

bool K2USB::Preserved::Empty() const {
  return !configSys && !fontBin && !blogBin && !qlDsn && hisPacks.empty() && !fitnessFolder;
}

bool K2USB::Gather(const std::string& root, Preserved& out) {
  bool failed = false;
  auto keepFile = [&](const char* name, std::optional<Bytes>& kept) {
    const std::string path = core::JoinPath(root, name);
    if (!core::FileExists(ctx_, path, false)) return;
    kept = core::ReadFileNewByte(ctx_, 0, path);
    if (kept->empty()) {
      // An empty file reads as nothing too; only a file with bytes is lost.
      std::unique_ptr<platform::File> file;
      if (ctx_.fs.Open(path, platform::OpenMode::kRead, file) != 0 || file->Size() != 0) {
        failed = true;
        kept.reset();
      }
    }
    Wait(10);
  };
  // A pack keeps only names of up to 19 characters and only plain files:
  // anything else would be lost silently.
  auto packable = [&](const std::vector<platform::DirEntry>& entries,
                      bool (*wanted)(const std::string&)) {
    uint32_t count = 0;
    for (const auto& e : entries) {
      if (e.isFolder) {
        if (wanted == nullptr) failed = true;
        continue;
      }
      if (wanted != nullptr && !wanted(e.name)) continue;
      if (e.name.size() > kPackNameLimit) failed = true;
      ++count;
    }
    return count;
  };

  keepFile("config.sys", out.configSys);
  keepFile("font.bin", out.fontBin);

  std::vector<platform::DirEntry> entries;
  uint32_t total = 0;
  if (ctx_.fs.List(root, entries) != 0) {
    // History files that cannot be seen cannot be kept either.
    failed = true;
  } else {
    total = packable(entries, ExtensionIsHis);
  }
  if (total > 0) {
    std::map<std::string, uint32_t> spellings;
    for (const auto& e : entries) {
      if (!e.isFolder && ExtensionIsHis(e.name)) ++spellings[core::ExtensionOf(e.name)];
    }
    // One pack per spelling of the extension, unless the packer already
    // took every spelling into the first one.
    for (const auto& [extension, count] : spellings) {
      Bytes pack = core::PackFolder(ctx_, root, extension);
      const uint32_t packed = PackCount(pack);
      const bool all = packed == total;
      if (!all && packed != count) failed = true;
      out.hisPacks.push_back(std::move(pack));
      if (all) break;
    }
    Wait(10);
  }

  const std::string fitness = core::JoinPath(root, "fitness");
  if (ctx_.fs.IsFolder(fitness)) {
    out.fitnessFolder = true;
    entries.clear();
    if (ctx_.fs.List(fitness, entries) != 0) {
      failed = true;
    } else if (const uint32_t count = packable(entries, nullptr); count > 0) {
      out.fitnessPack = core::PackFolder(ctx_, fitness, "");
      if (PackCount(out.fitnessPack) != count) failed = true;
    }
    Wait(10);
  }

  keepFile("blog.bin", out.blogBin);
  keepFile("ql.dsn", out.qlDsn);
  return failed;
}

bool K2USB::Scatter(const Preserved& files, const std::string& root) {
  bool written = true;
  auto restoreFile = [&](const char* name, const std::optional<Bytes>& bytes) {
    const std::string path = core::JoinPath(root, name);
    if (!bytes || core::FileExists(ctx_, path, false)) return;
    if (core::SaveFileWhole(ctx_, bytes->size(), bytes->data(), path, true) != core::kSaveOk) {
      written = false;
    }
  };
  restoreFile("config.sys", files.configSys);
  restoreFile("font.bin", files.fontBin);
  for (const auto& pack : files.hisPacks) {
    if (!pack.empty() && core::RestoreFolder(ctx_, pack, root)) written = false;
  }
  if (files.fitnessFolder) {
    const std::string fitness = core::JoinPath(root, "fitness");
    core::CreateFolder(ctx_, fitness);
    if (!ctx_.fs.IsFolder(fitness)) {
      written = false;
    } else if (!files.fitnessPack.empty() &&
               core::RestoreFolder(ctx_, files.fitnessPack, fitness)) {
      written = false;
    }
  }
  restoreFile("blog.bin", files.blogBin);
  restoreFile("ql.dsn", files.qlDsn);
  // The new entries of the folder reach the medium too.
  return ctx_.fs.SyncFolder(root) == 0 && written;
}

std::string K2USB::Keep(const Preserved& files, int32_t model, const std::string& identity) {
  if (stateFolder_.empty() || !core::CreateFolders(ctx_, stateFolder_)) return {};
  std::string base = core::Format("QL%03ld", static_cast<long>(model));
  if (!identity.empty()) base += "-" + NamePart(identity);
  // Numbered past every copy still there, so that the numbers tell which
  // copy is newer where two hold a file of the same name.
  std::vector<platform::DirEntry> entries;
  if (ctx_.fs.List(stateFolder_, entries) != 0) return {};
  int last = 0;
  for (const auto& e : entries) {
    const auto [entryBase, n] = SplitKeptName(e.name);
    if (entryBase == base) last = std::max(last, n);
  }
  auto nameOf = [&](int n) { return n == 1 ? base : core::Format("%s-%d", base.c_str(), n); };
  int n = last + 1;
  while (n <= 999 && ctx_.fs.Exists(core::JoinPath(stateFolder_, nameOf(n)))) ++n;
  if (n > 999) return {};
  const std::string name = nameOf(n);
  const std::string kept = core::JoinPath(stateFolder_, name);
  // Written whole under another name first: a copy cut short is never taken
  // for a whole one.
  const std::string part = kept + ".part";
  core::RemoveFolderTree(ctx_, part);
  if (ctx_.fs.MakeFolder(part) != 0 || !Scatter(files, part) || ctx_.fs.Rename(part, kept) != 0 ||
      ctx_.fs.SyncFolder(stateFolder_) != 0) {
    core::RemoveFolderTree(ctx_, part);
    return {};
  }
  return kept;
}

void K2USB::WriteBackKept(const std::string& root, int32_t model, const std::string& identity) {
  std::vector<platform::DirEntry> entries;
  if (stateFolder_.empty() || ctx_.fs.List(stateFolder_, entries) != 0) return;
  // Newest first: a copy only adds the files the drive does not have, so
  // where two copies hold the same file the newer one's goes back.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto keyA = SplitKeptName(a.name), keyB = SplitKeptName(b.name);
    return keyA.first != keyB.first ? keyA.first < keyB.first : keyA.second > keyB.second;
  });
  const std::string prefix = core::Format("QL%03ld", static_cast<long>(model));
  for (const auto& e : entries) {
    const bool ours = e.name == prefix || e.name.rfind(prefix + "-", 0) == 0;
    const bool part = e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".part") == 0;
    if (!e.isFolder || !ours || part) continue;
    const std::string kept = core::JoinPath(stateFolder_, e.name);
    Preserved files;
    const bool unreadable = Gather(kept, files);
    // A copy from another device of the same model waits for that device.
    const std::string keptIdentity = files.configSys ? IdentityIn(*files.configSys) : "";
    if (!identity.empty() && !keptIdentity.empty() && keptIdentity != identity) continue;
    if (!unreadable && Scatter(files, root) && core::RemoveFolderTree(ctx_, kept)) {
      ctx_.log.LogLine("--- K2USB::RestoreDeviceFiles(): RESTORED [%s]\r\n", kept.c_str());
    } else {
      ctx_.log.LogLine("*** K2USB::RestoreDeviceFiles(): KEPT [%s]\r\n", kept.c_str());
    }
  }
}

bool K2USB::PreserveDeviceFiles(char letter) {
  // Files that could be neither written back nor kept must not be dropped
  // for new ones: they go back first, or no format starts.
  if (unsaved_) {
    RestoreDeviceFiles(letter);
    if (unsaved_) return true;
  }
  ReleasePreservedFiles();
  const std::string root = drives_.drives().RootPath(letter);
  // A drive without a root shows no files: whatever it holds would be lost.
  if (root.empty()) return true;
  preservedModel_ = ModelFromStorageIdentity(drives_.drives(), letter);
  if (!Gather(root, preserved_)) return false;
  // No format follows, so the drive keeps its files: the partial copy is
  // not needed.
  ReleasePreservedFiles();
  return true;
}

int K2USB::RestoreDeviceFiles(char letter, std::string* keptIn) {
  if (keptIn != nullptr) keptIn->clear();
  platform::DriveSystem& drives = drives_.drives();
  const std::string root = drives.RootPath(letter);
  int32_t model = ModelFromStorageIdentity(drives, letter);
  if (model == 0) model = preservedModel_;
  std::string identity;
  if (preserved_.configSys) {
    identity = IdentityIn(*preserved_.configSys);
  } else if (const std::string path = core::JoinPath(root, "config.sys");
             !root.empty() && core::FileExists(ctx_, path, false)) {
    Bytes config;
    size_t length = 0;
    if (ReadConfig(path, config, length) == 0) {
      config.resize(length);
      identity = IdentityIn(config);
    }
  }
  // The files just taken from the drive are the device's newest: they go
  // back first. Copies an earlier call had to keep hold what the device had
  // before an earlier format, so they add only what the drive does not have
  // again; written first, they would stand in for what the device wrote
  // since, which would then be lost.
  const bool back = preserved_.Empty() || (!root.empty() && Scatter(preserved_, root));
  if (back && !root.empty()) WriteBackKept(root, model, identity);
  int result = kRestoreOk;
  if (!back) {
    const std::string kept = Keep(preserved_, model, identity);
    if (kept.empty()) {
      ctx_.log.LogLine("*** K2USB::RestoreDeviceFiles(): ERR_KEEP [%s]\r\n", stateFolder_.c_str());
      unsaved_ = true;
      return kRestoreUnsaved;
    }
    ctx_.log.LogLine("*** K2USB::RestoreDeviceFiles(): KEPT [%s]\r\n", kept.c_str());
    if (keptIn != nullptr) *keptIn = kept;
    result = kRestoreKept;
  }
  unsaved_ = false;
  ReleasePreservedFiles();
  return result;
}

void K2USB::ReleasePreservedFiles() {
  if (unsaved_) return;
  preserved_ = Preserved{};
}

int K2USB::ReadConfig(const std::string& path, Bytes& buffer, size_t& length, bool* whole) {
  buffer.assign(kConfigBuffer, 0);
  length = 0;
  std::unique_ptr<platform::File> file;
  if (core::OpenFile(ctx_, file, path, platform::OpenMode::kRead, true) != 0) return -1;
  while (length < kConfigBuffer) {
    size_t got = 0;
    if (int code = file->Read(buffer.data() + length, kConfigBuffer - length, got); code != 0) {
      return code;
    }
    if (got == 0) break;
    length += got;
  }
  if (whole != nullptr) {
    // A file that fills the buffer may go on past it.
    uint8_t more = 0;
    size_t got = 0;
    *whole = length < kConfigBuffer || (file->Read(&more, 1, got) == 0 && got == 0);
  }
  return 0;
}

std::string K2USB::GetDevID() {
  const char letter = drives_.GetDeviceDrive();
  if (letter == 0) {
    ctx_.log.LogLine("*** GetDevID(): ERR_NOT_CONNECTED\r\n");
    return {};
  }
  const std::string path = PathOn(letter, "config.sys");
  Bytes config;
  size_t length = 0;
  const int code = ReadConfig(path, config, length);
  if (code < 0) return {};
  if (code > 0) {
    ctx_.log.LogLine("*** GetDevID(): ERR_READ_FILE(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return {};
  }
  if (!ConfigHeaderValid(config, length)) {
    ctx_.log.LogLine("*** GetDevID(): ERR_CONFIG.SYS\r\n");
    return {};
  }
  return IdentityIn(config);
}

int K2USB::SetDevID(const std::string& identity) {
  const char letter = drives_.GetDeviceDrive();
  if (letter == 0) {
    ctx_.log.LogLine("*** SetDevID(): NOT_CONNECTED\r\n");
    return 1;
  }
  const std::string path = PathOn(letter, "config.sys");
  Bytes config;
  size_t length = 0;
  bool whole = false;
  const int code = ReadConfig(path, config, length, &whole);
  if (code < 0) return 1;
  if (code > 0) {
    ctx_.log.LogLine("*** SetDevID(): ERR_READ_FILE(EC=%ld) [%s]\r\n", static_cast<long>(code),
                     path.c_str());
    return 1;
  }
  // The file is written back whole from what was read: one longer than the
  // buffer would lose its tail.
  if (!ConfigHeaderValid(config, length) || !whole) {
    ctx_.log.LogLine("*** SetDevID(): ERR_DATA [%s]\r\n", path.c_str());
    return 1;
  }
  const size_t offset = config[2] == '7' ? kConfigIdOffset7xx : kConfigIdOffset6xx;
  const size_t n = std::min(identity.size(), kIdentityWrite);
  for (size_t i = 0; i < n; ++i) config[offset + i] = static_cast<uint8_t>(identity[i]);
  // A short file grows to hold the whole identity field.
  length = std::max(length, offset + kIdentityWrite);
  if (SaveFile("config.sys", config.data(), length, false) != kSaveOk) {
    ctx_.log.LogLine("*** SetDevID(): ERR_SAVE_FILE [%s]\r\n", path.c_str());
    return 1;
  }
  return 0;
}

void K2USB::ResetProgress() {
  if (HasBar()) progress.Reset(0, 99);
}

}  // namespace qlm::links

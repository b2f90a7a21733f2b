#include "tools/server/ReferenceServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

namespace qlm::tools {
namespace {

bool IsCourseDatabase(const std::string& path) {
  const std::string name = "/QLDB20.bin";
  return path.size() >= name.size() &&
         path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// One club more in the count than the file holds: the kind of fault a
// half-finished upload on the maker's side leaves, and one no length or
// magic check sees.
void DamageCatalogue(std::string& file) {
  if (file.size() < 12) return;
  uint32_t ca = 0;
  for (int i = 0; i < 4; ++i) ca |= uint32_t{static_cast<uint8_t>(file[8 + i])} << (8 * i);
  if (uint64_t{ca} + 2 > file.size()) return;
  const unsigned count = static_cast<uint8_t>(file[ca]) | static_cast<uint8_t>(file[ca + 1]) << 8;
  file[ca] = static_cast<char>((count + 1) & 0xFF);
  file[ca + 1] = static_cast<char>(((count + 1) >> 8) & 0xFF);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

// The file a GET names: the data folders of every server choice map to the
// one folder; nothing outside it can be named.
bool FileOfPath(const std::string& folder, std::string path, std::string& file) {
  for (const char* prefix : {"/QLMData/", "/QLMTest/"}) {
    if (path.rfind(prefix, 0) == 0) {
      path = path.substr(std::string(prefix).size() - 1);
      break;
    }
  }
  if (path.empty() || path[0] != '/') return false;
  std::stringstream parts(path.substr(1));
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  file = folder + path;
  return true;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

constexpr uint64_t kIdentityMask = (uint64_t{1} << 44) - 1;  // 11 hex digits

uint64_t RandomIdentityStart() {
  std::random_device device;
  const uint64_t high = device(), low = device();
  // A start this far below the end leaves room for more requests than any
  // run makes before the digits would wrap.
  return ((high << 32) | low) & (kIdentityMask >> 1);
}

bool ReadWhole(const std::string& path, std::string& out) {
  // A folder is not a file: it must not pass for an empty one.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  // Read in one piece into a string of the file's size: a stream copy grows
  // and copies a 37 MB catalogue several times over, which the manager would
  // wait for before every answer's headers.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  out.resize(error ? 0 : static_cast<size_t>(size));
  out.resize(std::fread(out.data(), 1, out.size(), f));
  // A file that changed since its size was taken is read as it is now.
  char more[4096];
  for (size_t n; (n = std::fread(more, 1, sizeof more, f)) > 0;) out.append(more, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Validators of a file as common servers make them: its size and
// modification time. Nothing is read to answer a conditional GET.
struct Validators {
  std::string etag;
  std::string lastModified;
  int64_t modifiedSeconds = 0;
};

bool ValidatorsOf(const std::string& path, bool damaged, Validators& v) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char etag[96];
  // A damaged catalogue is another file than the sound one.
  std::snprintf(etag, sizeof etag, "\"%llx-%llx%s\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                damaged ? "-d" : "");
  v.etag = etag;
  v.modifiedSeconds = st.st_mtim.tv_sec;
  std::tm t{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  gmtime_r(&seconds, &t);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &t);
  v.lastModified = date;
  return true;
}

// Whether a conditional GET's validators still describe the file. An
// If-None-Match decides alone when it is there.
bool NotModified(const httplib::Request& req, const Validators& v) {
  if (req.has_header("If-None-Match")) {
    std::stringstream tags(req.get_header_value("If-None-Match"));
    std::string tag;
    while (std::getline(tags, tag, ',')) {
      const size_t first = tag.find_first_not_of(" \t");
      const size_t last = tag.find_last_not_of(" \t");
      if (first == std::string::npos) continue;
      tag = tag.substr(first, last - first + 1);
      if (tag == "*" || tag == v.etag || tag == "W/" + v.etag) return true;
    }
    return false;
  }
  if (req.has_header("If-Modified-Since")) {
    std::tm t{};
    const std::string since = req.get_header_value("If-Modified-Since");
    const char* end = strptime(since.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (end == nullptr || *end != '\0') return false;
    return v.modifiedSeconds <= static_cast<int64_t>(timegm(&t));
  }
  return false;
}

std::string NameOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Pieces of a body: small enough that what a client that hangs up early
// cost is counted close to what it took.
constexpr size_t kSendPiece = 64 * 1024;

}  // namespace

struct ReferenceServer::Impl {
  ServerOptions options;
  httplib::Server server;
  std::thread thread;
  int port = -1;
  std::mutex mutex;  // guards options.misbehaviour and the record file
  // Identities are "nrvV" and 11 hex digits, 15 characters in all: the
  // devices keep exactly 15, so a longer one would not read back as issued.
  // The digits count up from a random start, so that every request of a run
  // gets its own and two servers (tests start many) do not hand out the same.
  std::atomic<uint64_t> identities{RandomIdentityStart()};
  std::atomic<bool> loopEnded{false};
  mutable std::mutex sentMutex;
  std::vector<std::pair<std::string, uint64_t>> sent;  // in the order first sent

  std::vector<std::pair<std::string, uint64_t>> SentBytesCopy() const {
    std::lock_guard lock(sentMutex);
    return sent;
  }

  void CountSent(const std::string& name, int64_t bytes) {
    std::lock_guard lock(sentMutex);
    for (auto& [file, count] : sent) {
      if (file == name) {
        count += static_cast<uint64_t>(bytes);
        return;
      }
    }
    sent.emplace_back(name, static_cast<uint64_t>(bytes));
  }

  // Sends `data[offset, offset + n)` at no more than the set rate since
  // `start`, and counts what went.
  bool Send(httplib::DataSink& sink, const std::string& name, const std::string& data,
            size_t offset, size_t n, std::chrono::steady_clock::time_point start) {
    n = std::min(n, kSendPiece);
    if (options.rate > 0) {
      n = std::min<size_t>(n, std::max<int64_t>(1, options.rate / 50));
      const auto due = start + std::chrono::microseconds(static_cast<int64_t>(
                                   (offset + n) * 1000000.0 / static_cast<double>(options.rate)));
      std::this_thread::sleep_until(due);
    }
    // Counted before the bytes go: the client can have them, and a test
    // read the count, before the write returns here.
    CountSent(name, static_cast<int64_t>(n));
    if (!sink.write(data.data() + offset, n)) {
      CountSent(name, -static_cast<int64_t>(n));
      return false;
    }
    return true;
  }

  std::string NextIdentity() {
    const uint64_t n = identities++ & kIdentityMask;
    char id[24];
    std::snprintf(id, sizeof id, "nrvV%011llX", static_cast<unsigned long long>(n));
    return id;
  }

  Misbehaviour Current() {
    std::lock_guard lock(mutex);
    return options.misbehaviour;
  }

  void Delay(const Misbehaviour& m) {
    if (m.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m.delayMs));
  }

  // Appends the post's line to the record file. False when the line did not
  // get there whole; what part of it did is taken back, or the next line
  // would be glued to it and both lost.
  bool Record(const std::string& script, const std::string& form, int status) {
    nlohmann::json line = {
        {"script", script}, {"time", UtcNow()}, {"form", form}, {"status", status}};
    std::string text;
    try {
      text = line.dump() + "\n";
    } catch (const nlohmann::json::type_error&) {
      // Not UTF-8: the readable form gets replacement characters, and the
      // bytes themselves go beside it so that nothing is lost.
      line["formHex"] = Hex(form);
      text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    std::lock_guard lock(mutex);
    if (options.recordFile.empty()) return true;
    const int fd =
        ::open(options.recordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const off_t before = ::lseek(fd, 0, SEEK_END);
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    if (!ok && before >= 0) (void)::ftruncate(fd, before);
    return ::close(fd) == 0 && ok;
  }

  void ServeFile(const httplib::Request& req, httplib::Response& res) {
    const Misbehaviour m = Current();
    Delay(m);
    std::string file, body;
    if (!FileOfPath(options.dataFolder, req.path, file)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    const bool damaged = m.damagedCatalogue && IsCourseDatabase(req.path);
    Validators validators;
    if (ValidatorsOf(file, damaged, validators)) {
      res.set_header("ETag", validators.etag);
      res.set_header("Last-Modified", validators.lastModified);
      if (!m.ignoreConditions && NotModified(req, validators)) {
        res.status = 304;
        return;
      }
    }
    if (!ReadWhole(file, body)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (damaged) DamageCatalogue(body);
    auto data = std::make_shared<std::string>(std::move(body));
    const size_t deliver =
        m.shortBody >= 0 ? std::min(data->size(), static_cast<size_t>(m.shortBody)) : data->size();
    const std::string name = NameOfPath(req.path);
    const auto start = std::chrono::steady_clock::now();
    if (m.omitContentLength) {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [this, data, deliver, name, start](size_t offset, httplib::DataSink& sink) {
            if (offset < deliver) return Send(sink, name, *data, offset, deliver - offset, start);
            sink.done();
            return true;
          });
      return;
    }
    const size_t announced =
        m.announcedLength >= 0 ? static_cast<size_t>(m.announcedLength) : data->size();
    res.set_content_provider(
        announced, "application/octet-stream",
        [this, data, deliver, name, start](size_t offset, size_t length, httplib::DataSink& sink) {
          // Past `deliver` the connection is dropped with the rest unsent.
          if (offset >= deliver) return false;
          return Send(sink, name, *data, offset, std::min(length, deliver - offset), start);
        });
  }

  void Script(const std::string& script, const httplib::Request& req, httplib::Response& res) {
    const Misbehaviour m = Current();
    Delay(m);
    int status = 200;
    std::string answer = "OK";
    if (m.postsAnswer404 || (m.logUploadsAnswer404 && script == "DLUpload.php")) {
      status = 404;
      answer = "not found";
    } else if (script == "NewDevID.php") {
      if (m.refuseIdentities) {
        answer = "NO_ID";
      } else {
        answer = NextIdentity();
      }
    }
    if (!Record(script, req.body, status)) {
      // A post that was not kept must not be answered as one that was: a
      // device drops its log once its upload is answered 200.
      status = 500;
      answer = "cannot record the post";
    }
    res.status = status;
    res.set_content(answer, "text/plain; charset=utf-8");
  }
};

ReferenceServer::ReferenceServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

ReferenceServer::~ReferenceServer() {
  Stop();
}

bool ReferenceServer::Start() {
  Impl& s = *impl_;
  s.server.Get("/QLM/sent", [&s](const httplib::Request&, httplib::Response& res) {
    std::string text;
    uint64_t total = 0;
    for (const auto& [name, bytes] : s.SentBytesCopy()) {
      text += name + " " + std::to_string(bytes) + "\n";
      total += bytes;
    }
    res.set_content(text + "total " + std::to_string(total) + "\n", "text/plain");
  });
  s.server.Get(
      ".*", [&s](const httplib::Request& req, httplib::Response& res) { s.ServeFile(req, res); });
  for (const char* script : {"NewDevID.php", "VLUpload.php", "DLUpload.php"}) {
    const std::string name = script;
    s.server.Post("/QLM/" + name, [&s, name](const httplib::Request& req, httplib::Response& res) {
      s.Script(name, req, res);
    });
  }
  // A post to any other address is answered 404 but still kept: nothing the
  // manager sends is lost from the record.
  s.server.Post(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    const Misbehaviour m = s.Current();
    s.Delay(m);
    (void)s.Record(req.path, req.body, 404);
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port(s.options.host);
  } else {
    s.port = s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
  }
  if (s.port <= 0) return false;
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.loopEnded = true;
  });
  // Stop() only reaches a server whose accept loop runs.
  while (!s.server.is_running() && !s.loopEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void ReferenceServer::Stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int ReferenceServer::Port() const {
  return impl_->port;
}

std::string ReferenceServer::Url() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

void ReferenceServer::SetMisbehaviour(const Misbehaviour& m) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.misbehaviour = m;
}

std::vector<std::pair<std::string, uint64_t>> ReferenceServer::SentBytes() const {
  return impl_->SentBytesCopy();
}

uint64_t ReferenceServer::TotalSentBytes() const {
  uint64_t total = 0;
  for (const auto& [name, bytes] : impl_->SentBytesCopy()) total += bytes;
  return total;
}

std::vector<PostRecord> ReferenceServer::ReadRecords(const std::string& recordFile) {
  std::vector<PostRecord> records;
  std::ifstream in(recordFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    PostRecord r;
    r.script = j.value("script", "");
    r.time = j.value("time", "");
    r.form = j.contains("formHex") ? FromHex(j.value("formHex", "")) : j.value("form", "");
    r.status = j.value("status", 0);
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace qlm::tools

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qlm::tools {

// Ways to make the server misbehave, for tests of the manager's failure paths.
struct Misbehaviour {
  bool omitContentLength = false;  // files are sent chunked, without a length
  int64_t shortBody = -1;          // >= 0: every file stops after this many bytes
  bool postsAnswer404 = false;     // every script answers 404 (the post is still recorded)
  bool refuseIdentities = false;   // NewDevID.php answers a text that is no identity
  int delayMs = 0;                 // every answer waits this long first
  // DLUpload.php alone answers 404 (the post is still recorded).
  bool logUploadsAnswer404 = false;
  // The course database is served whole, magic and length intact, with its
  // club count spoiled: it arrives, and then fails the manager's checks.
  bool damagedCatalogue = false;
  // Conditional GETs (If-None-Match, If-Modified-Since) are answered with
  // the whole file, as by a server that knows nothing of them.
  bool ignoreConditions = false;
  // >= 0: every file announces this Content-Length, whatever its size; the
  // connection is dropped once its real bytes are sent.
  int64_t announcedLength = -1;
};

struct ServerOptions {
  std::string dataFolder;  // files served under /QLMData/ and /QLMTest/ (and /)
  std::string recordFile;  // every post is appended here, one JSON object a line
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Bytes per second of every file's body, each answer on its own (0: as
  // fast as the connection takes them): a slow line for the benchmarks.
  int64_t rate = 0;
  Misbehaviour misbehaviour;
};

// One recorded post.
struct PostRecord {
  std::string script;  // "VLUpload.php", ...; the whole path for any other address
  std::string time;    // UTC, "YYYY-MM-DDThh:mm:ssZ"
  std::string form;    // the body exactly as received
  int status = 0;      // what the server answered
};

// The maker's server as the manager needs it: data files by GET with their
// Content-Length and validators (ETag, Last-Modified; a conditional GET of
// an unchanged file is answered 304 without a body), and the three scripts
// under /QLM/. Runs on its own threads. GET /QLM/sent answers the body bytes
// sent so far, one "NAME BYTES" line a file and "total BYTES" last.
class ReferenceServer {
 public:
  explicit ReferenceServer(ServerOptions options);
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Binds and starts serving; false when the address cannot be bound.
  bool Start();
  void Stop();
  int Port() const;
  // "http://host:port", the value for QLM_SERVER_PRIMARY and the others.
  std::string Url() const;

  void SetMisbehaviour(const Misbehaviour& m);

  // Body bytes sent so far for each file name (the last part of the path)
  // and in all, counting only what the connection took.
  std::vector<std::pair<std::string, uint64_t>> SentBytes() const;
  uint64_t TotalSentBytes() const;

  // Reads the record file back; lines that do not parse are skipped.
  static std::vector<PostRecord> ReadRecords(const std::string& recordFile);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlm::tools

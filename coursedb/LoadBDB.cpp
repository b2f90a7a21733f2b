#include "coursedb/LoadBDB.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "core/Text.h"
#include "coursedb/Validation.h"
#include "web/Downloads.h"

namespace qlm::coursedb {

namespace {

// Fills the entry offsets: the '@' of every club entry, in club order.
// True on failure, after logging it.
bool ScanEntries(CourseDatabase& db, core::Log& log, std::vector<uint32_t>& offsets) {
  core::ByteSpan image = db.image();
  const core::DatabaseSummary& s = db.summary();
  const int64_t ea = s.EA;
  int64_t p = int64_t{s.RA} + kRInfoHeadSize;
  for (int64_t g = 0; g < s.NC; ++g) {
    while (p < ea && image[p] != kEntryMark) p += image[p] == kCourseMark ? kCourseHeadSize : 1;
    if (p >= ea) {
      log.LogLine("*** LoadBDB(): ERR_DATA [GCIDX=%ld,EA=%ld,P=%ld]\r\n", static_cast<long>(g),
                  static_cast<long>(ea), static_cast<long>(p));
      return true;
    }
    offsets[g] = static_cast<uint32_t>(p);
    p += kEntryHeadSize;
    uint32_t entryCode = 0;
    core::ReadU32BE(image, offsets[g] + 1, entryCode);
    const uint32_t recordCode = db.Club(static_cast<int32_t>(g)).CCODE;
    if (entryCode != recordCode) {
      log.LogLine(
          "*** LoadBDB(): ERR_DATA [GCIDX=%ld,CCC=%ld,RCC=%ld,PTR=%ld] C-INFO와 R-INFO의 GCIDX "
          "불일치!\r\n",
          static_cast<long>(g), static_cast<long>(recordCode), static_cast<long>(entryCode),
          static_cast<long>(offsets[g]));
      return true;
    }
    if (p >= ea) {
      log.LogLine("*** LoadBDB(): ERR_DATA [GCIDX=%ld] ... R-INFO 참조 오류!\r\n",
                  static_cast<long>(g));
      return true;
    }
  }
  offsets[s.NC] = static_cast<uint32_t>(ea - 5);
  return false;
}

bool Fail(CourseDatabase& db) {
  ReleaseCourseDatabase(db);
  return true;
}

}  // namespace

bool LoadBDBImage(CourseDatabase& db, core::Log& log, core::Bytes image, int language) {
  ReleaseCourseDatabase(db);
  core::DatabaseSummary summary;
  if (CheckBDB(log, image, summary)) {
    log.LogLine("*** LoadBDB(): ERR_DATA (BDB)\r\n");
    return true;
  }
  db.image_ = std::move(image);
  db.summary_ = summary;
  const auto nc = static_cast<size_t>(summary.NC);

  try {
    db.nh_.resize(nc);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (NH) [%ld bytes]\r\n", static_cast<long>(nc));
    return Fail(db);
  }
  // CheckBDB has seen every record's block pointer inside the hole area.
  for (size_t g = 0; g < nc; ++g) db.nh_[g] = db.image_[db.Club(static_cast<int32_t>(g)).GCPTR];

  try {
    db.entryOffsets_.resize(nc + 1);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (RB2GC)\r\n");
    return Fail(db);
  }
  if (ScanEntries(db, log, db.entryOffsets_)) return Fail(db);

  try {
    db.rb2gc_.resize(nc);
    std::iota(db.rb2gc_.begin(), db.rb2gc_.end(), 0);
    SortClubsByName(db, language);  // builds its sort keys
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (RB2GC)\r\n");
    return Fail(db);
  }

  try {
    db.gc2rb_.resize(nc);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (GC2RB)\r\n");
    return Fail(db);
  }
  for (size_t p = 0; p < nc; ++p) db.gc2rb_[db.rb2gc_[p]] = static_cast<int32_t>(p);

  try {
    db.state_.assign(nc, 0);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (STATE) [%ld bytes]\r\n", static_cast<long>(nc));
    return Fail(db);
  }
  for (size_t g = 0; g < nc; ++g) {
    if (IsTestClub(db.EntryCode(static_cast<int32_t>(g)))) db.state_[g] = core::kTest;
  }
  db.loaded_ = true;

  for (size_t p = 0; p < nc; ++p) {
    const int32_t g = db.rb2gc_[p];
    const uint32_t entryCode = db.EntryCode(g);
    const uint32_t recordCode = db.Club(g).CCODE;
    if (entryCode != recordCode) {
      log.LogLine("*** LoadBDB(): ERR_DATA [RBIDX=%ld,RCC=%ld,CCC=%ld\r\n", static_cast<long>(p),
                  static_cast<long>(entryCode), static_cast<long>(recordCode));
      return Fail(db);
    }
  }
  // The file's own count may be stale; later images copy this byte.
  db.image_[7] = static_cast<uint8_t>(summary.NT);
  return false;
}

void SortClubsByName(CourseDatabase& db, int language) {
  const size_t nc = db.rb2gc_.size();
  if (db.entryOffsets_.size() <= nc) return;
  // Each name becomes a key that orders under a plain byte comparison the
  // way CompareNameBytes orders the name: at most 80 bytes, ASCII capitals
  // folded, and the top bit flipped so that signed bytes compare unsigned.
  // Building the keys once keeps the sort itself to memcmp.
  std::string keyBytes;
  keyBytes.reserve(nc * 24);
  std::vector<std::pair<size_t, size_t>> spans(nc);  // offset, length in keyBytes
  for (size_t g = 0; g < nc; ++g) {
    std::string_view name = db.ClubName(static_cast<int32_t>(g), language);
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    name = name.substr(0, std::min<size_t>(name.size(), 80));
    spans[g] = {keyBytes.size(), name.size()};
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      keyBytes.push_back(static_cast<char>(static_cast<uint8_t>(c) ^ 0x80));
    }
  }
  struct Item {
    std::string_view key;
    int32_t club;
  };
  std::vector<Item> items(nc);
  for (size_t p = 0; p < nc; ++p) {
    const auto g = static_cast<size_t>(db.rb2gc_[p]);
    items[p] = {g < nc ? std::string_view(keyBytes).substr(spans[g].first, spans[g].second)
                       : std::string_view(),
                db.rb2gc_[p]};
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.key < b.key; });
  for (size_t p = 0; p < nc; ++p) db.rb2gc_[p] = items[p].club;
  // A re-sort of a loaded database keeps the inverse in step.
  if (db.gc2rb_.size() == nc) {
    for (size_t p = 0; p < nc; ++p) db.gc2rb_[db.rb2gc_[p]] = static_cast<int32_t>(p);
  }
}

bool LoadBDB(CourseDatabase& db, web::WebAccess& web, const std::string& url,
             core::ProgressBar* progress, int language) {
  ReleaseCourseDatabase(db);
  std::optional<core::Bytes> image = web::DownloadCourseDatabase(web, url, progress);
  if (!image) return true;
  return LoadBDBImage(db, web.ctx.log, std::move(*image), language);
}

}  // namespace qlm::coursedb

#include "coursedb/LoadBDB.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>

#include "core/Text.h"
#include "coursedb/ByteScan.h"
#include "coursedb/Validation.h"
#include "web/Downloads.h"

namespace qlm::coursedb {

namespace {

// CheckBDB has found every club's entry mark with its code matching the
// record's, each at least five bytes before EA; the last entry's head must
// also end before EA. Adds the end offset after the last entry.
// True on failure, after logging it.
bool FinishEntries(CourseDatabase& db, core::Log& log, std::vector<uint32_t>& offsets) {
  const core::DatabaseSummary& s = db.summary();
  if (int64_t{offsets[s.NC - 1]} + kEntryHeadSize >= s.EA) {
    log.LogLine("*** LoadBDB(): ERR_DATA [GCIDX=%ld] ... R-INFO 참조 오류!\r\n",
                static_cast<long>(s.NC - 1));
    return true;
  }
  offsets[s.NC] = static_cast<uint32_t>(s.EA - 5);
  return false;
}

bool Fail(CourseDatabase& db) {
  ReleaseCourseDatabase(db);
  return true;
}

}  // namespace

bool LoadBDBImage(CourseDatabase& db, core::Log& log, core::Bytes image, int language) {
  ReleaseCourseDatabase(db);
  // The arrays CheckBDB fills on its way are sized from the header's count;
  // it leaves them alone when that count turns out wrong.
  const size_t claimed = ClaimedClubCount(image);
  try {
    db.nh_.resize(claimed);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (NH) [%ld bytes]\r\n", static_cast<long>(claimed));
    return Fail(db);
  }
  try {
    db.entryOffsets_.resize(claimed + 1);
  } catch (const std::bad_alloc&) {
    log.LogLine("*** LoadBDB(): ERR_MEMORY (RB2GC)\r\n");
    return Fail(db);
  }
  core::DatabaseSummary summary;
  const CatalogueScan scan{db.nh_, std::span<uint32_t>(db.entryOffsets_).first(claimed)};
  if (CheckBDB(log, image, summary, scan)) {
    log.LogLine("*** LoadBDB(): ERR_DATA (BDB)\r\n");
    return Fail(db);
  }
  db.image_ = std::move(image);
  db.summary_ = summary;
  const auto nc = static_cast<size_t>(summary.NC);
  if (FinishEntries(db, log, db.entryOffsets_)) return Fail(db);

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
  // CheckBDB has matched every entry's code to its record's.
  for (size_t g = 0; g < nc; ++g) {
    if (IsTestClub(ClubRecordCode(db.ClubRecordBytes(static_cast<int32_t>(g))))) {
      db.state_[g] = core::kTest;
    }
  }
  db.loaded_ = true;

  // The file's own count may be stale; later images copy this byte.
  db.image_[7] = static_cast<uint8_t>(summary.NT);
  return false;
}

namespace {

static_assert(std::endian::native == std::endian::little, "name keys are built from LE words");

// Eight name bytes at once: ASCII capitals to small letters, then the top
// bit flipped so that the bytes compare unsigned the way CompareNameBytes
// compares them signed.
uint64_t FoldKeyWord(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low7 = x & ~kHigh;
  const uint64_t atLeastA = low7 + 0x3F3F3F3F3F3F3F3Full;  // 0x41 + 0x3F = 0x80
  const uint64_t pastZ = low7 + 0x2525252525252525ull;     // 0x5B + 0x25 = 0x80
  const uint64_t capital = atLeastA & ~pastZ & ~x & kHigh;
  return (x ^ (capital >> 2)) ^ kHigh;
}

// The clubs' sort keys, each distinct key kept once: a catalogue repeats
// many names, and equal keys need no comparing, only their order kept.
class NameKeys {
 public:
  explicit NameKeys(size_t names, size_t bytes) : bytes_(bytes + 8) {
    size_t slots = 16;
    while (slots < 2 * names + 2) slots *= 2;
    slots_.assign(slots, kEmpty);
    keys_.reserve(names / 4 + 16);
  }

  // The id of the key of `name` (at most 80 bytes).
  uint32_t Intern(std::string_view name) {
    uint8_t* to = bytes_.data() + used_;
    const size_t size = name.size();
    uint64_t hash = size;
    uint64_t prefix = 0;
    for (size_t k = 0; k < size; k += 8) {
      const size_t n = std::min<size_t>(8, size - k);
      uint64_t word = 0;
      std::memcpy(&word, name.data() + k, n);
      word = FoldKeyWord(word);
      if (n < 8) word &= (uint64_t{1} << (8 * n)) - 1;  // padding stays 0
      std::memcpy(to + k, &word, 8);
      if (k == 0) prefix = __builtin_bswap64(word);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const uint32_t id = slots_[slot];
      if (id == kEmpty) {
        slots_[slot] = static_cast<uint32_t>(keys_.size());
        keys_.push_back({prefix, static_cast<uint32_t>(used_), static_cast<uint32_t>(size)});
        used_ += size;
        return slots_[slot];
      }
      const Key& key = keys_[id];
      if (key.prefix == prefix && key.size == size &&
          std::memcmp(bytes_.data() + key.offset, to, size) == 0) {
        return id;
      }
    }
  }

  // Each id's place among the distinct keys in byte order.
  std::vector<uint32_t> Ranks() const {
    std::vector<uint32_t> order(keys_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      const Key& x = keys_[a];
      const Key& y = keys_[b];
      if (x.prefix != y.prefix) return x.prefix < y.prefix;
      const int c =
          std::memcmp(bytes_.data() + x.offset, bytes_.data() + y.offset, std::min(x.size, y.size));
      return c != 0 ? c < 0 : x.size < y.size;
    });
    std::vector<uint32_t> rank(keys_.size());
    for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<uint32_t>(r);
    return rank;
  }

  size_t size() const { return keys_.size(); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Key {
    uint64_t prefix;  // the first eight bytes, big-endian, zero-padded
    uint32_t offset;
    uint32_t size;
  };
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  std::vector<Key> keys_;
  std::vector<uint32_t> slots_;  // open addressing by hash
};

}  // namespace

void SortClubsByName(CourseDatabase& db, int language) {
  const size_t nc = db.rb2gc_.size();
  if (db.entryOffsets_.size() <= nc) return;
  // The order is that of a stable sort under CompareNameBytes over at most
  // 80 bytes of each name, ASCII capitals folded. It is reached without
  // comparing clubs: equal keys are merged, the distinct keys sorted, and
  // the clubs counted into place by their key's rank, which keeps the
  // current order among equal names.
  std::vector<std::string_view> names(nc);
  size_t bytes = 0;
  for (size_t g = 0; g < nc; ++g) {
    std::string_view name = db.ClubName(static_cast<int32_t>(g), language);
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    names[g] = name.substr(0, std::min<size_t>(name.size(), 80));
    bytes += names[g].size();
  }
  NameKeys keys(nc, bytes);
  std::vector<uint32_t> keyOf(nc);
  for (size_t g = 0; g < nc; ++g) keyOf[g] = keys.Intern(names[g]);
  const uint32_t none = keys.Intern({});  // for a position holding no club

  const std::vector<uint32_t> rank = keys.Ranks();
  auto rankAt = [&](size_t p) {
    const auto g = static_cast<size_t>(db.rb2gc_[p]);
    return rank[g < nc ? keyOf[g] : none];
  };
  std::vector<uint32_t> start(keys.size() + 1, 0);
  for (size_t p = 0; p < nc; ++p) ++start[rankAt(p) + 1];
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<int32_t> sorted(nc);
  for (size_t p = 0; p < nc; ++p) sorted[start[rankAt(p)]++] = db.rb2gc_[p];
  db.rb2gc_ = std::move(sorted);
  // A re-sort of a loaded database keeps the inverse in step.
  if (db.gc2rb_.size() == nc) {
    for (size_t p = 0; p < nc; ++p) db.gc2rb_[db.rb2gc_[p]] = static_cast<int32_t>(p);
  }
}

bool LoadBDB(CourseDatabase& db, web::WebAccess& web, const std::string& url,
             core::ProgressBar* progress, int language, LoadFailure* why) {
  LoadFailure failure = LoadFailure::kNone;
  ReleaseCourseDatabase(db);
  web::ServerFile fetched;
  std::optional<core::Bytes> image = web::DownloadCourseDatabase(web, url, progress, &fetched);
  // The loaded image is not quite the file (the loader writes the number
  // of test clubs into its header): what is kept is the file as it came.
  core::Bytes asFetched;
  if (image && !fetched.fromKept && web.kept != nullptr && web.kept->Enabled()) {
    asFetched = *image;
  }
  if (!image) {
    failure = LoadFailure::kNotFetched;
  } else if (LoadBDBImage(db, web.ctx.log, std::move(*image), language)) {
    failure = LoadFailure::kDamaged;
    web::RefuseServerFile(web, fetched);
  } else {
    web::KeepServerFile(web, fetched, asFetched);
  }
  if (why != nullptr) *why = failure;
  return failure != LoadFailure::kNone;
}

}  // namespace qlm::coursedb

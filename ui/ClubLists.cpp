/*
 * Turns the catalogue's club state bits into the two club lists and the region tree. ListRows
 * picks the display positions a list shows, and ClubListModel holds those positions while reading
 * names and ticks straight from the catalogue; it writes ticks back through SetClubStateBits.
 * RegionTreeNodes builds tree nodes only for places that hold non-test clubs, and NodeCoversClub
 * matches a node's code against a club's region so that a tick on the tree can be applied to
 * clubs. ClubDate, ClubDetails and MapAddress format one club for the details line and the map
 * link.
 */
#include "ui/ClubLists.h"

#include <cstdio>
#include <unordered_map>

#include "core/CourseTypes.h"
#include "core/Log.h"
#include "core/Text.h"
#include "coursedb/ClubSearch.h"
#include "coursedb/Regions.h"
#include "coursedb/UpdateState.h"

namespace qlm::ui {

namespace {

// Without server tables every place name comes out as "X", so the details line keeps its shape.
std::string RegionText(const coursedb::ServerTables* tables, uint32_t code, int language) {
  return tables != nullptr ? core::Utf16ToUtf8(coursedb::RegionName(*tables, code, language))
                           : std::string("X");
}

}  // namespace

// Test clubs are never listed. Otherwise a club belongs to the catalogue list only while it is not
// on the device, and to the device list only while it is, so no club shows in both lists.
bool IsListed(ClubList list, uint8_t s) {
  if ((s & core::kTest) != 0) return false;
  return list == ClubList::kCatalogue
             ? (s & core::kShownInCatalogue) != 0 && (s & core::kOnDevice) == 0
             : (s & core::kShownInDevice) != 0 && (s & core::kOnDevice) != 0;
}

uint8_t PickedBit(ClubList list) {
  return list == ClubList::kCatalogue ? core::kPickedInCatalogue : core::kPickedInDevice;
}

std::vector<int32_t> ListRows(const std::vector<int32_t>& order, const std::vector<uint8_t>& state,
                              ClubList list) {
  std::vector<int32_t> rows;
  const int32_t n = static_cast<int32_t>(order.size());
  // Rows are positions p in the display order, not club indices g; an order entry that is negative
  // or past the end of the states is skipped rather than read.
  for (int32_t p = 0; p < n; ++p) {
    const int32_t g = order[p];
    if (g >= 0 && static_cast<size_t>(g) < state.size() && IsListed(list, state[g])) {
      rows.push_back(p);
    }
  }
  return rows;
}

// yymm holds the year and month as decimal digits: 1403 gives yy 14 and mm 3, so "Mar.2014" in
// English and "2014.3" otherwise. A month outside 1..12 leaves the English month empty, giving
// ".2014".
std::string ClubDate(uint16_t yymm, int language) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long yy = yymm / 100;
  const long mm = yymm % 100;
  if (language != core::kEnglish) return core::Format("20%ld.%ld", yy, mm);
  return core::Format("%s.20%ld", mm >= 1 && mm <= 12 ? kMonths[mm - 1] : "", yy);
}

std::string ClubDetails(core::Log& log, const coursedb::CourseDatabase& db,
                        const coursedb::ServerTables* tables, const core::Texts& texts,
                        int language, int32_t p) {
  // A position with no club gives an empty details line.
  const int32_t g = db.ClubOfPosition(p);
  if (g < 0) return {};
  const std::string date = ClubDate(db.Club(g).YYMM, language);
  coursedb::ClubRegion where;
  if (tables != nullptr) where = coursedb::RegionOfClub(*tables, db.EntryCode(g));
  std::string rowSuffix;
  // Only groups 2 and up append a built-in row's name after the country; lower groups add nothing.
  if (where.group >= 2) {
    rowSuffix = ", " + core::Utf16ToUtf8(coursedb::BuiltInRegionName(where.group, language));
  }
  std::string courses;
  coursedb::GetCourseName(log, db, p, language, courses);
  // Two CRLF-ended lines, each field behind its label text: date, region and country (plus the
  // row) on the first, and the course names on the second.
  return core::Format("%s: %s / %s: %s, %s%s\r\n%s: %s\r\n", texts.Txt(34).c_str(), date.c_str(),
                      texts.Txt(33).c_str(),
                      RegionText(tables, static_cast<uint32_t>(where.region), language).c_str(),
                      RegionText(tables, static_cast<uint32_t>(where.country), language).c_str(),
                      rowSuffix.c_str(), texts.Txt(32).c_str(), courses.c_str());
}

std::string MapAddress(const coursedb::CourseDatabase& db, const std::string& mapBase, int32_t p) {
  const coursedb::ClubRecord club = db.Club(db.ClubOfPosition(p));
  return core::Format("%s/%lf,%lf", mapBase.c_str(), club.GCLAT / 360000.0, club.GCLON / 360000.0);
}

ClubListModel::ClubListModel(coursedb::CourseDatabase& db, const core::Texts& texts, ClubList list,
                             int language, QObject* parent)
    : QAbstractTableModel(parent), db_(db), texts_(texts), list_(list), language_(language) {}

// A full model reset rather than row inserts, since a new fill may change any row; the vector is
// taken by value and moved in.
void ClubListModel::SetRows(std::vector<int32_t> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// Maps a view row to its display position, giving -1 for any row out of range, which data() and
// setData() then treat as no club.
int32_t ClubListModel::Position(int row) const {
  return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[row] : -1;
}

// Only rows whose bit differs are changed and counted, but a single dataChanged then covers the
// check column of every row.
int ClubListModel::SetAllPicked(bool on) {
  const uint8_t bit = PickedBit(list_);
  int changed = 0;
  for (int32_t p : rows_) {
    const int32_t g = db_.ClubOfPosition(p);
    if (g < 0) continue;
    const bool now = (db_.STATE()[g] & bit) != 0;
    // Test clubs are never listed, so every listed club may be picked.
    if (now != on) {
      coursedb::SetClubStateBits(db_, p, bit, on);
      ++changed;
    }
  }
  // An empty list emits nothing, since the last row index would be -1.
  if (!rows_.empty()) {
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0),
                     {Qt::CheckStateRole});
  }
  return changed;
}

int ClubListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ClubListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant ClubListModel::data(const QModelIndex& index, int role) const {
  const int32_t p = Position(index.row());
  if (p < 0) return {};
  if (role == Qt::DisplayRole) {
    // Column 0 shows the 1-based row number, not a stored id, so it renumbers after every SetRows.
    if (index.column() == 0) return QString::number(index.row() + 1);
    const std::string_view name = db_.DisplayName(p, language_);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  }
  if (role == Qt::CheckStateRole && index.column() == 0) {
    // The tick is read live from the club's state bits, so a change made elsewhere shows at the
    // next repaint.
    const int32_t g = db_.ClubOfPosition(p);
    return g >= 0 && (db_.STATE()[g] & PickedBit(list_)) != 0 ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

QVariant ClubListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("#") : QString::fromUtf8(texts_.Txt(31));
}

Qt::ItemFlags ClubListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only the number column carries the check box; the name column is selectable but not checkable.
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

bool ClubListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != 0) return false;
  // Clicks are refused while events are off or the shared busy flag is set, and the tick then
  // stays as it was.
  if (!events_ || (busy_ != nullptr && busy_->load())) return false;
  const int32_t p = Position(index.row());
  if (p < 0) return false;
  // Any value other than Checked clears the bit, PartiallyChecked included.
  coursedb::SetClubStateBits(db_, p, PickedBit(list_),
                             value.toInt() == static_cast<int>(Qt::Checked));
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit Picked();
  return true;
}

std::vector<RegionNode> RegionTreeNodes(const coursedb::CourseDatabase& db,
                                        const coursedb::ServerTables& tables, int language) {
  constexpr int kRows = coursedb::kBuiltInRegionRows;
  const int32_t countries = std::max<int32_t>(0, tables.CountryCount());
  const int32_t length = std::max<int32_t>(countries, tables.IndexLength());
  // An index entry that points outside the name records maps to 0xFFFFFFFF, which matches no
  // country or region that a club has.
  auto codeAt = [&](int32_t position) {
    const int32_t r = tables.IndexEntry(position);
    return r >= 0 && r < tables.NameRecordCount() ? tables.RecordCode(r) : 0xFFFFFFFFu;
  };
  // The first index position of each code, for countries and regions apart.
  std::unordered_map<uint32_t, int32_t> countryAt, regionAt;
  // Walking from the end down lets lower positions overwrite higher ones, so each map keeps the
  // first position of a code. Positions below CountryCount go to the country map and the rest to
  // the region map.
  for (int32_t i = length - 1; i >= 0; --i) (i < countries ? countryAt : regionAt)[codeAt(i)] = i;

  std::vector<bool> rowMarked(kRows + 1, false);
  std::vector<int> countryRow(static_cast<size_t>(countries), -1);
  std::vector<int32_t> regionCountry(static_cast<size_t>(length), -1);
  const std::vector<uint8_t>& state = db.STATE();
  // Each non-test club marks its built-in row and that row's parent (unless the parent is the
  // root, 1). It also records its row for its country and its country for its region, and a later
  // club overwrites an earlier one for the same country or region.
  for (int32_t p = 0; p < db.clubCount(); ++p) {
    const int32_t g = db.ClubOfPosition(p);
    if (g < 0 || (state[g] & core::kTest) != 0) continue;
    const coursedb::ClubRegion where = coursedb::RegionOfClub(tables, db.EntryCode(g));
    if (where.group >= 1 && where.group <= kRows) {
      rowMarked[where.group] = true;
      const int parent = coursedb::BuiltInRegionParent(where.group);
      if (parent > 1) rowMarked[parent] = true;
    }
    const auto country = countryAt.find(static_cast<uint32_t>(where.country));
    if (country == countryAt.end()) continue;
    countryRow[country->second] = where.group;
    const auto region = regionAt.find(static_cast<uint32_t>(where.region));
    if (region != regionAt.end()) regionCountry[region->second] = country->second;
  }

  std::vector<RegionNode> nodes;
  std::vector<int> rowNode(kRows + 1, -1);
  // The root is node 0 with code 1000000, row 1 times 1000000, the same scheme NodeCoversClub uses
  // for rows.
  nodes.push_back({std::u16string(coursedb::BuiltInRegionName(1, language)), -1, 1000000});
  rowNode[1] = 0;
  // Two passes ensure a parent row has its node before its children. Pass 0 adds the rows whose
  // parent is 1, pass 1 adds the rest, and a row whose parent got no node is dropped. For example,
  // row 3 becomes a node with code 3000000.
  for (int pass = 0; pass < 2; ++pass) {
    // Rows under "All" first, then the rows under those rows.
    for (int row = 2; row <= kRows; ++row) {
      const int parent = coursedb::BuiltInRegionParent(row);
      if (!rowMarked[row] || (parent == 1) != (pass == 0) || rowNode[parent] < 0) continue;
      rowNode[row] = static_cast<int>(nodes.size());
      nodes.push_back({std::u16string(coursedb::BuiltInRegionName(row, language)), rowNode[parent],
                       static_cast<uint32_t>(row) * 1000000});
    }
  }
  std::vector<int> countryNode(static_cast<size_t>(countries), -1);
  for (int32_t i = 0; i < countries; ++i) {
    if (countryRow[i] < 0) continue;
    const int row = countryRow[i];
    // A country whose recorded row is below 2, or whose row has no node, hangs directly under the
    // root.
    const int parent = row >= 2 && row <= kRows && rowNode[row] >= 0 ? rowNode[row] : 0;
    countryNode[i] = static_cast<int>(nodes.size());
    nodes.push_back({coursedb::RegionName(tables, codeAt(i), language), parent, codeAt(i)});
  }
  // Regions come last and attach to their country's node; a region whose country got no node is
  // left out.
  for (int32_t j = countries; j < length; ++j) {
    if (regionCountry[j] < 0 || countryNode[regionCountry[j]] < 0) continue;
    nodes.push_back({coursedb::RegionName(tables, codeAt(j), language),
                     countryNode[regionCountry[j]], codeAt(j)});
  }
  return nodes;
}

bool NodeCoversClub(const coursedb::ServerTables& tables, uint32_t code, uint32_t clubCode) {
  const coursedb::ClubRegion where = coursedb::RegionOfClub(tables, clubCode);
  const auto row = [](int32_t r) { return static_cast<uint32_t>(r) * 1000000u; };
  // A node covers a club when its code is the club's country, its region, its built-in row times
  // 1000000, or that row's parent times 1000000. For example, a club in row 4 whose parent row is
  // 2 is covered by codes 4000000 and 2000000 as well as by its country and region codes.
  return code == static_cast<uint32_t>(where.country) ||
         code == static_cast<uint32_t>(where.region) || code == row(where.group) ||
         (coursedb::BuiltInRegionParent(where.group) > 0 &&
          code == row(coursedb::BuiltInRegionParent(where.group)));
}

}  // namespace qlm::ui

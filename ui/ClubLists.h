#pragma once

#include <QAbstractTableModel>
#include <QStandardItemModel>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Texts.h"
#include "coursedb/CourseDatabase.h"
#include "coursedb/ServerTables.h"

namespace qlm::ui {

// Which of the two club lists.
enum class ClubList { kCatalogue, kDevice };

// The club state bits that mean "listed" and "ticked" in a list.
bool IsListed(ClubList list, uint8_t state);
uint8_t PickedBit(ClubList list);

// The display positions a list shows, in display (name) order, from the
// display order (RB2GC) and the club states. Pure, so a list-fill worker may
// run it on a copy of the states while the window paints from the catalogue.
std::vector<int32_t> ListRows(const std::vector<int32_t>& order, const std::vector<uint8_t>& state,
                              ClubList list);


// A club's YYMM date as the details line shows it: "Jan.2014" in English,
// "2014.1" in the other languages.
std::string ClubDate(uint16_t yymm, int language);

// The details line of the club at display position p: its date, place and
// courses, in the interface language.
std::string ClubDetails(core::Log& log, const coursedb::CourseDatabase& db,
                        const coursedb::ServerTables* tables, const core::Texts& texts,
                        int language, int32_t p);

// The map address of the club at display position p ("%s/%lf,%lf").
std::string MapAddress(const coursedb::CourseDatabase& db, const std::string& mapBase, int32_t p);

// A club list over the catalogue's arrays: each row carries the club's
// display position, so a click or the details line never looks a name up
// again. Column 0 is the running number with the check box (the club's
// picked bit of this list), column 1 the club's name.
class ClubListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  ClubListModel(coursedb::CourseDatabase& db, const core::Texts& texts, ClubList list, int language,
                QObject* parent = nullptr);

  // Replaces the rows (GUI thread).
  void SetRows(std::vector<int32_t> rows);
  void Clear() { SetRows({}); }
  int32_t Position(int row) const;
  int ItemCount() const { return static_cast<int>(rows_.size()); }
  ClubList list() const { return list_; }

  // Clicks count only while this is on (and while nothing is busy).
  void SetEventsEnabled(bool on) { events_ = on; }
  void SetBusyFlag(const std::atomic<bool>* busy) { busy_ = busy; }

  // Ticks or unticks every listed club (picked bits follow); returns how
  // many changed.
  int SetAllPicked(bool on);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // The user ticked or unticked a club.
  void Picked();

 private:
  coursedb::CourseDatabase& db_;
  const core::Texts& texts_;
  ClubList list_;
  int language_;
  std::vector<int32_t> rows_;
  bool events_ = true;
  const std::atomic<bool>* busy_ = nullptr;
};

// The region tree's nodes, computed from the catalogue and the server's
// tables: built-in rows, then countries, then regions. Each carries the code
// clubs are matched with (row * 1000000, a country code or a region code).
struct RegionNode {
  std::u16string name;
  int parent = -1;  // index of the parent node; -1 for the root ("All")
  uint32_t code = 0;
};
std::vector<RegionNode> RegionTreeNodes(const coursedb::CourseDatabase& db,
                                        const coursedb::ServerTables& tables, int language);

// Whether a tick of the node with `code` concerns the club with `clubCode`.
bool NodeCoversClub(const coursedb::ServerTables& tables, uint32_t code, uint32_t clubCode);

// The role under which a tree item keeps its node code.
inline constexpr int kNodeCodeRole = Qt::UserRole + 1;

}  // namespace qlm::ui

// The nodes and relationships a write operator has written in its run, kept so that every row of
// the run reads them as stored: a write through one variable is seen through every other that
// binds the same entity, in the same row or another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/row_spool.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

struct DeleteTargets;

// A row holds a copy of each node and relationship it binds: the variable's columns, or the Node
// or relationship value it holds. A write operator runs its input to completion before its first
// write, and an item updates only the copy it writes through; so once an entity bound in several
// places (several rows, several variables of one row) is written, its other copies are stale.
// This keeps which entities the run wrote and when, and refreshes a stale copy from storage
// before it is read: before each item of a row, when a row is handed on, and, in the rows handed
// on, as each is taken once every row is written (see HandedRows). Rows handed on by a write
// operator thus hold the graph as its writes left it; since only write operators write, the rows
// coming into one hold the graph as stored when it starts, and the copies it has not written need
// no refresh.
//
// A refreshed copy takes the entity as stored: a pattern binding gets a column for each stored
// property and loses the columns of properties the entity no longer has, and its label columns,
// where it has them, take the stored labels; a held value takes the stored labels and
// properties. A copy of an entity no longer stored stays as it was read, until the DELETE that
// removed it marks it deleted (`mark_deleted`). Values held inside lists, maps and paths are not
// copies of this kind: they stay as they were read.
class WrittenEntities {
 public:
  // `keep`: whether the operator hands its rows on; `repeats`: whether its rows may bind one
  // entity in more than one place (see `binds_each_entity_once`): when not, no copy can go
  // stale; `items_read`: whether its items evaluate anything of the row: when not, and the rows
  // go once written, no copy is read after a write. Either way nothing is kept.
  WrittenEntities(sqlite::Connection& conn, bool keep, bool repeats = true, bool items_read = true);
  WrittenEntities(const WrittenEntities&) = delete;
  WrittenEntities& operator=(const WrittenEntities&) = delete;
  ~WrittenEntities();

  // Before each item of the row being written: its copies of entities written since it read
  // them are refreshed.
  Result<void> sync(Row& row);
  // After an item wrote `target` through `variable`, whose copy in `row` (if it has one) the
  // item updated.
  void wrote(const Row& row, const WriteTarget& target, std::string_view variable);
  // The row gained a copy under `variable` just now, read from storage after the writes so far.
  void bound(const Row& row, std::string_view variable);
  // A row to hand on is made from `row` now, once per such row and in their order: its copies
  // are refreshed first. `merged`: what the row handed on binds besides (MERGE's element, bound
  // in it as stored after the items).
  Result<void> hand_on(Row& row, const WriteTarget& merged = {});
  // The next `sync`, `wrote` or `bound` is for another row.
  void next_row();
  // For a DELETE, once it has deleted `targets`: `finish` marks what it deleted.
  void deleted(DeleteTargets targets);
  // Once every row is written, over each row handed on in their order: the copies of entities
  // written after the row was made are refreshed; for a DELETE, every copy of a node it deleted,
  // and of a relationship it deleted or that went with a deleted end node, is marked deleted as
  // the variable deleted through is, so that no variable reads it as it was.
  Result<void> finish(Row& row);

 private:
  // A variable of the row being written that binds an entity, and the serial of the last write
  // of it that its copy holds (0: none of the run's writes).
  struct Copy {
    std::string variable;
    std::uint64_t key = 0;
    std::uint64_t serial = 0;
  };

  // The serial of the last write of each entity written (the run's writes are numbered from 1):
  // open addressing over a power-of-two table, at most half full, a free slot holding serial 0.
  class Serials {
   public:
    // 0 for an entity never written.
    std::uint64_t of(std::uint64_t key) const;
    void set(std::uint64_t key, std::uint64_t serial);
    bool empty() const { return count_ == 0; }

   private:
    struct Slot {
      std::uint64_t key = 0;
      std::uint64_t serial = 0;
    };
    std::size_t home(std::uint64_t key) const;

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
  };

  // The variables of `row` that bind an entity, each once, none of their copies holding a write.
  static void gather(const Row& row, std::vector<Copy>& copies);
  void gather_once(const Row& row);
  Result<void> refresh(Row& row, std::string_view variable);
  Result<void> refresh_copies(Row& row, std::uint64_t key, std::uint64_t serial);
  Result<void> refresh_handed(Row& row);
  Result<void> mark_deleted(Row& row);
  Result<bool> relationship_deleted(const EdgeTarget& edge);

  sqlite::Connection& conn_;
  bool active_;
  bool keep_;
  Serials written_;
  std::uint64_t serial_ = 0;
  // Of the row being written: its copies, once gathered; whether the writes of the rows before
  // it were looked for; its own writes since, as (key, serial).
  std::vector<Copy> copies_;
  bool gathered_ = false;
  bool checked_ = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> row_writes_;
  // Per row handed on, in order: the serial of the last write before it was made, and the end of
  // the keys of its copies in `handed_keys_` (none noted for a row made before the first write).
  struct Handed {
    std::uint64_t serial = 0;
    std::size_t keys_end = 0;
  };
  std::vector<Handed> handed_;
  std::vector<std::uint64_t> handed_keys_;
  // Of `finish`: the connection's count of changed rows at the first, the rows finished, the
  // end of their keys, and the copies of the row at hand.
  bool finishing_started_ = false;
  std::int64_t changes_ = 0;
  std::size_t finished_ = 0;
  std::size_t finished_keys_ = 0;
  std::vector<Copy> finishing_;
  // What a DELETE deleted: the node keys, ascending; the relationship targets by key, each with
  // its place in `deleted_`.
  std::unique_ptr<DeleteTargets> deleted_;
  std::vector<std::uint64_t> deleted_nodes_;
  std::vector<std::pair<std::uint64_t, std::size_t>> deleted_relationships_;
};

// Whether the rows of `input` bind each entity at most once, in one row under one variable: a
// scan or an index or id lookup under operators that only filter, order, cut, rename (each
// variable once) or write its rows. A write then only ever changes the one copy it writes
// through.
bool binds_each_entity_once(const PlanOp& input);

// Whether evaluating `e` may read the row it is evaluated on: an item that reads none never
// reads a copy.
bool reads_row(const Expr& e);

}  // namespace tessaryn::cypher

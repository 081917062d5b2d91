// The search of a reader's walks for the filled-in bound's cut ahead of the walks, where whatever
// reads their rows reads every one: a cut of a walk still to come then fails the statement before
// the walks before it have listed their paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/traversal.h"

namespace tessaryn::cypher {

// The walks examine this many relationships in all before the first search: below it they cost
// little, and no input row is read ahead of its walk.
inline constexpr std::uint64_t kWalkWorkBeforeCutSearch = 1 << 14;
// The first search may examine this many relationships (each start searched counting as one
// more), a later one a relationship for each `kWalkWorkPerCutSearchUnit` the walks have examined,
// and all of them together no more than one walk's work budget. The marks double, so that the
// searches examine no more than the first one's allowance and 1/64 of what the walks examine: a
// statement whose walks no cut ends pays little for them, and a search that must examine n
// relationships (for its start and those before it) to find a cut finds it before the walks have
// examined the larger of 16,384 and about 256n.
inline constexpr std::uint64_t kFirstCutSearchAllowance = 1 << 12;
inline constexpr std::uint64_t kWalkWorkPerCutSearchUnit = 128;
// The rows the searches hold ahead of the walks, at most this many and about this much memory
// (by `row_memory`), whatever the walks' work: a search stops before the row past them, which a
// later search or its own walk meets. A million cheap starts after costly ones would otherwise be
// held a share of the costly walks' work at a time (+168 MB of kilobyte rows).
inline constexpr std::size_t kCutSearchHeldRows = 1 << 12;
inline constexpr std::size_t kCutSearchHeldBytes = std::size_t{4} << 20;

// Each time the walks' work (counted by `watch`) doubles from `kWalkWorkBeforeCutSearch` on, the
// walk of the start at hand and then those of the input rows after it are searched, in input
// order, for the cut (`reaches_past`), within the mark's allowance. The rows are pulled one at a
// time as the search comes to them, and held, searched, until the reader takes them (`next`):
// only the rows the allowance covered, within the held bound, are held. A row's search cut short
// by the allowance is made again, whole, at a later mark; a row searched whole, or passed by the
// walks, is not searched again. The input's failure is held after its rows.
class CutSearch {
 public:
  // The reader's side: its input, and the searches of its walks, each neighbour examined taking
  // one unit of `allowance` and each giving false, nothing known, when the allowance runs out. A
  // search may fail with the cut itself instead of giving true.
  class Starts {
   public:
    // The input's next row, none at its end, or its failure.
    virtual Result<std::optional<Row>> pull() = 0;
    // Whether the walk being read, of the row taken last, reaches the cut.
    virtual Result<bool> at_hand_reaches_cut(std::uint64_t& allowance) = 0;
    // Whether the walk of `row` reaches the cut (false when the row cannot start one, or its
    // walk would fail first).
    virtual Result<bool> reaches_cut(const Row& row, std::uint64_t& allowance) = 0;

   protected:
    ~Starts() = default;
  };

  // `starts` outlives the search; `work_budget` is one walk's (0: none); a cut found fails with
  // the filled-in bound of `max_hops`.
  CutSearch(Starts& starts, std::uint64_t work_budget, std::uint32_t max_hops);
  CutSearch(const CutSearch&) = delete;
  CutSearch& operator=(const CutSearch&) = delete;

  // The watch each of the reader's walks counts its work with.
  WorkWatch* watch() { return &watch_; }
  // The next input row: a held one, else the input's; after the rows, the input's failure.
  Result<std::optional<Row>> next();

 private:
  // At a mark of the walks' work: the search, and the next mark.
  Result<std::uint64_t> search(std::uint64_t examined);
  // Searches the walk of the row searched next, taking one unit for the row; whether it was
  // searched whole. Fails with the cut when it reaches it.
  Result<bool> search_row(const Row* row, std::uint64_t& allowance);

  struct Reached {
    CutSearch& search;
    Result<std::uint64_t> operator()(std::uint64_t examined) const {
      return search.search(examined);
    }
  };

  Starts& starts_;
  std::uint64_t limit_;
  std::uint32_t max_hops_;
  bool first_ = true;        // no search was made yet
  std::uint64_t spent_ = 0;  // of the allowance, by every search so far
  // Rows numbered in input order: `taken_` the reader has taken; the first `searched_` need no
  // search (searched whole, or walked); `held_` are rows taken_ on, pulled by the search.
  std::uint64_t taken_ = 0;
  std::uint64_t searched_ = 0;
  struct Held {
    Row row;
    std::size_t bytes;  // its `row_memory`
  };
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;  // of every row of `held_`
  bool input_ended_ = false;    // by its end or its failure, held in `failure_` until handed out
  std::optional<Error> failure_;
  Reached reached_{*this};
  WorkWatch watch_{kWalkWorkBeforeCutSearch, reached_};
};

}  // namespace tessaryn::cypher

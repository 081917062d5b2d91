// The cross product of two independent sub-plans, and the relationship identities through which
// one pattern keeps from matching a relationship twice.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/held_rows.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
#include "cypher/executor/row_spool.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/row_names.h"

namespace tessaryn::cypher {

namespace {

constexpr std::string_view kSrcSuffix = ".__src";

// The relationships of a variable-length variable's column: a non-empty list of relationships
// under a name of its own (no hidden or property column).
const ValueList* relationship_list(std::string_view name, const Value& value) {
  if (name.find('.') != std::string_view::npos || !value.is<ValueList>()) return nullptr;
  const ValueList& list = value.as<ValueList>();
  if (list.empty()) return nullptr;
  for (const Value& element : list) {
    if (!element.is<Edge>()) return nullptr;
  }
  return &list;
}

// Calls `f` with the key of every relationship the row binds, in column order: one for each
// single-hop variable, one for each element of a variable-length variable's list. The variable
// `except` takes no part.
template <class F>
void for_each_edge_key(const RowLookup& row, std::string_view except, F&& f) {
  row.for_each([&](std::string_view name, const Value& value) {
    if (const ValueList* edges = relationship_list(name, value)) {
      if (name == except) return;
      for (const Value& element : *edges) {
        const Edge& edge = element.as<Edge>();
        f(EdgeKey::of(edge.label, edge.src, edge.dst, edge.seq == Edge::kNoSeq ? 0 : edge.seq));
      }
      return;
    }
    const std::string_view variable = relationship_variable_of(name);
    if (variable.empty() || variable == except) return;
    if (std::optional<EdgeKey> key = edge_key_of(row, variable)) f(std::move(*key));
  });
}

}  // namespace

std::string_view relationship_variable_of(std::string_view column) {
  if (column.size() <= kSrcSuffix.size() || !column.ends_with(kSrcSuffix)) return {};
  return column.substr(0, column.size() - kSrcSuffix.size());
}

std::optional<EdgeKey> edge_key_of(const RowLookup& row, std::string_view variable) {
  ColumnName column(variable);
  const Value* src = row.get(column.with(kSrcSuffix));
  if (src == nullptr || !src->is<std::int64_t>()) return std::nullopt;
  const Value* dst = row.get(column.with(".__dst"));
  if (dst == nullptr || !dst->is<std::int64_t>()) return std::nullopt;
  const Value* type = row.get(column.with(".__type"));
  if (type == nullptr || !type->is<std::string>()) return std::nullopt;
  const Value* seq = row.get(column.with(".__edge_seq"));
  std::int64_t low = src->as<std::int64_t>();
  std::int64_t high = dst->as<std::int64_t>();
  if (high < low) std::swap(low, high);
  return EdgeKey{type->as<std::string>(), low, high,
                 seq != nullptr && seq->is<std::int64_t>() ? seq->as<std::int64_t>() : 0};
}

std::vector<EdgeKey> collect_edge_keys(const RowLookup& row, std::string_view except) {
  std::vector<EdgeKey> keys;
  for_each_edge_key(row, except, [&](EdgeKey key) { keys.push_back(std::move(key)); });
  return keys;
}

bool path_reuses(const VarLengthPath& path, std::span<const EdgeKey> bound) {
  if (bound.empty()) return false;
  return std::any_of(path.steps.begin(), path.steps.end(), [&](const VarLengthStep& step) {
    return std::any_of(bound.begin(), bound.end(), [&](const EdgeKey& key) {
      return key.is(step.edge_type, step.src, step.dst, step.seq);
    });
  });
}

bool has_duplicate_edge(const RowLookup& row) {
  std::vector<EdgeKey> seen;
  bool duplicate = false;
  for_each_edge_key(row, {}, [&](EdgeKey key) {
    if (duplicate) return;
    for (const EdgeKey& s : seen) duplicate |= s == key;
    seen.push_back(std::move(key));
  });
  return duplicate;
}

namespace {

// Whether the rows of `op` may bind a relationship: it holds an operator other than a node's scan,
// lookup or test.
bool binds_relationships(const PlanOp& op) {
  bool binds = false;
  walk_plan_top_down(op, [&binds](const PlanOp& o) {
    binds = binds || !(o.is<ScanOp>() || o.is<FilterOp>() || o.is<IndexLookupOp>() ||
                       o.is<IdLookupOp>() || o.is<CrossProductOp>());
  });
  return binds;
}

// Every left row with every right row, in left order and then right order. The left side streams;
// the right side is built when the first left row arrives (never without one) and its rows are
// kept as that row reads them, so that the later left rows combine with the kept rows and a
// consumer that stops early has read no more of either side than it used. Past a few megabytes
// the rows are kept compactly (`HeldRows`): a right side of many nodes costs a few cells per
// row. A failure of the right side comes after any failure of the left side.
class CrossProductRowIter final : public InputFailsFirst {
 public:
  CrossProductRowIter(RowIterPtr left, const CrossProductOp& op, sqlite::Connection& conn,
                      ExecutionContext& ctx, std::shared_ptr<const PushedConjuncts> pushed,
                      const TestedRight* ruled_out)
      : InputFailsFirst(std::move(left)),
        op_(op),
        conn_(conn),
        ctx_(ctx),
        pushed_(std::move(pushed)),
        ruled_out_(ruled_out),
        edges_(op.check_rel_uniqueness &&
               (binds_relationships(*op.left) || binds_relationships(*op.right))) {
    set_sides();
  }
  // `held_view_` reads `held_rows_`: the iterator stays where it is made.
  CrossProductRowIter(CrossProductRowIter&&) = delete;
  CrossProductRowIter& operator=(CrossProductRowIter&&) = delete;

 private:
  Result<std::optional<Row>> next_own() override {
    while (true) {
      if (!left_) {
        TRY_ASSIGN(left_, pull());
        left_parts_.reset();
        if (!left_) return std::optional<Row>();
        position_ = 0;
      }
      TRY_ASSIGN(const bool ready, ready_right_row());
      if (!ready) {
        left_.reset();
        continue;
      }
      const std::size_t at = position_++;
      if (ruled_out_ != nullptr && rules_out(at)) continue;
      // Once the right side is all kept, its last row takes the left row itself.
      const bool last = right_done_ && position_ == kept();
      Row combined = last ? std::move(*left_) : clone_row(*left_);
      if (last) left_.reset();
      if (at < whole_rows_.size()) {
        const Row& right = whole_rows_[at];
        combined.reserve(combined.size() + right.size());
        for (const auto& [name, value] : right.columns()) combined.insert(name, value);
      } else {
        const HeldRows::View& right = held_view_.show(at - whole_rows_.size());
        combined.reserve(combined.size() + right.size());
        right.for_each([&combined](std::string_view name, const Value& value) {
          combined.insert(name, value);
        });
      }
      if (edges_ && has_duplicate_edge(combined)) continue;
      return std::optional<Row>(std::move(combined));
    }
  }

  // Whether the pair of the left row and kept right row `at` is one the join above runs no right
  // side for (`TestedRight::left_rules_out`), or one it drops as binding a relationship twice.
  // The parts of the test that read one side alone are worked out once for each of its rows:
  // those of the left row as it arrives, those of each right row as it is first paired.
  bool rules_out(std::size_t at) {
    const RowLookup& right = at < whole_rows_.size()
                                 ? static_cast<const RowLookup&>(whole_rows_[at])
                                 : held_view_.show(at - whole_rows_.size());
    const OverlayRow pair(*left_, right);
    if (edges_ && has_duplicate_edge(pair)) return true;
    const Params* params = current_params_slot();
    if (!parameters_fit_) parameters_fit_ = parameters_fit(*ruled_out_, params);
    if (!*parameters_fit_) return false;
    const auto of = [&](const RowLookup& row, PartSide side) {
      return left_parts_of(*ruled_out_, row, conn_, params,
                           [&](std::size_t i) { return sides_[i] == side; });
    };
    if (!left_parts_) left_parts_ = of(*left_, PartSide::Left);
    if (at == right_parts_.size()) right_parts_.push_back(of(right, PartSide::Right));
    // The right rows are first paired in order; were one not, its parts are worked out here.
    const LeftParts right_parts =
        at < right_parts_.size() ? right_parts_[at] : of(right, PartSide::Right);
    LeftParts parts = both_parts(*left_parts_, right_parts);
    if (parts != LeftParts::Fail && pair_parts_)
      parts = both_parts(parts, of(pair, PartSide::Both));
    return parts == LeftParts::RuleOut;
  }

  // Which side of the product each part of `ruled_out_`'s test reads: the left's names alone,
  // the right's alone, or both (or what it reads is not known).
  enum class PartSide : std::uint8_t { Left, Right, Both };
  void set_sides() {
    if (ruled_out_ == nullptr) return;
    const ScopeSet left = row_names(*op_.left);
    const ScopeSet right = row_names(*op_.right);
    for (const TestedRight::LeftPart& part : ruled_out_->left_parts) {
      bool in_left = true;
      bool in_right = true;
      const bool known = reads_only_named_columns(part.part, [&](std::string_view name) {
        in_left = in_left && left.contains(name);
        in_right = in_right && right.contains(name);
        return true;
      });
      const PartSide side = !known     ? PartSide::Both
                            : in_left  ? PartSide::Left
                            : in_right ? PartSide::Right
                                       : PartSide::Both;
      sides_.push_back(side);
      pair_parts_ = pair_parts_ || side == PartSide::Both;
    }
  }

  // Whether a right row is kept at `position_`, reading the next one from the right side when
  // the kept rows are used up and the side has more.
  Result<bool> ready_right_row() {
    if (position_ < kept()) return true;
    if (right_done_) return false;
    if (!right_) {
      TRY_ASSIGN(right_, build_row_iter(conn_, *op_.right, ctx_, pushed_));
    }
    TRY_ASSIGN(std::optional<Row> row, right_->next());
    if (!row) {
      right_done_ = true;
      right_.reset();
      return false;
    }
    const std::size_t bytes = held_rows_.size() == 0 ? row_memory(*row) : 0;
    if (held_rows_.size() == 0 && whole_bytes_ + bytes <= kWholeBytes) {
      whole_bytes_ += bytes;
      whole_rows_.push_back(std::move(*row));
    } else {
      held_rows_.push_back(*row);
    }
    return true;
  }

  const CrossProductOp& op_;
  sqlite::Connection& conn_;
  ExecutionContext& ctx_;
  std::shared_ptr<const PushedConjuncts> pushed_;
  const TestedRight* ruled_out_;
  // Whether a pair may bind a relationship twice: it is dropped then. Rows of patterns that bind
  // none cannot.
  bool edges_;
  std::optional<bool> parameters_fit_;  // the run's parameters, for `ruled_out_`
  std::vector<PartSide> sides_;         // of each part of its test
  bool pair_parts_ = false;             // whether a part reads both sides
  // What the parts of one side give on the left row, and on each right row kept so far.
  std::optional<LeftParts> left_parts_;
  std::vector<LeftParts> right_parts_;
  std::optional<Row> left_;   // the left row being combined
  std::size_t position_ = 0;  // its next right row
  RowIterPtr right_;          // the right side, while it has rows not yet kept
  // The right rows kept: the first as they are while they take less than kWholeBytes (a small
  // side, the usual one, pays nothing for holding its rows compactly), the rest compactly.
  static constexpr std::size_t kWholeBytes = std::size_t{4} << 20;
  std::size_t kept() const { return whole_rows_.size() + held_rows_.size(); }
  std::vector<Row> whole_rows_;
  std::size_t whole_bytes_ = 0;  // their `row_memory`
  HeldRows held_rows_;
  HeldRows::View held_view_{held_rows_};
  bool right_done_ = false;
};

}  // namespace

Result<RowIterPtr> make_cross_product_row_iter(sqlite::Connection& conn, const CrossProductOp& op,
                                               ExecutionContext& ctx,
                                               std::shared_ptr<const PushedConjuncts> pushed,
                                               const TestedRight* ruled_out) {
  TRY_ASSIGN(RowIterPtr left, build_row_iter(conn, *op.left, ctx, pushed));
  return RowIterPtr(std::make_unique<CrossProductRowIter>(std::move(left), op, conn, ctx,
                                                          std::move(pushed), ruled_out));
}

}  // namespace tessaryn::cypher

// Syntax tree: span merging, the iterative destructor, copy and equality of Expr, and the walks
// over the expressions a tree holds.
#include "cypher/ast/ast.h"

#include <array>
#include <utility>

namespace tessaryn::cypher {

namespace {

// Kinds that never hold expression operands.
template <class K>
constexpr bool kIsLeafKind =
    std::is_same_v<K, LiteralExpr> || std::is_same_v<K, PropertyExpr> ||
    std::is_same_v<K, VariableExpr> || std::is_same_v<K, ParameterExpr> ||
    std::is_same_v<K, HasLabelExpr> || std::is_same_v<K, PatternPredicateExpr> ||
    std::is_same_v<K, ExistsSubqueryExpr> || std::is_same_v<K, StarExpr>;

// Calls `f` on every expression operand held directly by `kind` (boxed, optional or listed),
// in field order; `Kind` is ExprKind or const ExprKind. Patterns and EXISTS statements are not
// entered: their depth is bounded by the bracket limit of the parser, while operator chains
// are not.
template <class Kind, class F>
void for_each_operand(Kind& kind, F&& f) {
  // An empty box is passed over instead of dereferenced, so a node with an unset operand can still
  // be walked and destroyed.
  auto box = [&f](auto& b) {
    if (!b.empty()) f(*b);
  };
  // Handles an optional that is absent as well as one that holds an empty box.
  auto opt = [&box](auto& b) {
    if (b) box(*b);
  };
  std::visit(
      [&](auto& k) {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, BinaryOpExpr>) {
          box(k.left);
          box(k.right);
        } else if constexpr (std::is_same_v<K, NotExpr> || std::is_same_v<K, IsNullExpr> ||
                             std::is_same_v<K, IsNotNullExpr> || std::is_same_v<K, DotAccessExpr>) {
          box(k.expr);
        } else if constexpr (std::is_same_v<K, FunctionCallExpr>) {
          for (auto& arg : k.args) f(arg);
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          for (auto& item : k.items) f(item);
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          opt(k.operand);
          // Each WHEN expression is visited just before its THEN expression, and the subject and
          // the ELSE value stand around the pairs.
          for (auto& [w, t] : k.alternatives) {
            f(w);
            f(t);
          }
          opt(k.default_);
        } else if constexpr (std::is_same_v<K, ListComprehensionExpr>) {
          box(k.list_expr);
          opt(k.filter);
          opt(k.map_expr);
        } else if constexpr (std::is_same_v<K, PatternComprehensionExpr>) {
          opt(k.where_clause);
          box(k.map_expr);
        } else if constexpr (std::is_same_v<K, ExistsExpr>) {
          // Only the filter is an operand. The property values inside the patterns are added by
          // collect_child_exprs, not here.
          opt(k.where_clause);
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          for (auto& entry : k.entries) f(entry.second);
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          box(k.expr);
          box(k.index);
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          box(k.expr);
          opt(k.start);
          opt(k.end);
        } else if constexpr (std::is_same_v<K, QuantifierExpr>) {
          box(k.list_expr);
          box(k.predicate);
        } else {
          // A new kind stops the build until it gets a branch above or is listed in kIsLeafKind.
          // Passed over silently, its operands would be missed by the destructor, which would then
          // recurse through them, and by expr_height.
          static_assert(kIsLeafKind<K>, "a kind with operands has no branch here");
        }
      },
      kind);
}

// Whether the alternative at each index of ExprKind is a leaf kind.
constexpr auto kLeafByIndex = []<std::size_t... I>(std::index_sequence<I...>) {
  // Built at compile time in the order of the variant's alternatives, so kind.index() answers the
  // leaf question by one array read, without a visit.
  return std::array<bool, sizeof...(I)>{
      kIsLeafKind<std::variant_alternative_t<I, ExprKind::variant>>...};
}(std::make_index_sequence<std::variant_size_v<ExprKind::variant>>{});

}  // namespace

// A default Span means "no position" and gives way to the other one. Otherwise the result runs
// from the smaller start to the larger end, with line and column taken from the span that starts
// first: starts 5 and 2 with ends 9 and 6 give 2 to 9, at the second span's line.
Span merge_spans(const Span& a, const Span& b) {
  if (a == Span{}) return b;
  if (b == Span{}) return a;
  const Span& first = b.start < a.start ? b : a;
  return Span{first.start, std::max(a.end, b.end), first.line, first.col};
}

// ---- PropertyExprMap

const Expr* PropertyExprMap::find(std::string_view key) const {
  // A linear search that keeps the entries in insertion order. The pointer refers into `entries`,
  // so a later set() of a new key can invalidate it.
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// A key that already exists keeps its place and takes the new value, so the last value given wins
// and keys stay unique.
void PropertyExprMap::set(std::string key, Expr value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::move(key), std::move(value));
}

// The order of entries does not count: {a: 1, b: 2} equals {b: 2, a: 1}. With unique keys, as
// set() keeps them, equal sizes and a lookup in one direction are enough.
bool PropertyExprMap::operator==(const PropertyExprMap& other) const {
  if (entries.size() != other.entries.size()) return false;
  for (const auto& [k, v] : entries) {
    const Expr* o = other.find(k);
    if (o == nullptr || !expr_eq(v, *o)) return false;
  }
  return true;
}

// ---- Expr

namespace {

// While a copy or a comparison of an expression runs on this thread, the expressions met inside
// the node at hand are not copied or compared on the spot: they are queued, and the outermost
// call works through the queue. Neither walk goes deeper than one node, however tall the tree.
using CopyQueue = std::vector<std::pair<const Expr*, Expr*>>;
using CompareQueue = std::vector<std::pair<const Expr*, const Expr*>>;
// Null means that no copy is running on this thread, and that is how the copy constructor tells an
// outermost call from a nested one. Being thread-local, it lets threads copy trees independently.
thread_local CopyQueue* t_copy_queue = nullptr;
thread_local CompareQueue* t_compare_queue = nullptr;

// Installs the outermost call's queue for its lifetime.
template <class Queue>
class QueueScope {
 public:
  QueueScope(Queue*& slot, Queue& queue) : slot_(slot) { slot_ = &queue; }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;
  // Clears the slot on every way out, exceptions included. A pointer left behind would make the
  // next copy or comparison queue its work where nobody processes it.
  ~QueueScope() { slot_ = nullptr; }

 private:
  Queue*& slot_;
};

// Copies `from` into `to` (a leaf) where it stands. The expressions inside are constructed in
// their final places (a box's allocation, a vector's buffer) and queued there, so nothing may
// move them before they are filled in. A failed copy leaves a leaf, never a valueless kind.
void copy_kind_in_place(const ExprKind& from, ExprKind& to) {
  try {
    // emplace builds the copy directly in `to`. Assignment could build a temporary and move it in,
    // which would leave queued pointers to expressions held directly in that temporary.
    std::visit([&to](const auto& k) { to.emplace<std::decay_t<decltype(k)>>(k); },
               static_cast<const ExprKind::variant&>(from));
  } catch (...) {
    // A throwing emplace can leave the variant without a value, and its index would then lie
    // outside kLeafByIndex, which the destructor reads. The leaf put here keeps a half-copied tree
    // destructible.
    to.emplace<StarExpr>();
    throw;
  }
}

}  // namespace

// Starts as a leaf with the final span; the kind follows from the loop below. For a + b * c the
// queue holds the root, then a and b * c, then a, b and c, so the stack depth stays the same
// however tall the tree is.
Expr::Expr(const Expr& other) : kind(StarExpr{}), span(other.span) {
  if (t_copy_queue != nullptr) {
    // Inside a copy under way: a leaf until the outermost copy fills it in.
    t_copy_queue->emplace_back(&other, this);
    return;
  }
  CopyQueue queue{{&other, this}};
  // Declared after the queue, so it is destroyed first and the slot never points to a dead queue.
  QueueScope scope(t_copy_queue, queue);
  while (!queue.empty()) {
    // The pair is copied out and removed before the node is copied, because that copy appends to
    // the same queue and may reallocate it.
    const auto [from, to] = queue.back();
    queue.pop_back();
    copy_kind_in_place(from->kind, to->kind);
  }
}

// noexcept matters: it lets a growing vector of Expr move its elements. Copying them instead would
// copy whole subtrees, and the destructor's own stack is such a vector.
Expr::Expr(Expr&&) noexcept = default;

Expr& Expr::operator=(const Expr& other) {
  // The copy is finished before the old tree is let go. A failed copy therefore leaves this
  // expression unchanged, and `other` may be a part of the tree being replaced.
  if (this != &other) *this = Expr(other);
  return *this;
}

Expr& Expr::operator=(Expr&&) noexcept = default;

// Operands that hold operands of their own are moved out onto a stack before their holder
// dies, leaving a leaf in their place, so each is destroyed with its own operands already taken:
// no destructor recurses more than one level, and none below this one walks or allocates again.
// Leaves (most nodes) are freed where they are.
Expr::~Expr() {
  // A leaf returns before the stack exists. The operands that `take` leaves behind end here too,
  // which is what stops the recursion.
  if (kLeafByIndex[kind.index()]) return;
  std::vector<Expr> pending;
  auto take = [&pending](Expr& e) {
    if (kLeafByIndex[e.kind.index()]) return;
    pending.push_back(std::move(e));
    // Moving from a variant does not change its alternative, so the operand would still count as a
    // holder. Making it a leaf lets its destructor return at once.
    e.kind = StarExpr{};
  };
  for_each_operand(kind, take);
  // For ((a + b) + c) + d the root gives up its left side, that node gives up a + b, and a + b
  // holds only leaves. The stack never holds more than one entry in such a chain, while nodes with
  // many operands add one entry for each that is not a leaf.
  while (!pending.empty()) {
    // Taken off the stack before its operands are walked, since `take` pushes onto the same vector
    // and could move the element away.
    Expr current = std::move(pending.back());
    pending.pop_back();
    for_each_operand(current.kind, take);
  }
}

// Compares kinds only, so equal expressions from different places in a query are equal whatever
// their spans.
bool Expr::operator==(const Expr& other) const {
  if (t_compare_queue != nullptr) {
    // Inside a comparison under way: compared by the outermost call.
    t_compare_queue->emplace_back(this, &other);
    // A provisional answer. It holds as long as callers only join field results with "and", as the
    // defaulted comparisons do: a real difference appears when the outermost loop reaches the
    // queued pair. A comparison that negated this result or chose by it would go wrong.
    return true;
  }
  CompareQueue queue{{this, &other}};
  QueueScope scope(t_compare_queue, queue);
  while (!queue.empty()) {
    const auto [a, b] = queue.back();
    queue.pop_back();
    // The first difference settles the answer, and the pairs still queued are dropped with the
    // queue.
    if (!(a->kind == b->kind)) return false;
  }
  return true;
}

// The cast selects the comparison of std::variant, which compares the alternatives' indexes and
// then their values. Without it, a == b would call this same function without end.
bool operator==(const ExprKind& a, const ExprKind& b) {
  return static_cast<const ExprKind::variant&>(a) == static_cast<const ExprKind::variant&>(b);
}
// The wrappers from here on derive from a variant as well and need the same cast.
bool operator==(const Statement& a, const Statement& b) {
  return static_cast<const Statement::variant&>(a) == static_cast<const Statement::variant&>(b);
}
bool operator==(const PatternElement& a, const PatternElement& b) {
  return static_cast<const PatternElement::variant&>(a) ==
         static_cast<const PatternElement::variant&>(b);
}
bool operator==(const IntermediateClause& a, const IntermediateClause& b) {
  return static_cast<const IntermediateClause::variant&>(a) ==
         static_cast<const IntermediateClause::variant&>(b);
}
bool operator==(const SetItem& a, const SetItem& b) {
  return static_cast<const SetItem::variant&>(a) == static_cast<const SetItem::variant&>(b);
}
bool operator==(const RemoveItem& a, const RemoveItem& b) {
  return static_cast<const RemoveItem::variant&>(a) == static_cast<const RemoveItem::variant&>(b);
}
bool operator==(const Clause& a, const Clause& b) {
  return static_cast<const Clause::variant&>(a) == static_cast<const Clause::variant&>(b);
}
bool operator==(const UnwindBody& a, const UnwindBody& b) {
  return static_cast<const UnwindBody::variant&>(a) == static_cast<const UnwindBody::variant&>(b);
}

// ---- walking

namespace {

using Out = std::vector<const Expr*>;

// The add overloads append pointers into the tree and own nothing, so the results last only while
// the tree stays alive and unchanged. Each overload stands below those it calls: a new clause type
// needs its own overload above the visits that reach it.
void add(const Expr& e, Out& out) { out.push_back(&e); }
void add(const std::optional<Expr>& e, Out& out) {
  if (e) out.push_back(&*e);
}
void add(const std::vector<Expr>& v, Out& out) {
  for (const Expr& e : v) out.push_back(&e);
}
// A pattern gives only the values of its property maps; its variables, labels and types are not
// expressions.
void add(const Pattern& p, Out& out) { collect_pattern_exprs(p, out); }
void add(const std::vector<Pattern>& v, Out& out) {
  for (const Pattern& p : v) collect_pattern_exprs(p, out);
}
void add(const ReturnItem& r, Out& out) { add(r.expr, out); }
void add(const SortItem& s, Out& out) { add(s.expr, out); }
void add(const std::vector<ReturnItem>& v, Out& out) {
  for (const auto& r : v) add(r, out);
}
void add(const std::vector<SortItem>& v, Out& out) {
  for (const auto& r : v) add(r, out);
}
void add(const ReturnClause& r, Out& out) { add(r.items, out); }
void add(const std::optional<ReturnClause>& r, Out& out) {
  if (r) add(*r, out);
}
// The output follows the order of these calls, not of the query text: the WITH filter comes last,
// after the sort keys and limits.
void add(const WithClause& w, Out& out) {
  add(w.items, out);
  add(w.order_by, out);
  add(w.skip, out);
  add(w.limit, out);
  add(w.where_clause, out);
}
void add(const UnwindClause& u, Out& out) { add(u.expr, out); }
void add(const OptionalMatch& m, Out& out) {
  add(m.patterns, out);
  add(m.where_clause, out);
}
void add(const std::vector<OptionalMatch>& v, Out& out) {
  for (const auto& m : v) add(m, out);
}
void add(const IntermediateMatch& m, Out& out) {
  add(m.patterns, out);
  add(m.optional_patterns, out);
  add(m.where_clause, out);
}
void add(const std::vector<IntermediateClause>& v, Out& out) {
  // Every alternative of the clause needs an overload declared above; a missing one is a compile
  // error and not a silent gap.
  for (const auto& c : v) std::visit([&out](const auto& x) { add(x, out); }, c);
}
void add(const SetItem& item, Out& out) {
  std::visit(
      [&out](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        // SetLabels is the one item with no value expression; the other kinds all have a `value`.
        if constexpr (!std::is_same_v<X, SetLabels>) add(x.value, out);
      },
      item);
}
void add(const std::vector<SetItem>& v, Out& out) {
  for (const auto& i : v) add(i, out);
}
void add(const UnwindBody& body, Out& out) {
  std::visit(
      [&out](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        // The two bodies differ only in their first part, patterns to create or a filter. The
        // clauses after it are gathered in the same way for both.
        if constexpr (std::is_same_v<B, UnwindCreateBody>) {
          add(b.patterns, out);
        } else {
          add(b.where_clause, out);
        }
        add(b.intermediate_clauses, out);
        add(b.return_clause, out);
        add(b.order_by, out);
        add(b.skip, out);
        add(b.limit, out);
      },
      body);
}
void add(const MatchClause& m, Out& out) {
  add(m.patterns, out);
  add(m.optional_patterns, out);
  add(m.where_clause, out);
}
void add(const CreateClause& c, Out& out) { add(c.patterns, out); }
void add(const MergeClause& m, Out& out) {
  // The pattern's property values come first, then the assignments for a created match and for a
  // found one.
  add(m.pattern, out);
  add(m.on_create, out);
  add(m.on_match, out);
}
void add(const SetClause& s, Out& out) { add(s.items, out); }
void add(const RemoveClause&, Out&) {}  // remove items name properties and labels only
void add(const CallClause& c, Out& out) { add(c.args, out); }
void add(const DeleteClause& d, Out& out) { add(d.exprs, out); }
void add(const Clause& clause, Out& out) {
  std::visit([&out](const auto& c) { add(c, out); }, clause);
}

// The projection tail shared by most statement records.
template <class S>
void add_tail(const S& s, Out& out) {
  // Works for any record with these four fields. Overloads accept the return clause both plain and
  // optional, so an absent one adds nothing.
  add(s.return_clause, out);
  add(s.order_by, out);
  add(s.skip, out);
  add(s.limit, out);
}

}  // namespace

// Appends to `out` without clearing it, so callers can gather several patterns in one list. Both
// node and relationship elements have a property map, which is why one visitor serves them all.
void collect_pattern_exprs(const Pattern& pattern, std::vector<const Expr*>& out) {
  for (const auto& element : pattern.elements) {
    std::visit(
        [&out](const auto& el) {
          for (const auto& entry : el.properties.entries) out.push_back(&entry.second);
        },
        element);
  }
}

void collect_clause_exprs(const Clause& clause, std::vector<const Expr*>& out) { add(clause, out); }

// Gathers the outermost expressions of a statement and not their operands; a caller that needs the
// whole tree goes on with collect_child_exprs. EXPLAIN and UNION recurse into the statements they
// hold.
void collect_statement_exprs(const Statement& statement, std::vector<const Expr*>& out) {
  // The chain of branches has no final else, so a statement type without a branch would compile
  // and add nothing. A new type needs its own branch here.
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, MatchStatement>) {
          add(s.patterns, out);
          add(s.optional_patterns, out);
          add(s.where_clause, out);
          add(s.intermediate_clauses, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, CreateStatement>) {
          add(s.patterns, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, MatchCreateStatement>) {
          add(s.patterns, out);
          add(s.where_clause, out);
          add(s.create_patterns, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, MatchMergeStatement>) {
          add(s.patterns, out);
          add(s.where_clause, out);
          add(s.merge_pattern, out);
          add(s.on_create, out);
          add(s.on_match, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, DeleteStatement>) {
          add(s.patterns, out);
          add(s.optional_patterns, out);
          add(s.where_clause, out);
          add(s.exprs, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, SetStatement>) {
          add(s.patterns, out);
          add(s.optional_patterns, out);
          add(s.where_clause, out);
          add(s.items, out);
          add(s.intermediate_clauses, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, RemoveStatement>) {
          add(s.patterns, out);
          add(s.optional_patterns, out);
          add(s.where_clause, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, MergeStatement>) {
          add(s.pattern, out);
          add(s.on_create, out);
          add(s.on_match, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, UnwindStatement>) {
          add(s.expr, out);
          add(s.body, out);
        } else if constexpr (std::is_same_v<S, ReturnStatement>) {
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, MultiClauseStatement>) {
          for (const auto& c : s.clauses) add(c, out);
          add_tail(s, out);
        } else if constexpr (std::is_same_v<S, ExplainStatement>) {
          collect_statement_exprs(*s.statement, out);
        } else if constexpr (std::is_same_v<S, UnionStatement>) {
          // The parts are gathered one after another into the same list, with no mark where one
          // ends and the next begins.
          for (const auto& part : s.statements) collect_statement_exprs(part, out);
        } else if constexpr (std::is_same_v<S, CallStatement>) {
          add(s.args, out);
          add_tail(s, out);
        }
      },
      statement);
}

// Gives the expressions one level below `expr`. It reaches further than for_each_operand, which
// the copy-free destructor uses, since it also enters patterns and EXISTS statements. Deeper
// levels come from calling it again on each result, as expr_height does.
void collect_child_exprs(const Expr& expr, std::vector<const Expr*>& out) {
  // Property maps of patterns and the expressions of an EXISTS statement come first.
  if (const auto* pc = expr.as<PatternComprehensionExpr>()) {
    collect_pattern_exprs(pc->pattern, out);
  } else if (const auto* ex = expr.as<ExistsExpr>()) {
    add(ex->patterns, out);
  } else if (const auto* sub = expr.as<ExistsSubqueryExpr>()) {
    if (!sub->statement.empty()) collect_statement_exprs(*sub->statement, out);
  } else if (const auto* pp = expr.as<PatternPredicateExpr>()) {
    collect_pattern_exprs(pp->pattern, out);
  }
  // Adds the direct operands after the pattern values, so a pattern comprehension gives its map
  // values, then its filter, then its result expression. The leaf kinds handled above add nothing
  // more here.
  for_each_operand(expr.kind, [&out](const Expr& e) { out.push_back(&e); });
}

// Counts levels with an explicit stack, so a very tall tree does not exhaust the call stack. A
// single leaf has height 1, and a + b * c has 3: the root at 1, b * c at 2, b and c at 3.
// Expressions inside patterns and EXISTS statements count as levels too.
uint64_t expr_height(const Expr& expr) {
  std::vector<std::pair<const Expr*, uint64_t>> stack{{&expr, 1}};
  std::vector<const Expr*> children;
  uint64_t height = 0;
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    height = std::max(height, depth);
    // The buffer is reused between nodes, and collect_child_exprs only appends, so children of the
    // previous node would otherwise be pushed again.
    children.clear();
    collect_child_exprs(*e, children);
    for (const Expr* c : children) stack.emplace_back(c, depth + 1);
  }
  return height;
}

// Starts at the kinds, so neither top-level span is looked at, just as Expr::operator== ignores
// them.
bool expr_eq(const Expr& a, const Expr& b) { return a.kind == b.kind; }
bool statement_eq(const Statement& a, const Statement& b) { return a == b; }

bool string_slices_eq(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

// Field-by-field equality in declared order; Expr members compare without their spans.
bool NodePattern::operator==(const NodePattern&) const = default;
// A field added to any of these types joins its comparison without a change here. A type that must
// ignore a field or the order of its entries needs a written body, as PropertyExprMap has.
bool RelPattern::operator==(const RelPattern&) const = default;
bool Pattern::operator==(const Pattern&) const = default;
bool LiteralExpr::operator==(const LiteralExpr&) const = default;
bool PropertyExpr::operator==(const PropertyExpr&) const = default;
bool VariableExpr::operator==(const VariableExpr&) const = default;
bool ParameterExpr::operator==(const ParameterExpr&) const = default;
bool BinaryOpExpr::operator==(const BinaryOpExpr&) const = default;
bool NotExpr::operator==(const NotExpr&) const = default;
bool IsNullExpr::operator==(const IsNullExpr&) const = default;
bool IsNotNullExpr::operator==(const IsNotNullExpr&) const = default;
bool FunctionCallExpr::operator==(const FunctionCallExpr&) const = default;
bool CaseExpr::operator==(const CaseExpr&) const = default;
bool ListExpr::operator==(const ListExpr&) const = default;
bool ListComprehensionExpr::operator==(const ListComprehensionExpr&) const = default;
bool PatternComprehensionExpr::operator==(const PatternComprehensionExpr&) const = default;
bool ExistsExpr::operator==(const ExistsExpr&) const = default;
bool ExistsSubqueryExpr::operator==(const ExistsSubqueryExpr&) const = default;
bool MapLiteralExpr::operator==(const MapLiteralExpr&) const = default;
bool IndexExpr::operator==(const IndexExpr&) const = default;
bool DotAccessExpr::operator==(const DotAccessExpr&) const = default;
bool SliceExpr::operator==(const SliceExpr&) const = default;
bool QuantifierExpr::operator==(const QuantifierExpr&) const = default;
bool HasLabelExpr::operator==(const HasLabelExpr&) const = default;
bool PatternPredicateExpr::operator==(const PatternPredicateExpr&) const = default;
bool ReturnItem::operator==(const ReturnItem&) const = default;
bool SortItem::operator==(const SortItem&) const = default;
bool ReturnClause::operator==(const ReturnClause&) const = default;
bool WithClause::operator==(const WithClause&) const = default;
bool UnwindClause::operator==(const UnwindClause&) const = default;
bool OptionalMatch::operator==(const OptionalMatch&) const = default;
bool IntermediateMatch::operator==(const IntermediateMatch&) const = default;
bool Assignment::operator==(const Assignment&) const = default;
bool SetMapOverwrite::operator==(const SetMapOverwrite&) const = default;
bool SetMapMerge::operator==(const SetMapMerge&) const = default;
bool MatchClause::operator==(const MatchClause&) const = default;
bool CreateClause::operator==(const CreateClause&) const = default;
bool MergeClause::operator==(const MergeClause&) const = default;
bool SetClause::operator==(const SetClause&) const = default;
bool RemoveClause::operator==(const RemoveClause&) const = default;
bool CallClause::operator==(const CallClause&) const = default;
bool DeleteClause::operator==(const DeleteClause&) const = default;
// When statements are compared on their own, no queue is active, so each expression met in a field
// runs its own loop to the end and gives a final answer before the next field is compared.
bool MatchStatement::operator==(const MatchStatement&) const = default;
bool CreateStatement::operator==(const CreateStatement&) const = default;
bool MatchCreateStatement::operator==(const MatchCreateStatement&) const = default;
bool MatchMergeStatement::operator==(const MatchMergeStatement&) const = default;
bool DeleteStatement::operator==(const DeleteStatement&) const = default;
bool SetStatement::operator==(const SetStatement&) const = default;
bool RemoveStatement::operator==(const RemoveStatement&) const = default;
bool MergeStatement::operator==(const MergeStatement&) const = default;
bool UnwindCreateBody::operator==(const UnwindCreateBody&) const = default;
bool UnwindReturnBody::operator==(const UnwindReturnBody&) const = default;
bool UnwindStatement::operator==(const UnwindStatement&) const = default;
bool ReturnStatement::operator==(const ReturnStatement&) const = default;
bool MultiClauseStatement::operator==(const MultiClauseStatement&) const = default;
bool ExplainStatement::operator==(const ExplainStatement&) const = default;
bool UnionStatement::operator==(const UnionStatement&) const = default;
bool CallStatement::operator==(const CallStatement&) const = default;

}  // namespace tessaryn::cypher

// The syntax tree of one Cypher statement: statements, clauses, patterns and expressions.
// Plain owned data: no parent links, no sharing, copies are deep, equality ignores spans.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/box.h"
#include "span.h"

namespace tessaryn::cypher {

struct Expr;
struct Statement;

// Join of two source ranges: the smaller start (with its line and column; `a`'s on a tie) and
// the larger end. An all-zero span means "no position" and yields to the other one.
Span merge_spans(const Span& a, const Span& b);

// ---------------------------------------------------------------------------------------------
// Patterns

// The property map of a node or relationship pattern. Entries keep their source order; equality
// is that of maps (same keys, equal expressions, order ignored). Keys are unique.
struct PropertyExprMap {
  std::vector<std::pair<std::string, Expr>> entries;

  bool empty() const { return entries.empty(); }
  size_t size() const { return entries.size(); }
  const Expr* find(std::string_view key) const;
  // Inserts, or replaces the value of an existing key in place.
  void set(std::string key, Expr value);
  bool operator==(const PropertyExprMap& other) const;
};

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  PropertyExprMap properties;
  bool operator==(const NodePattern&) const;
};

// The hop bounds of a variable-length relationship. `max_filled_in`: no upper bound was written,
// and `max` is the one filled in, which a walk may not cut in silence.
struct VarLength {
  uint32_t min = 1;
  uint32_t max = 1;
  bool max_filled_in = false;
  bool operator==(const VarLength&) const = default;
};

struct RelPattern {
  std::optional<std::string> variable;
  std::vector<std::string> rel_types;
  PropertyExprMap properties;
  Direction direction = Direction::Outgoing;
  std::optional<VarLength> var_length;
  bool operator==(const RelPattern&) const;
};

struct PatternElement : std::variant<NodePattern, RelPattern> {
  using variant::variant;
  using Node = NodePattern;
  using Relationship = RelPattern;
};
static_assert(std::is_same_v<std::variant_alternative_t<0, PatternElement::variant>, NodePattern>);
static_assert(std::is_same_v<std::variant_alternative_t<1, PatternElement::variant>, RelPattern>);

enum class ShortestPathMode : uint8_t { None, Single, All };

struct Pattern {
  std::vector<PatternElement> elements;
  std::optional<std::string> path_variable;
  ShortestPathMode shortest_path_mode = ShortestPathMode::None;
  bool operator==(const Pattern&) const;
};

// ---------------------------------------------------------------------------------------------
// Expressions

enum class BinaryOperator : uint8_t {
  Eq,
  Neq,
  Lt,
  Gt,
  Lte,
  Gte,
  And,
  Or,
  Xor,
  StartsWith,
  EndsWith,
  Contains,
  RegexMatch,
  In,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
};
static_assert(static_cast<int>(BinaryOperator::StartsWith) == 9);
static_assert(static_cast<int>(BinaryOperator::Pow) == 19);

enum class QuantifierKind : uint8_t { None, Single, Any, All };

// A constant. Alternatives in order: Null, Bool, I64, F64, String (escapes resolved).
struct LiteralValue : std::variant<std::monostate, bool, int64_t, double, std::string> {
  using variant::variant;
  using Null = std::monostate;
  using Bool = bool;
  using I64 = int64_t;
  using F64 = double;
  using String = std::string;

  // Debug text: Null, Bool(true), I64(5), F64(1.5), String("a").
  void debug(std::string& out) const;
  std::string debug_string() const;
};
static_assert(std::is_same_v<std::variant_alternative_t<2, LiteralValue::variant>, int64_t>);
static_assert(std::is_same_v<std::variant_alternative_t<4, LiteralValue::variant>, std::string>);

struct LiteralExpr {
  LiteralValue value;
  bool operator==(const LiteralExpr&) const;
};
struct PropertyExpr {  // v.key written directly on a variable
  std::string variable;
  std::string key;
  bool operator==(const PropertyExpr&) const;
};
struct VariableExpr {
  std::string name;
  bool operator==(const VariableExpr&) const;
};
struct ParameterExpr {  // $name, stored without the dollar sign
  std::string name;
  bool operator==(const ParameterExpr&) const;
};
// Every two-operand operator; a negated operand -x is stored as 0 - x.
struct BinaryOpExpr {
  Box<Expr> left;
  BinaryOperator op;
  Box<Expr> right;
  bool operator==(const BinaryOpExpr&) const;
};
struct NotExpr {
  Box<Expr> expr;
  bool operator==(const NotExpr&) const;
};
struct IsNullExpr {
  Box<Expr> expr;
  bool operator==(const IsNullExpr&) const;
};
struct IsNotNullExpr {
  Box<Expr> expr;
  bool operator==(const IsNotNullExpr&) const;
};
struct FunctionCallExpr {
  std::string name;
  std::vector<Expr> args;
  bool distinct = false;
  std::optional<std::string> original_text;  // the call as written; set on every parsed call
  bool operator==(const FunctionCallExpr&) const;
};
struct CaseExpr {
  std::optional<Box<Expr>> operand;
  std::vector<std::pair<Expr, Expr>> alternatives;  // (when, then) in source order
  std::optional<Box<Expr>> default_;                // ELSE
  bool operator==(const CaseExpr&) const;
};
struct ListExpr {
  std::vector<Expr> items;
  bool operator==(const ListExpr&) const;
};
struct ListComprehensionExpr {
  std::string variable;
  Box<Expr> list_expr;
  std::optional<Box<Expr>> filter;
  std::optional<Box<Expr>> map_expr;
  bool operator==(const ListComprehensionExpr&) const;
};
// The sub-plan the planner made for a pattern expression (pattern predicate, EXISTS, pattern
// comprehension) where its operator evaluates it, for the names that operator's rows hold (see
// cypher/planner/held_sub_plans.h); empty in a parsed statement. Copies of a plan share it. It is
// not part of what the expression says: two expressions compare equal whatever they hold. Set
// once, by the planner's last step over its own plan, which is why it may be set through a const
// path; never changed after the plan is handed out.
struct HeldSubPlan;
struct HeldSubPlanRef {
  std::shared_ptr<const HeldSubPlan> plan;
  bool operator==(const HeldSubPlanRef&) const { return true; }
};
struct PatternComprehensionExpr {
  std::optional<std::string> path_variable;
  Pattern pattern;
  std::optional<Box<Expr>> where_clause;
  Box<Expr> map_expr;
  mutable HeldSubPlanRef held = {};
  bool operator==(const PatternComprehensionExpr&) const;
};
struct ExistsExpr {  // EXISTS { pattern, ... [WHERE cond] }
  std::vector<Pattern> patterns;
  std::optional<Box<Expr>> where_clause;
  mutable HeldSubPlanRef held = {};
  bool operator==(const ExistsExpr&) const;
};
struct ExistsSubqueryExpr {  // EXISTS { MATCH ... }: a whole statement
  Box<Statement> statement;
  mutable HeldSubPlanRef held = {};
  bool operator==(const ExistsSubqueryExpr&) const;
};
struct MapLiteralExpr {
  std::vector<std::pair<std::string, Expr>> entries;  // source order, repeats kept
  bool operator==(const MapLiteralExpr&) const;
};
struct IndexExpr {
  Box<Expr> expr;
  Box<Expr> index;
  bool operator==(const IndexExpr&) const;
};
struct DotAccessExpr {  // .key applied to any expression other than a bare variable
  Box<Expr> expr;
  std::string key;
  // Read as a property of a variable bound to the value is: a value that has no members is an
  // error rather than Null. Set where the planner puts an alias's expression in the alias's place.
  bool as_variable = false;
  bool operator==(const DotAccessExpr&) const;
};
struct SliceExpr {
  Box<Expr> expr;
  std::optional<Box<Expr>> start;
  std::optional<Box<Expr>> end;
  bool operator==(const SliceExpr&) const;
};
struct QuantifierExpr {
  QuantifierKind kind;
  std::string variable;
  Box<Expr> list_expr;
  Box<Expr> predicate;
  bool operator==(const QuantifierExpr&) const;
};
struct HasLabelExpr {  // v:L1:L2 used as a condition
  std::string variable;
  std::vector<std::string> labels;
  bool operator==(const HasLabelExpr&) const;
};
struct PatternPredicateExpr {
  Pattern pattern;
  mutable HeldSubPlanRef held = {};
  bool operator==(const PatternPredicateExpr&) const;
};
struct StarExpr {
  bool operator==(const StarExpr&) const = default;
};

// The 23 expression kinds; the evaluator dispatches on this order.
struct ExprKind
    : std::variant<LiteralExpr, PropertyExpr, VariableExpr, ParameterExpr, BinaryOpExpr, NotExpr,
                   IsNullExpr, IsNotNullExpr, FunctionCallExpr, CaseExpr, ListExpr,
                   ListComprehensionExpr, PatternComprehensionExpr, ExistsExpr, ExistsSubqueryExpr,
                   MapLiteralExpr, IndexExpr, DotAccessExpr, SliceExpr, QuantifierExpr,
                   HasLabelExpr, PatternPredicateExpr, StarExpr> {
  using variant::variant;
  using Literal = LiteralExpr;
  using Property = PropertyExpr;
  using Variable = VariableExpr;
  using Parameter = ParameterExpr;
  using BinaryOp = BinaryOpExpr;
  using Not = NotExpr;
  using IsNull = IsNullExpr;
  using IsNotNull = IsNotNullExpr;
  using FunctionCall = FunctionCallExpr;
  using Case = CaseExpr;
  using List = ListExpr;
  using ListComprehension = ListComprehensionExpr;
  using PatternComprehension = PatternComprehensionExpr;
  using Exists = ExistsExpr;
  using ExistsSubquery = ExistsSubqueryExpr;
  using MapLiteral = MapLiteralExpr;
  using Index = IndexExpr;
  using DotAccess = DotAccessExpr;
  using Slice = SliceExpr;
  using Quantifier = QuantifierExpr;
  using HasLabel = HasLabelExpr;
  using PatternPredicate = PatternPredicateExpr;
  using Star = StarExpr;
};

template <class T, class V>
struct variant_index;
template <class T, class... Ts>
struct variant_index<T, std::variant<Ts...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }();
};
// Position of kind T in ExprKind, e.g. expr_kind_index<ExprKind::Star> == 22.
template <class T>
inline constexpr size_t expr_kind_index = variant_index<T, ExprKind::variant>::value;

static_assert(std::variant_size_v<ExprKind::variant> == 23);
static_assert(expr_kind_index<ExprKind::Literal> == 0);
static_assert(expr_kind_index<ExprKind::BinaryOp> == 4);
static_assert(expr_kind_index<ExprKind::FunctionCall> == 8);
static_assert(expr_kind_index<ExprKind::Exists> == 13);
static_assert(expr_kind_index<ExprKind::MapLiteral> == 15);
static_assert(expr_kind_index<ExprKind::Quantifier> == 19);
static_assert(expr_kind_index<ExprKind::Star> == 22);

struct Expr {
  ExprKind kind;
  Span span;

  Expr(ExprKind k, Span s = {}) : kind(std::move(k)), span(s) {}  // NOLINT: implicit on purpose
  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  // Iterative: a tree of any depth is released without recursion.
  ~Expr();

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&kind);
  }

  // Equality ignores spans (see expr_eq).
  bool operator==(const Expr& other) const;

  // Structural debug text, span included: Expr { kind: Parameter("id"), span: Span { ... } }.
  // A tree deeper than the thread's stack allows ends in "..." where it was cut.
  void debug(std::string& out) const;
  std::string debug_string() const;
};

// ---------------------------------------------------------------------------------------------
// Clauses

struct ReturnItem {
  Expr expr;
  std::optional<std::string> alias;
  bool operator==(const ReturnItem&) const;
};

struct SortItem {
  Expr expr;
  bool descending = false;
  bool operator==(const SortItem&) const;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  bool operator==(const ReturnClause&) const;
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  std::optional<Expr> where_clause;
  bool operator==(const WithClause&) const;
};

struct UnwindClause {
  Expr expr;
  std::string alias;
  bool operator==(const UnwindClause&) const;
};

struct OptionalMatch {
  std::vector<Pattern> patterns;
  std::optional<Expr> where_clause;
  bool operator==(const OptionalMatch&) const;
};

struct IntermediateMatch {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  bool operator==(const IntermediateMatch&) const;
};

struct IntermediateClause : std::variant<WithClause, UnwindClause, IntermediateMatch> {
  using variant::variant;
  using With = WithClause;
  using Unwind = UnwindClause;
  using Match = IntermediateMatch;
};

struct Assignment {  // v.p = e
  std::string variable;
  std::string property;
  Expr value;
  bool operator==(const Assignment&) const;
};
struct SetLabels {  // v:L1:L2
  std::string variable;
  std::vector<std::string> labels;
  bool operator==(const SetLabels&) const = default;
};
struct SetMapOverwrite {  // v = map
  std::string variable;
  Expr value;
  bool operator==(const SetMapOverwrite&) const;
};
struct SetMapMerge {  // v += map
  std::string variable;
  Expr value;
  bool operator==(const SetMapMerge&) const;
};

struct SetItem : std::variant<Assignment, SetLabels, SetMapOverwrite, SetMapMerge> {
  using variant::variant;
  using Property = Assignment;
  using Label = SetLabels;
  using MapOverwrite = SetMapOverwrite;
  using MapMerge = SetMapMerge;
};

struct RemoveProperty {  // v.p
  std::string variable;
  std::string property;
  bool operator==(const RemoveProperty&) const = default;
};
struct RemoveLabels {  // v:L1:L2
  std::string variable;
  std::vector<std::string> labels;
  bool operator==(const RemoveLabels&) const = default;
};

struct RemoveItem : std::variant<RemoveProperty, RemoveLabels> {
  using variant::variant;
  using Property = RemoveProperty;
  using Label = RemoveLabels;
};

struct YieldItem {
  std::string name;
  std::optional<std::string> alias;
  bool operator==(const YieldItem&) const = default;
};

// Clauses of a multi-clause statement.
struct MatchClause {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  bool operator==(const MatchClause&) const;
};
struct CreateClause {
  std::vector<Pattern> patterns;
  bool operator==(const CreateClause&) const;
};
struct MergeClause {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  bool operator==(const MergeClause&) const;
};
struct SetClause {
  std::vector<SetItem> items;
  bool operator==(const SetClause&) const;
};
struct RemoveClause {
  std::vector<RemoveItem> items;
  bool operator==(const RemoveClause&) const;
};
struct CallClause {
  std::string procedure_name;
  std::vector<Expr> args;
  bool implicit_args = false;
  std::optional<std::vector<YieldItem>> yield_items;
  bool yield_star = false;
  bool operator==(const CallClause&) const;
};
struct DeleteClause {
  std::vector<Expr> exprs;
  bool detach = false;
  bool operator==(const DeleteClause&) const;
};

struct Clause : std::variant<MatchClause, CreateClause, MergeClause, WithClause, UnwindClause,
                             SetClause, RemoveClause, CallClause, DeleteClause> {
  using variant::variant;
  using Match = MatchClause;
  using Create = CreateClause;
  using Merge = MergeClause;
  using With = WithClause;
  using Unwind = UnwindClause;
  using Set = SetClause;
  using Remove = RemoveClause;
  using Call = CallClause;
  using Delete = DeleteClause;
};

// ---------------------------------------------------------------------------------------------
// Statements. `order_by`, `skip` and `limit` follow `return_clause` in every record that has
// a projection tail.

struct MatchStatement {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  std::vector<IntermediateClause> intermediate_clauses;
  ReturnClause return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const MatchStatement&) const;
};

struct CreateStatement {
  std::vector<Pattern> patterns;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const CreateStatement&) const;
};

struct MatchCreateStatement {
  std::vector<Pattern> patterns;
  std::optional<Expr> where_clause;
  std::vector<Pattern> create_patterns;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const MatchCreateStatement&) const;
};

struct MatchMergeStatement {
  std::vector<Pattern> patterns;
  std::optional<Expr> where_clause;
  Pattern merge_pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const MatchMergeStatement&) const;
};

struct DeleteStatement {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  bool detach = false;
  std::vector<Expr> exprs;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const DeleteStatement&) const;
};

struct SetStatement {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  std::vector<SetItem> items;
  std::vector<IntermediateClause> intermediate_clauses;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const SetStatement&) const;
};

struct RemoveStatement {
  std::vector<Pattern> patterns;
  std::vector<OptionalMatch> optional_patterns;
  std::optional<Expr> where_clause;
  std::vector<RemoveItem> items;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const RemoveStatement&) const;
};

struct MergeStatement {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const MergeStatement&) const;
};

struct UnwindCreateBody {
  std::vector<Pattern> patterns;
  std::vector<IntermediateClause> intermediate_clauses;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const UnwindCreateBody&) const;
};

struct UnwindReturnBody {
  std::optional<Expr> where_clause;
  std::vector<IntermediateClause> intermediate_clauses;
  ReturnClause return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const UnwindReturnBody&) const;
};

struct UnwindBody : std::variant<UnwindCreateBody, UnwindReturnBody> {
  using variant::variant;
  using Create = UnwindCreateBody;
  using Return = UnwindReturnBody;
};

struct UnwindStatement {
  Expr expr;
  std::string alias;
  UnwindBody body;
  bool operator==(const UnwindStatement&) const;
};

struct ReturnStatement {
  ReturnClause return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const ReturnStatement&) const;
};

struct MultiClauseStatement {
  std::vector<Clause> clauses;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const MultiClauseStatement&) const;
};

struct ExplainStatement {
  Box<Statement> statement;
  bool operator==(const ExplainStatement&) const;
};

struct UnionStatement {
  std::vector<Statement> statements;  // two or more, none of them a Union
  bool all = false;
  bool operator==(const UnionStatement&) const;
};

struct CreateIndexStatement {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const CreateIndexStatement&) const = default;
};

struct DropIndexStatement {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const DropIndexStatement&) const = default;
};

struct CallStatement {
  std::string procedure_name;
  std::vector<Expr> args;
  bool implicit_args = false;
  std::optional<std::vector<YieldItem>> yield_items;
  bool yield_star = false;
  std::optional<ReturnClause> return_clause;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool operator==(const CallStatement&) const;
};

// The 16 statement shapes, in this order.
struct Statement
    : std::variant<MatchStatement, CreateStatement, MatchCreateStatement, MatchMergeStatement,
                   DeleteStatement, SetStatement, RemoveStatement, MergeStatement, UnwindStatement,
                   ReturnStatement, MultiClauseStatement, ExplainStatement, UnionStatement,
                   CreateIndexStatement, DropIndexStatement, CallStatement> {
  using variant::variant;
  using Match = MatchStatement;
  using Create = CreateStatement;
  using MatchCreate = MatchCreateStatement;
  using MatchMerge = MatchMergeStatement;
  using Delete = DeleteStatement;
  using Set = SetStatement;
  using Remove = RemoveStatement;
  using Merge = MergeStatement;
  using Unwind = UnwindStatement;
  using Return = ReturnStatement;
  using MultiClause = MultiClauseStatement;
  using Explain = ExplainStatement;
  using Union = UnionStatement;
  using CreateIndex = CreateIndexStatement;
  using DropIndex = DropIndexStatement;
  using Call = CallStatement;

  template <class T>
  const T* as() const {
    return std::get_if<T>(this);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(this);
  }

  // The query's names that rows hold otherwise (quoted names holding a ".", names beginning with
  // "_"), as written: the statement holds them as row_name makes them, and what it shows its
  // user turns them back. Set by the query entry's parse.
  std::vector<std::string> held_names;
  // Its `$name`s, each once, in the order the parameter check meets them, so that a cached
  // statement is checked without a walk. Set by the query entry's parse; unset, it is walked.
  std::optional<std::vector<std::string>> param_names;
};

static_assert(std::variant_size_v<Statement::variant> == 16);
static_assert(variant_index<Statement::Match, Statement::variant>::value == 0);
static_assert(variant_index<Statement::Unwind, Statement::variant>::value == 8);
static_assert(variant_index<Statement::Explain, Statement::variant>::value == 11);
static_assert(variant_index<Statement::Call, Statement::variant>::value == 15);
static_assert(std::variant_size_v<Clause::variant> == 9);
static_assert(variant_index<Clause::With, Clause::variant>::value == 3);
static_assert(variant_index<Clause::Delete, Clause::variant>::value == 8);
static_assert(variant_index<IntermediateClause::Match, IntermediateClause::variant>::value == 2);
static_assert(variant_index<SetItem::MapMerge, SetItem::variant>::value == 3);
static_assert(variant_index<RemoveItem::Label, RemoveItem::variant>::value == 1);
static_assert(variant_index<UnwindBody::Return, UnwindBody::variant>::value == 1);

bool operator==(const ExprKind& a, const ExprKind& b);
bool operator==(const Statement& a, const Statement& b);
bool operator==(const PatternElement& a, const PatternElement& b);
bool operator==(const IntermediateClause& a, const IntermediateClause& b);
bool operator==(const SetItem& a, const SetItem& b);
bool operator==(const RemoveItem& a, const RemoveItem& b);
bool operator==(const Clause& a, const Clause& b);
bool operator==(const UnwindBody& a, const UnwindBody& b);

// The expressions held directly by a statement or pattern (not those nested inside them), in
// field order. Reaches into clauses, patterns' property maps and nested statements.
void collect_statement_exprs(const Statement& statement, std::vector<const Expr*>& out);
void collect_pattern_exprs(const Pattern& pattern, std::vector<const Expr*>& out);
// The same for one clause of a multi-clause statement.
void collect_clause_exprs(const Clause& clause, std::vector<const Expr*>& out);
// The direct child expressions of `expr`, including those in its patterns and statements.
void collect_child_exprs(const Expr& expr, std::vector<const Expr*>& out);

// The debug text of a statement, in the form of Expr::debug.
void statement_debug(const Statement& statement, std::string& out);

// Height of the tree (a leaf is 1), walked without recursion on expressions.
uint64_t expr_height(const Expr& expr);

// Structural equality; spans are never compared, F64 literals compare as doubles.
bool expr_eq(const Expr& a, const Expr& b);
bool statement_eq(const Statement& a, const Statement& b);

bool string_slices_eq(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Advances `it` until it yields a text equal to `name` (true; `it` then stands just past it) or
// reaches `end` (false).
template <class It>
bool strings_contain(It& it, It end, std::string_view name) {
  while (it != end) {
    bool found = std::string_view(*it) == name;
    ++it;
    if (found) return true;
  }
  return false;
}

}  // namespace tessaryn::cypher

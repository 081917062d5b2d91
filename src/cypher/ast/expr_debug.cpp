// The structural debug text of expressions, literals, patterns and statements: a record is
// "Name { field: value, ... }", a variant without data its name, a variant with unnamed values
// "Name(a, b)", text in double quotes with escapes, lists in brackets, absent optionals None and
// present ones Some(value). Tests print expressions this way in their failure messages; users see
// expressions as expr_text.h writes them.
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "stack_guard.h"
#include "types.h"

namespace tessaryn::cypher {

namespace {

using Out = std::string;

// An enumerator's name, printed bare.
struct Bare {
  // The view is not owned, so it has to point at storage that outlives the call. The name_of
  // tables below are static constexpr arrays, which meet that.
  std::string_view name;
};

// Every overload is declared before the templates that call them.
void dbg(const Expr& e, Out& out);
void dbg(const Statement& s, Out& out);
void dbg(const Pattern& p, Out& out);
void dbg(const PropertyExprMap& map, Out& out);
void dbg(const VarLength& v, Out& out);
void dbg(const PatternElement& element, Out& out);
void dbg(const Bare& b, Out& out);
void dbg(const ReturnItem& item, Out& out);
void dbg(const SortItem& item, Out& out);
void dbg(const ReturnClause& c, Out& out);
void dbg(const WithClause& w, Out& out);
void dbg(const UnwindClause& u, Out& out);
void dbg(const OptionalMatch& m, Out& out);
void dbg(const IntermediateMatch& m, Out& out);
void dbg(const IntermediateClause& c, Out& out);
void dbg(const Assignment& a, Out& out);
void dbg(const SetItem& item, Out& out);
void dbg(const RemoveItem& item, Out& out);
void dbg(const YieldItem& y, Out& out);
void dbg(const Clause& c, Out& out);
void dbg(const UnwindBody& body, Out& out);
// The wrapper templates are declared ahead of their bodies so that they can nest in either order.
// An optional holding a vector of strings needs the vector overload visible inside the optional's
// body, because argument-dependent lookup on those types searches only namespace std.
template <class T>
void dbg(const Box<T>& b, Out& out);
template <class T>
void dbg(const std::optional<T>& o, Out& out);
template <class T>
void dbg(const std::vector<T>& v, Out& out);
template <class A, class B>
void dbg(const std::pair<A, B>& p, Out& out);

// These overloads for basic types must stay above the template bodies. std::string, bool and
// uint32_t have no tie to this namespace, so a template defined earlier would not find them when
// it is instantiated.
void dbg(const std::string& s, Out& out) { write_debug_str(s, out); }
// A raw string literal passed to dbg would land here, since a pointer converts to bool in
// preference to std::string. It would print true, so pass text as std::string or Bare.
void dbg(bool b, Out& out) { out += b ? "true" : "false"; }
void dbg(uint32_t n, Out& out) { out += std::to_string(n); }
void dbg(const LiteralValue& v, Out& out) { v.debug(out); }

template <class T>
void dbg(const Box<T>& b, Out& out) {
  // The box leaves no trace in the text: a Box<Expr> prints exactly as its Expr. The dereference
  // has no check, so a moved-from box must not reach this point.
  dbg(*b, out);
}
template <class T>
void dbg(const std::optional<T>& o, Out& out) {
  // The wrapper is written even around simple values, so an absent alias prints None while an
  // alias holding the text None prints Some("None").
  if (!o) {
    out += "None";
    return;
  }
  out += "Some(";
  dbg(*o, out);
  out += ')';
}
template <class T>
void dbg(const std::vector<T>& v, Out& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    // The separator goes before every element but the first, so an empty vector gives [] and
    // nothing trails the last element.
    if (i > 0) out += ", ";
    dbg(v[i], out);
  }
  out += ']';
}
template <class A, class B>
void dbg(const std::pair<A, B>& p, Out& out) {
  // Both halves go back through overload resolution, so a pair of numbers prints as (1, 3) and a
  // pair of strings keeps its quotes.
  out += '(';
  dbg(p.first, out);
  out += ", ";
  dbg(p.second, out);
  out += ')';
}

// "Name { a: .., b: .. }", written field by field.
class Record {
 public:
  // The constructor writes the opening and the destructor writes the closing brace, so the
  // object's lifetime decides where the record ends in the text. Anything appended to the same
  // string while a Record lives lands inside its braces.
  Record(Out& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Copying is disabled because a second object would write a second closing brace when it is
  // destroyed.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { out_ += " }"; }

  // Appends one field and returns the same record for chaining. Fields appear in call order, so
  // reordering a chain changes the text that callers see. The value's static type picks the dbg
  // overload, and a type without one fails to compile.
  template <class T>
  Record& f(std::string_view name, const T& value) {
    // The flag rather than the string's contents decides on the comma, because the output may
    // already hold text from enclosing records.
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    dbg(value, out_);
    return *this;
  }

 private:
  Out& out_;
  bool first_ = true;
};

// "Name(a, b)".
template <class... T>
void tuple(Out& out, std::string_view name, const T&... values) {
  out += name;
  out += '(';
  // The fold below runs once per value, left to right: it writes the separator if needed, clears
  // the flag, then prints the value. With the name Property and the values n and age, both
  // strings, the result is Property("n", "age").
  bool first = true;
  ((out += first ? "" : ", ", first = false, dbg(values, out)), ...);
  out += ')';
}

// The enumerator's numeric value is the index, so the table has to keep the order and length of
// the enum: 0 gives Eq, 9 gives StartsWith and 19 gives Pow. There is no range check, so an
// enumerator added without a name here would read past the end.
std::string_view name_of(BinaryOperator op) {
  static constexpr std::string_view kNames[] = {
      "Eq",       "Neq",      "Lt",         "Gt", "Lte", "Gte", "And", "Or",  "Xor", "StartsWith",
      "EndsWith", "Contains", "RegexMatch", "In", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
  return kNames[static_cast<size_t>(op)];
}
// As above, position is meaning here: swapping two names compiles without complaint and mislabels
// the kinds.
std::string_view name_of(QuantifierKind kind) {
  static constexpr std::string_view kNames[] = {"None", "Single", "Any", "All"};
  return kNames[static_cast<size_t>(kind)];
}
std::string_view name_of(Direction d) {
  static constexpr std::string_view kNames[] = {"Outgoing", "Incoming", "Undirected"};
  return kNames[static_cast<size_t>(d)];
}
// The None in this table is an enumerator's name. In a Pattern record, shortest_path_mode: None
// therefore means that mode was set, while path_variable: None means an absent optional.
std::string_view name_of(ShortestPathMode m) {
  static constexpr std::string_view kNames[] = {"None", "Single", "All"};
  return kNames[static_cast<size_t>(m)];
}

// A property map prints as a map: {"k": value, ...}, in its source order.
void dbg(const PropertyExprMap& map, Out& out) {
  // The entries are walked by hand because the generic vector and pair overloads would print them
  // as [("k", value)]. The key still goes through the string overload and so stays quoted, and an
  // empty map prints {}.
  out += '{';
  for (size_t i = 0; i < map.entries.size(); ++i) {
    if (i > 0) out += ", ";
    dbg(map.entries[i].first, out);
    out += ": ";
    dbg(map.entries[i].second, out);
  }
  out += '}';
}

// The bounds are repacked as a pair to reuse its format, so min 1 and max 3 print as (1, 3)
// without field names.
void dbg(const VarLength& v, Out& out) { dbg(std::pair<uint32_t, uint32_t>{v.min, v.max}, out); }

// The output has two layers, the variant's name around the struct's own record, as in
// Node(NodePattern { ... }). Whatever is not a node is fetched with std::get<RelPattern>, which
// throws if the element holds something else.
void dbg(const PatternElement& element, Out& out) {
  if (const auto* n = std::get_if<NodePattern>(&element)) {
    out += "Node(";
    // This Record is an unnamed temporary, destroyed at the semicolon. Its closing brace is
    // therefore written before the parenthesis that follows; a named object living to the end of
    // the block would close after it.
    Record(out, "NodePattern")
        .f("variable", n->variable)
        .f("labels", n->labels)
        .f("properties", n->properties);
    out += ')';
    return;
  }
  const auto& r = std::get<RelPattern>(element);
  out += "Relationship(";
  // The direction is wrapped in Bare so that it prints as Outgoing, without quotes, unlike the
  // string fields around it.
  Record(out, "RelPattern")
      .f("variable", r.variable)
      .f("rel_types", r.rel_types)
      .f("properties", r.properties)
      .f("direction", Bare{name_of(r.direction)})
      .f("var_length", r.var_length);
  out += ')';
}

void dbg(const Bare& b, Out& out) { out += b.name; }

void dbg(const Pattern& p, Out& out) {
  Record(out, "Pattern")
      .f("elements", p.elements)
      .f("path_variable", p.path_variable)
      .f("shortest_path_mode", Bare{name_of(p.shortest_path_mode)});
}

// The temporary Record closes itself at the end of the statement, so these one-line overloads need
// no explicit closing brace. The same holds for the clause overloads below.
void dbg(const ReturnItem& item, Out& out) {
  Record(out, "ReturnItem").f("expr", item.expr).f("alias", item.alias);
}
void dbg(const SortItem& item, Out& out) {
  Record(out, "SortItem").f("expr", item.expr).f("descending", item.descending);
}
void dbg(const ReturnClause& c, Out& out) {
  Record(out, "ReturnClause").f("items", c.items).f("distinct", c.distinct);
}
void dbg(const WithClause& w, Out& out) {
  Record(out, "WithClause")
      .f("items", w.items)
      .f("distinct", w.distinct)
      .f("order_by", w.order_by)
      .f("skip", w.skip)
      .f("limit", w.limit)
      .f("where_clause", w.where_clause);
}
void dbg(const UnwindClause& u, Out& out) {
  Record(out, "UnwindClause").f("expr", u.expr).f("alias", u.alias);
}
void dbg(const OptionalMatch& m, Out& out) {
  Record(out, "OptionalMatch").f("patterns", m.patterns).f("where_clause", m.where_clause);
}
void dbg(const IntermediateMatch& m, Out& out) {
  Record(out, "IntermediateMatch")
      .f("patterns", m.patterns)
      .f("optional_patterns", m.optional_patterns)
      .f("where_clause", m.where_clause);
}
void dbg(const IntermediateClause& c, Out& out) {
  // The visit works on the variant base, which the cast at the end selects. The branches are
  // separate tests with no final else, so a new alternative needs its own line here or it would
  // print nothing.
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // tuple calls back into the WithClause overload, so the clause's own record appears inside
        // the variant's name: With(WithClause { ... }).
        if constexpr (std::is_same_v<K, WithClause>) tuple(out, "With", k);
        if constexpr (std::is_same_v<K, UnwindClause>) tuple(out, "Unwind", k);
        if constexpr (std::is_same_v<K, IntermediateMatch>) tuple(out, "Match", k);
      },
      static_cast<const IntermediateClause::variant&>(c));
}
void dbg(const Assignment& a, Out& out) {
  Record(out, "Assignment").f("variable", a.variable).f("property", a.property).f("value", a.value);
}
// Only a property assignment is wrapped around a record of its own, giving Property(Assignment {
// ... }). The other alternatives print their fields directly under the variant's name, as in Label
// { variable: ..., labels: ... }.
void dbg(const SetItem& item, Out& out) {
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Assignment>) {
          tuple(out, "Property", k);
        } else if constexpr (std::is_same_v<K, SetLabels>) {
          Record(out, "Label").f("variable", k.variable).f("labels", k.labels);
        } else if constexpr (std::is_same_v<K, SetMapOverwrite>) {
          Record(out, "MapOverwrite").f("variable", k.variable).f("value", k.value);
        } else {
          // The last branch takes whatever alternative is left and reads its variable and value
          // members. A new alternative with the same two members would compile and be printed as
          // MapMerge, so give it a branch of its own.
          Record(out, "MapMerge").f("variable", k.variable).f("value", k.value);
        }
      },
      static_cast<const SetItem::variant&>(item));
}
void dbg(const RemoveItem& item, Out& out) {
  if (const auto* p = std::get_if<RemoveProperty>(&item)) {
    // Unlike the Property form of a SetItem, this one is a flat record, because a removal has no
    // value and no Assignment to wrap.
    Record(out, "Property").f("variable", p->variable).f("property", p->property);
    return;
  }
  const auto& l = std::get<RemoveLabels>(item);
  Record(out, "Label").f("variable", l.variable).f("labels", l.labels);
}
void dbg(const YieldItem& y, Out& out) {
  // A yield item prints as a pair without field names: name node with no alias gives ("node",
  // None), and with alias n gives ("node", Some("n")).
  dbg(std::pair<std::string, std::optional<std::string>>{y.name, y.alias}, out);
}
void dbg(const Clause& c, Out& out) {
  // With and Unwind reuse the records of their own structs and so appear as tuples. The other
  // clauses are written field by field under the variant's short name, for instance Create {
  // patterns: [...] }.
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, MatchClause>) {
          Record(out, "Match")
              .f("patterns", k.patterns)
              .f("optional_patterns", k.optional_patterns)
              .f("where_clause", k.where_clause);
        } else if constexpr (std::is_same_v<K, CreateClause>) {
          Record(out, "Create").f("patterns", k.patterns);
        } else if constexpr (std::is_same_v<K, MergeClause>) {
          Record(out, "Merge")
              .f("pattern", k.pattern)
              .f("on_create", k.on_create)
              .f("on_match", k.on_match);
        } else if constexpr (std::is_same_v<K, WithClause>) {
          tuple(out, "With", k);
        } else if constexpr (std::is_same_v<K, UnwindClause>) {
          tuple(out, "Unwind", k);
        } else if constexpr (std::is_same_v<K, SetClause>) {
          Record(out, "Set").f("items", k.items);
        } else if constexpr (std::is_same_v<K, RemoveClause>) {
          Record(out, "Remove").f("items", k.items);
        } else if constexpr (std::is_same_v<K, CallClause>) {
          Record(out, "Call")
              .f("procedure_name", k.procedure_name)
              .f("args", k.args)
              .f("implicit_args", k.implicit_args)
              .f("yield_items", k.yield_items)
              .f("yield_star", k.yield_star);
        } else {
          // The final branch relies on the remaining alternative having exprs and detach. A new
          // clause type without those members stops the build here instead of printing wrongly.
          Record(out, "Delete").f("exprs", k.exprs).f("detach", k.detach);
        }
      },
      static_cast<const Clause::variant&>(c));
}

// The projection tail every statement record ends with.
template <class S>
Record& tail(Record& r, const S& s) {
  // The template asks only that the statement type has these four members, which lets unrelated
  // structs share it. Callers add their own fields first, since what tail writes comes last in the
  // record.
  return r.f("return_clause", s.return_clause)
      .f("order_by", s.order_by)
      .f("skip", s.skip)
      .f("limit", s.limit);
}

void dbg(const UnwindBody& body, Out& out) {
  if (const auto* c = std::get_if<UnwindCreateBody>(&body)) {
    // The record is named so that it stays open while tail adds to it. The return below ends its
    // scope and writes the closing brace.
    Record r(out, "Create");
    tail(r.f("patterns", c->patterns).f("intermediate_clauses", c->intermediate_clauses), *c);
    return;
  }
  const auto& b = std::get<UnwindReturnBody>(body);
  Record r(out, "Return");
  tail(r.f("where_clause", b.where_clause).f("intermediate_clauses", b.intermediate_clauses), b);
}

void dbg(const Statement& statement, Out& out) {
  // Statements can nest through explain, union and exists subqueries, so the recursion depth
  // follows the input. When the stack runs low, this statement is replaced by three dots; the
  // callers still write their closing brackets, so the text is shortened but stays balanced.
  if (stack_low()) {
    out += "...";
    return;
  }
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // Most branches open a parenthesis by hand and leave its closing to the shared line after
        // the chain. Branches that open none must return before reaching that line.
        if constexpr (std::is_same_v<S, MatchStatement>) {
          out += "Match(";
          // The record lives in this branch's block, so its brace is written when the block ends,
          // ahead of the shared parenthesis: Match(MatchStatement { ... }). Moving the record out
          // of the block would swap the two.
          Record r(out, "MatchStatement");
          tail(r.f("patterns", s.patterns)
                   .f("optional_patterns", s.optional_patterns)
                   .f("where_clause", s.where_clause)
                   .f("intermediate_clauses", s.intermediate_clauses),
               s);
        } else if constexpr (std::is_same_v<S, CreateStatement>) {
          out += "Create(";
          Record r(out, "CreateStatement");
          tail(r.f("patterns", s.patterns), s);
        } else if constexpr (std::is_same_v<S, MatchCreateStatement>) {
          out += "MatchCreate(";
          Record r(out, "MatchCreateStatement");
          tail(r.f("patterns", s.patterns)
                   .f("where_clause", s.where_clause)
                   .f("create_patterns", s.create_patterns),
               s);
        } else if constexpr (std::is_same_v<S, MatchMergeStatement>) {
          out += "MatchMerge(";
          Record r(out, "MatchMergeStatement");
          tail(r.f("patterns", s.patterns)
                   .f("where_clause", s.where_clause)
                   .f("merge_pattern", s.merge_pattern)
                   .f("on_create", s.on_create)
                   .f("on_match", s.on_match),
               s);
        } else if constexpr (std::is_same_v<S, DeleteStatement>) {
          out += "Delete(";
          Record r(out, "DeleteStatement");
          tail(r.f("patterns", s.patterns)
                   .f("optional_patterns", s.optional_patterns)
                   .f("where_clause", s.where_clause)
                   .f("detach", s.detach)
                   .f("exprs", s.exprs),
               s);
        } else if constexpr (std::is_same_v<S, SetStatement>) {
          out += "Set(";
          Record r(out, "SetStatement");
          tail(r.f("patterns", s.patterns)
                   .f("optional_patterns", s.optional_patterns)
                   .f("where_clause", s.where_clause)
                   .f("items", s.items)
                   .f("intermediate_clauses", s.intermediate_clauses),
               s);
        } else if constexpr (std::is_same_v<S, RemoveStatement>) {
          out += "Remove(";
          Record r(out, "RemoveStatement");
          tail(r.f("patterns", s.patterns)
                   .f("optional_patterns", s.optional_patterns)
                   .f("where_clause", s.where_clause)
                   .f("items", s.items),
               s);
        } else if constexpr (std::is_same_v<S, MergeStatement>) {
          out += "Merge(";
          Record r(out, "MergeStatement");
          tail(r.f("pattern", s.pattern).f("on_create", s.on_create).f("on_match", s.on_match), s);
        } else if constexpr (std::is_same_v<S, UnwindStatement>) {
          out += "Unwind(";
          // There is no tail call here because the projection belongs to the body, whose own
          // overload writes it inside the body field.
          Record(out, "UnwindStatement").f("expr", s.expr).f("alias", s.alias).f("body", s.body);
        } else if constexpr (std::is_same_v<S, ReturnStatement>) {
          out += "Return(";
          Record r(out, "ReturnStatement");
          // This statement has nothing but the projection, so tail writes the first field and the
          // record's flag suppresses the leading comma.
          tail(r, s);
        } else if constexpr (std::is_same_v<S, MultiClauseStatement>) {
          out += "MultiClause(";
          Record r(out, "MultiClauseStatement");
          tail(r.f("clauses", s.clauses), s);
        } else if constexpr (std::is_same_v<S, ExplainStatement>) {
          out += "Explain(";
          // The inner statement prints with its own variant name, which gives forms such as
          // Explain(Return(ReturnStatement { ... })). It also passes through the stack check
          // again.
          dbg(s.statement, out);
        } else if constexpr (std::is_same_v<S, UnionStatement>) {
          // The braces are written by hand in the same shape that Record produces, so a change to
          // Record's spacing has to be repeated here.
          out += "Union { statements: ";
          dbg(s.statements, out);
          out += ", all: ";
          dbg(s.all, out);
          out += " }";
          // This return leaves only the visitor lambda. It skips the shared closing parenthesis,
          // which would have no partner in this form.
          return;
        } else if constexpr (std::is_same_v<S, CreateIndexStatement>) {
          Record(out, "CreateIndex").f("label", s.label).f("properties", s.properties);
          return;
        } else if constexpr (std::is_same_v<S, DropIndexStatement>) {
          Record(out, "DropIndex").f("label", s.label).f("properties", s.properties);
          return;
        } else {
          // The remaining alternative is a flat record without an outer parenthesis. The return at
          // the end destroys the record, which writes its brace, and skips the shared closing.
          Record r(out, "Call");
          tail(r.f("procedure_name", s.procedure_name)
                   .f("args", s.args)
                   .f("implicit_args", s.implicit_args)
                   .f("yield_items", s.yield_items)
                   .f("yield_star", s.yield_star),
               s);
          return;
        }
        // Closes the parenthesis opened by the branch that ran; by now that branch's record has
        // already written its brace.
        out += ')';
      },
      static_cast<const Statement::variant&>(statement));
}

// Writes only the variant part of an expression. Operands go back through dbg for Expr, so each
// level of the tree adds its own span and stack check.
void dbg_kind(const ExprKind& kind, Out& out) {
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, LiteralExpr>) {
          // The literal prints its own type tag inside this name, so the integer 5 appears as
          // Literal(I64(5)).
          tuple(out, "Literal", k.value);
        } else if constexpr (std::is_same_v<K, PropertyExpr>) {
          tuple(out, "Property", k.variable, k.key);
        } else if constexpr (std::is_same_v<K, VariableExpr>) {
          tuple(out, "Variable", k.name);
        } else if constexpr (std::is_same_v<K, ParameterExpr>) {
          tuple(out, "Parameter", k.name);
        } else if constexpr (std::is_same_v<K, BinaryOpExpr>) {
          // For an addition this gives BinaryOp { left: Expr { ... }, op: Add, right: Expr { ... }
          // }. The nesting shows how operands were grouped, so no precedence rules are needed to
          // read it.
          Record(out, "BinaryOp")
              .f("left", k.left)
              .f("op", Bare{name_of(k.op)})
              .f("right", k.right);
        } else if constexpr (std::is_same_v<K, NotExpr>) {
          tuple(out, "Not", k.expr);
        } else if constexpr (std::is_same_v<K, IsNullExpr>) {
          tuple(out, "IsNull", k.expr);
        } else if constexpr (std::is_same_v<K, IsNotNullExpr>) {
          tuple(out, "IsNotNull", k.expr);
        } else if constexpr (std::is_same_v<K, FunctionCallExpr>) {
          Record(out, "FunctionCall")
              .f("name", k.name)
              .f("args", k.args)
              .f("distinct", k.distinct)
              .f("original_text", k.original_text);
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          // The last field is printed as default although the member is default_, because the
          // plain word is a C++ keyword.
          Record(out, "Case")
              .f("operand", k.operand)
              .f("alternatives", k.alternatives)
              .f("default", k.default_);
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          tuple(out, "List", k.items);
        } else if constexpr (std::is_same_v<K, ListComprehensionExpr>) {
          Record(out, "ListComprehension")
              .f("variable", k.variable)
              .f("list_expr", k.list_expr)
              .f("filter", k.filter)
              .f("map_expr", k.map_expr);
        } else if constexpr (std::is_same_v<K, PatternComprehensionExpr>) {
          Record(out, "PatternComprehension")
              .f("path_variable", k.path_variable)
              .f("pattern", k.pattern)
              .f("where_clause", k.where_clause)
              .f("map_expr", k.map_expr);
        } else if constexpr (std::is_same_v<K, ExistsExpr>) {
          Record(out, "Exists").f("patterns", k.patterns).f("where_clause", k.where_clause);
        } else if constexpr (std::is_same_v<K, ExistsSubqueryExpr>) {
          // Here expressions lead back into statements, which is why both overloads carry a stack
          // check.
          tuple(out, "ExistsSubquery", k.statement);
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          tuple(out, "MapLiteral", k.entries);
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          Record(out, "Index").f("expr", k.expr).f("index", k.index);
        } else if constexpr (std::is_same_v<K, DotAccessExpr>) {
          Record(out, "DotAccess").f("expr", k.expr).f("key", k.key);
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          Record(out, "Slice").f("expr", k.expr).f("start", k.start).f("end", k.end);
        } else if constexpr (std::is_same_v<K, QuantifierExpr>) {
          Record(out, "Quantifier")
              .f("kind", Bare{name_of(k.kind)})
              .f("variable", k.variable)
              .f("list_expr", k.list_expr)
              .f("predicate", k.predicate);
        } else if constexpr (std::is_same_v<K, HasLabelExpr>) {
          tuple(out, "HasLabel", k.variable, k.labels);
        } else if constexpr (std::is_same_v<K, PatternPredicateExpr>) {
          tuple(out, "PatternPredicate", k.pattern);
        } else {
          // The assertion makes the chain exhaustive: an expression type added to the variant
          // without a branch above fails to compile instead of printing as Star.
          static_assert(std::is_same_v<K, StarExpr>);
          out += "Star";
        }
      },
      static_cast<const ExprKind::variant&>(kind));
}

void dbg(const Expr& e, Out& out) {
  // The check comes before any text is written, so a cut-off operand appears as a bare ... in
  // place of its whole Expr record, as in Not(...).
  if (stack_low()) {
    out += "...";
    return;
  }
  out += "Expr { kind: ";
  // The kind is written in full before the span, so in a nested tree the outermost span is the
  // last one in the text.
  dbg_kind(e.kind, out);
  out += ", span: ";
  out += e.span.debug();
  out += " }";
}

}  // namespace

void LiteralValue::debug(std::string& out) const {
  // The type tag keeps equal-looking values apart: the integer 1 prints as I64(1), while a double
  // carries F64 and a text 1 prints as String("1").
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The empty alternative stands for the null literal and is the only one printed without
        // parentheses.
        if constexpr (std::is_same_v<V, std::monostate>) {
          out += "Null";
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "Bool(true)" : "Bool(false)";
        } else if constexpr (std::is_same_v<V, int64_t>) {
          out += "I64(";
          out += std::to_string(v);
          out += ')';
        } else if constexpr (std::is_same_v<V, double>) {
          out += "F64(";
          write_f64_debug(v, out);
          out += ')';
        } else {
          // The last branch receives the text alternative. Quoting and escaping are left to
          // write_debug_str, the same helper that prints names and keys, so both follow one
          // format.
          out += "String(";
          write_debug_str(v, out);
          out += ')';
        }
      },
      static_cast<const variant&>(*this));
}

// debug appends to whatever the string already holds, so this form starts from an empty one.
std::string LiteralValue::debug_string() const {
  std::string out;
  debug(out);
  return out;
}

// Hands over to the file-local overload and, like it, appends without clearing, which lets a
// caller build a longer message in one string.
void Expr::debug(std::string& out) const { dbg(*this, out); }

std::string Expr::debug_string() const {
  std::string out;
  debug(out);
  return out;
}

// The dbg overloads sit in an unnamed namespace and cannot be called from other files, so this
// function is the way in for statements. It appends to the given string.
void statement_debug(const Statement& statement, std::string& out) { dbg(statement, out); }

}  // namespace tessaryn::cypher

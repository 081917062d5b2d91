// Expression text: one line of query-like text per expression, built fresh on each call,
// without recursion.
#include "cypher/ast/expr_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "cypher/ast/row_names.h"

namespace tessaryn::cypher {

namespace {

struct OperatorInfo {
  const char* text;
  int precedence;
};

// Indexed by BinaryOperator.
constexpr OperatorInfo kOperators[] = {
    {" = ", 5},         {" <> ", 5},       {" < ", 5},  {" > ", 5},   {" <= ", 5},
    {" >= ", 5},        {" AND ", 3},      {" OR ", 1}, {" XOR ", 2}, {" STARTS WITH ", 5},
    {" ENDS WITH ", 5}, {" CONTAINS ", 5}, {" =~ ", 5}, {" IN ", 5},  {" + ", 6},
    {" - ", 6},         {" * ", 7},        {" / ", 7},  {" % ", 7},   {" ^ ", 8},
};
static_assert(std::size(kOperators) == 20);

}  // namespace

const char* binary_operator_text(BinaryOperator op) {
  return kOperators[static_cast<size_t>(op)].text;
}

int binary_operator_precedence(BinaryOperator op) {
  return kOperators[static_cast<size_t>(op)].precedence;
}

namespace {

// A literal as a column name shows it: floats in plain positional digits, strings quoted as they
// are.
void append_column_literal(std::string& out, const LiteralValue& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, int64_t>) {
          char buf[24];
          auto res = std::to_chars(buf, buf + sizeof buf, v);
          out.append(buf, res.ptr);
        } else if constexpr (std::is_same_v<V, double>) {
          out += float_to_text(v);
        } else {
          out += '\'';
          out += v;
          out += '\'';
        }
      },
      static_cast<const LiteralValue::variant&>(value));
}

}  // namespace

std::string float_to_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest digits that read back as the same value, from the scientific form, laid out
  // positionally: places past the last of them are zeros, not the exact binary expansion.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

// The value of a literal, as a query writes it, so that reading the text back gives the same
// value: a float keeps a decimal point or an exponent and its shortest round-trip digits, a string
// is quoted with its quote, backslash and control characters escaped. The three floats that no
// number literal writes are quotients; minus zero is a product (a written -0.0 loses its sign).
void append_literal(std::string& out, const LiteralValue& value) {
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::isnan(*d)) {
      out += "(0.0 / 0.0)";
    } else if (std::isinf(*d)) {
      out += *d > 0 ? "(1.0 / 0.0)" : "(-1.0 / 0.0)";
    } else if (*d == 0 && std::signbit(*d)) {
      out += "(-1 * 0.0)";
    } else {
      char buf[40];
      const auto res = std::to_chars(buf, buf + sizeof buf, *d);
      const std::string_view digits(buf, static_cast<size_t>(res.ptr - buf));
      out += digits;
      if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
    return;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += '\'';
    for (const char c : *text) {
      switch (c) {
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
            out += kHex[static_cast<unsigned char>(c) & 0xf];
          } else {
            out += c;
          }
      }
    }
    out += '\'';
    return;
  }
  append_column_literal(out, value);
}

namespace {

// Whether `name` is written as it is in a query: a letter or underscore, then letters, digits and
// underscores. Any other name is quoted in backticks.
bool plain_name(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&letter](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// A negated operand `-x`, which the parser stores as `0 - x` with the zero spanning the whole
// negation; a subtraction written `0 - x` has a zero of its own span.
const Expr* negated_operand(const Expr& e) {
  const auto* bin = e.as<BinaryOpExpr>();
  if (bin == nullptr || bin->op != BinaryOperator::Sub) return nullptr;
  const auto* zero = bin->left->as<LiteralExpr>();
  const auto* value = zero != nullptr ? std::get_if<int64_t>(&zero->value) : nullptr;
  if (value == nullptr || *value != 0) return nullptr;
  const Span& a = bin->left->span;
  const Span& b = e.span;
  return a.start == b.start && a.end == b.end ? &*bin->right : nullptr;
}

// The label of the planner's label test 'L' IN v.__labels, which a query writes v:L.
const std::string* label_test(const BinaryOpExpr& e) {
  if (e.op != BinaryOperator::In) return nullptr;
  const auto* label = e.left->as<LiteralExpr>();
  const auto* labels = e.right->as<PropertyExpr>();
  if (label == nullptr || labels == nullptr || labels->key != "__labels") return nullptr;
  return std::get_if<std::string>(&label->value);
}

// One step of the printer: text to write, or an expression to print.
struct Step {
  const Expr* expr = nullptr;
  std::string text;
};

// Prints with a stack of steps instead of recursion, so that a tree of any height prints in
// the same native stack. A node is expanded when its turn comes: a leaf writes itself, any
// other node queues its parts (text between operands, and the operands), in reverse so that
// they come off the stack in order.
class Printer {
 public:
  Printer(std::string& out, TextStyle style) : out_(out), style_(style) {}

  void print(const Expr& expr) {
    sub(expr);
    run();
  }
  void print_operand(const Expr& operand, int parent_precedence, bool is_left) {
    this->operand(operand, parent_precedence, is_left);
    run();
  }

 private:
  bool query() const { return style_ == TextStyle::Query; }
  void text(std::string t) { parts_.push_back(Step{nullptr, std::move(t)}); }
  // A name (variable, property key, label, map key) as rows hold it, or as the query wrote it;
  // for query text quoted where a query has to quote it.
  std::string name_text(std::string_view n) const {
    std::string name(n);
    if (style_ == TextStyle::Column) return name;
    name = written_name(std::move(name));
    if (!query() || plain_name(name)) return name;
    std::string quoted = "`";
    for (const char c : name) {
      quoted += c;
      if (c == '`') quoted += '`';
    }
    return quoted + "`";
  }
  void name(std::string_view n) { text(name_text(n)); }
  void sub(const Expr& e) { parts_.push_back(Step{&e, {}}); }
  void parenthesised(const Expr& e) {
    text("(");
    sub(e);
    text(")");
  }
  void joined(const std::vector<Expr>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text(", ");
      sub(items[i]);
    }
  }
  void operand(const Expr& e, int parent_precedence, bool is_left) {
    if (const auto* bin = e.as<BinaryOpExpr>()) {
      const bool negation =
          query() && (negated_operand(e) != nullptr || label_test(*bin) != nullptr);
      const int p = binary_operator_precedence(bin->op);
      if (!negation && (p < parent_precedence || (p == parent_precedence && !is_left))) {
        parenthesised(e);
        return;
      }
    }
    sub(e);
  }
  // The expression a member access, subscript or slice applies to: in query text parenthesised
  // unless it is an atom the access cannot split.
  void base(const Expr& e) {
    if (!query()) {
      sub(e);
      return;
    }
    const auto* literal = e.as<LiteralExpr>();
    const bool negative_number =
        literal != nullptr && ((std::holds_alternative<int64_t>(literal->value) &&
                                std::get<int64_t>(literal->value) < 0) ||
                               (std::holds_alternative<double>(literal->value) &&
                                std::signbit(std::get<double>(literal->value))) ||
                               (std::holds_alternative<double>(literal->value) &&
                                !std::isfinite(std::get<double>(literal->value))));
    const bool atom = (literal != nullptr && !negative_number) || e.is<VariableExpr>() ||
                      e.is<PropertyExpr>() || e.is<ParameterExpr>() || e.is<FunctionCallExpr>() ||
                      e.is<ListExpr>() || e.is<MapLiteralExpr>() || e.is<IndexExpr>() ||
                      e.is<SliceExpr>() || e.is<DotAccessExpr>() || e.is<ListComprehensionExpr>() ||
                      e.is<PatternComprehensionExpr>() || e.is<CaseExpr>();
    if (atom) {
      sub(e);
    } else {
      parenthesised(e);
    }
  }
  void map_entries(const std::vector<std::pair<std::string, Expr>>& entries) {
    text("{");
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text(", ");
      name(entries[i].first);
      text(": ");
      sub(entries[i].second);
    }
    text("}");
  }
  void labels(const std::vector<std::string>& labels, std::string_view separator) {
    for (size_t i = 0; i < labels.size(); ++i) {
      text(i == 0 ? ":" : std::string(separator));
      name(labels[i]);
    }
  }
  void pattern(const Pattern& p);
  void patterns(const std::vector<Pattern>& ps) {
    for (size_t i = 0; i < ps.size(); ++i) {
      if (i > 0) text(", ");
      pattern(ps[i]);
    }
  }

  // Moves the queued parts onto the stack and works through it.
  void run() {
    for (;;) {
      todo_.insert(todo_.end(), std::make_move_iterator(parts_.rbegin()),
                   std::make_move_iterator(parts_.rend()));
      parts_.clear();
      if (todo_.empty()) return;
      Step step = std::move(todo_.back());
      todo_.pop_back();
      if (step.expr == nullptr) {
        out_ += step.text;
      } else {
        expand(*step.expr);
      }
    }
  }

  void expand(const Expr& expr);
  void expand_query_only(const Expr& expr);

  std::string& out_;
  TextStyle style_;
  std::vector<Step> todo_;   // the stack: the next step at the back
  std::vector<Step> parts_;  // the parts of the node being expanded, in order
};

void Printer::pattern(const Pattern& p) {
  if (p.path_variable) {
    name(*p.path_variable);
    text(" = ");
  }
  if (p.shortest_path_mode != ShortestPathMode::None) {
    text(p.shortest_path_mode == ShortestPathMode::All ? "allShortestPaths(" : "shortestPath(");
  }
  for (const PatternElement& element : p.elements) {
    if (const auto* node = std::get_if<NodePattern>(&element)) {
      text("(");
      if (node->variable) name(*node->variable);
      labels(node->labels, ":");
      if (!node->properties.empty()) {
        text(" ");
        map_entries(node->properties.entries);
      }
      text(")");
      continue;
    }
    const auto& rel = std::get<RelPattern>(element);
    text(rel.direction == Direction::Incoming ? "<-[" : "-[");
    if (rel.variable) name(*rel.variable);
    labels(rel.rel_types, "|");
    if (rel.var_length) {
      std::string range(1, '*');
      range += std::to_string(rel.var_length->min);
      range += "..";
      if (!rel.var_length->max_filled_in) range += std::to_string(rel.var_length->max);
      text(std::move(range));
    }
    if (!rel.properties.empty()) {
      text(" ");
      map_entries(rel.properties.entries);
    }
    text(rel.direction == Direction::Outgoing ? "]->" : "]-");
  }
  if (p.shortest_path_mode != ShortestPathMode::None) text(")");
}

// The kinds that column text collapses to one word, written out in full for query text.
void Printer::expand_query_only(const Expr& expr) {
  if (const auto* c = expr.as<CaseExpr>()) {
    text("CASE");
    if (c->operand) {
      text(" ");
      sub(**c->operand);
    }
    for (const auto& [when, then] : c->alternatives) {
      text(" WHEN ");
      sub(when);
      text(" THEN ");
      sub(then);
    }
    if (c->default_) {
      text(" ELSE ");
      sub(**c->default_);
    }
    text(" END");
  } else if (const auto* lc = expr.as<ListComprehensionExpr>()) {
    text("[");
    name(lc->variable);
    text(" IN ");
    sub(*lc->list_expr);
    if (lc->filter) {
      text(" WHERE ");
      sub(**lc->filter);
    }
    if (lc->map_expr) {
      text(" | ");
      sub(**lc->map_expr);
    }
    text("]");
  } else if (const auto* q = expr.as<QuantifierExpr>()) {
    static constexpr const char* kNames[] = {"none(", "single(", "any(", "all("};
    text(kNames[static_cast<size_t>(q->kind)]);
    name(q->variable);
    text(" IN ");
    sub(*q->list_expr);
    text(" WHERE ");
    sub(*q->predicate);
    text(")");
  } else if (const auto* pc = expr.as<PatternComprehensionExpr>()) {
    text("[");
    if (pc->path_variable) {
      name(*pc->path_variable);
      text(" = ");
    }
    pattern(pc->pattern);
    if (pc->where_clause) {
      text(" WHERE ");
      sub(**pc->where_clause);
    }
    text(" | ");
    sub(*pc->map_expr);
    text("]");
  } else if (const auto* exists = expr.as<ExistsExpr>()) {
    text("EXISTS { ");
    patterns(exists->patterns);
    if (exists->where_clause) {
      text(" WHERE ");
      sub(**exists->where_clause);
    }
    text(" }");
  } else if (expr.is<ExistsSubqueryExpr>()) {
    // The statement is shown as its sub-plan under the operator that runs it.
    text("EXISTS { ... }");
  } else if (const auto* pp = expr.as<PatternPredicateExpr>()) {
    pattern(pp->pattern);
  }
}

void Printer::expand(const Expr& expr) {
  std::visit(
      [this, &expr](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, LiteralExpr>) {
          std::string literal;
          if (query()) {
            append_literal(literal, k.value);
          } else {
            append_column_literal(literal, k.value);
          }
          text(std::move(literal));
        } else if constexpr (std::is_same_v<K, PropertyExpr>) {
          name(k.variable);
          text(".");
          name(k.key);
        } else if constexpr (std::is_same_v<K, VariableExpr>) {
          name(k.name);
        } else if constexpr (std::is_same_v<K, ParameterExpr>) {
          text("$" + k.name);
        } else if constexpr (std::is_same_v<K, BinaryOpExpr>) {
          if (const Expr* negated = query() ? negated_operand(expr) : nullptr) {
            text("-");
            base(*negated);
            return;
          }
          if (const std::string* label = query() ? label_test(k) : nullptr) {
            name(k.right->template as<PropertyExpr>()->variable);
            text(":");
            name(*label);
            return;
          }
          const int p = binary_operator_precedence(k.op);
          operand(*k.left, p, true);
          text(binary_operator_text(k.op));
          operand(*k.right, p, false);
        } else if constexpr (std::is_same_v<K, NotExpr>) {
          text("NOT ");
          sub(*k.expr);
        } else if constexpr (std::is_same_v<K, IsNullExpr>) {
          sub(*k.expr);
          text(" IS NULL");
        } else if constexpr (std::is_same_v<K, IsNotNullExpr>) {
          sub(*k.expr);
          text(" IS NOT NULL");
        } else if constexpr (std::is_same_v<K, FunctionCallExpr>) {
          // Query text prints the call from its parts: the planner may have rewritten them
          // since the text was kept.
          if (k.original_text && !query()) {
            text(*k.original_text);
          } else if (k.args.empty() || k.args.front().template is<StarExpr>()) {
            text(k.name + "(*)");
          } else {
            text(k.name);
            text("(");
            if (k.distinct) text("DISTINCT ");
            joined(k.args);
            text(")");
          }
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          text("[");
          joined(k.items);
          text("]");
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          map_entries(k.entries);
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          base(*k.expr);
          text("[");
          sub(*k.index);
          text("]");
        } else if constexpr (std::is_same_v<K, DotAccessExpr>) {
          const Expr& inner = *k.expr;
          if (inner.is<PropertyExpr>() || inner.is<VariableExpr>() || inner.is<DotAccessExpr>()) {
            sub(inner);
          } else {
            parenthesised(inner);
          }
          text(".");
          name(k.key);
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          base(*k.expr);
          text("[");
          if (k.start) sub(**k.start);
          text("..");
          if (k.end) sub(**k.end);
          text("]");
        } else if constexpr (std::is_same_v<K, HasLabelExpr>) {
          if (!query()) text("(");
          name(k.variable);
          labels(k.labels, ":");
          if (!query()) text(")");
        } else if constexpr (std::is_same_v<K, StarExpr>) {
          text("*");
        } else if (query()) {
          expand_query_only(expr);
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          text("CASE");
        } else {
          // Comprehensions, quantifiers, EXISTS and pattern predicates collapse to one word.
          text("_expr");
        }
      },
      static_cast<const ExprKind::variant&>(expr.kind));
}

}  // namespace

std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left) {
  std::string out;
  Printer(out, TextStyle::Column).print_operand(operand, parent_precedence, is_left);
  return out;
}

std::string expr_to_text(const Expr& expr, TextStyle style) {
  std::string out;
  Printer(out, style).print(expr);
  return out;
}

std::string expr_to_written_text(const Expr& expr) {
  return expr_to_text(expr, TextStyle::WrittenColumn);
}

std::string expr_to_query_text(const Expr& expr) { return expr_to_text(expr, TextStyle::Query); }

}  // namespace tessaryn::cypher

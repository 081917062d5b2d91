// Expression text: one line of query-like text per expression, built fresh on each call.
#include "cypher/ast/expr_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

void append_literal(std::string& out, const LiteralValue& value) {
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

const char* binary_operator_text(BinaryOperator op) {
  return kOperators[static_cast<size_t>(op)].text;
}

int binary_operator_precedence(BinaryOperator op) {
  return kOperators[static_cast<size_t>(op)].precedence;
}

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

namespace {

void append_expr(std::string& out, const Expr& expr);

void append_joined(std::string& out, const std::vector<Expr>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_expr(out, items[i]);
  }
}

void append_operand(std::string& out, const Expr& operand, int parent_precedence, bool is_left) {
  const auto* bin = operand.as<BinaryOpExpr>();
  if (bin != nullptr) {
    int p = binary_operator_precedence(bin->op);
    if (p < parent_precedence || (p == parent_precedence && !is_left)) {
      out += '(';
      append_expr(out, operand);
      out += ')';
      return;
    }
  }
  append_expr(out, operand);
}

void append_expr(std::string& out, const Expr& expr) {
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, LiteralExpr>) {
          append_literal(out, k.value);
        } else if constexpr (std::is_same_v<K, PropertyExpr>) {
          out += k.variable;
          out += '.';
          out += k.key;
        } else if constexpr (std::is_same_v<K, VariableExpr>) {
          out += k.name;
        } else if constexpr (std::is_same_v<K, ParameterExpr>) {
          out += '$';
          out += k.name;
        } else if constexpr (std::is_same_v<K, BinaryOpExpr>) {
          int p = binary_operator_precedence(k.op);
          append_operand(out, *k.left, p, true);
          out += binary_operator_text(k.op);
          append_operand(out, *k.right, p, false);
        } else if constexpr (std::is_same_v<K, NotExpr>) {
          out += "NOT ";
          append_expr(out, *k.expr);
        } else if constexpr (std::is_same_v<K, IsNullExpr>) {
          append_expr(out, *k.expr);
          out += " IS NULL";
        } else if constexpr (std::is_same_v<K, IsNotNullExpr>) {
          append_expr(out, *k.expr);
          out += " IS NOT NULL";
        } else if constexpr (std::is_same_v<K, FunctionCallExpr>) {
          if (k.original_text) {
            out += *k.original_text;
          } else if (k.args.empty() || k.args.front().template is<StarExpr>()) {
            out += k.name;
            out += "(*)";
          } else {
            out += k.name;
            out += '(';
            if (k.distinct) out += "DISTINCT ";
            append_joined(out, k.args);
            out += ')';
          }
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          out += "CASE";
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          out += '[';
          append_joined(out, k.items);
          out += ']';
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          out += '{';
          for (size_t i = 0; i < k.entries.size(); ++i) {
            if (i > 0) out += ", ";
            out += k.entries[i].first;
            out += ": ";
            append_expr(out, k.entries[i].second);
          }
          out += '}';
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          append_expr(out, *k.expr);
          out += '[';
          append_expr(out, *k.index);
          out += ']';
        } else if constexpr (std::is_same_v<K, DotAccessExpr>) {
          const Expr& inner = *k.expr;
          if (inner.is<PropertyExpr>() || inner.is<VariableExpr>() || inner.is<DotAccessExpr>()) {
            append_expr(out, inner);
          } else {
            out += '(';
            append_expr(out, inner);
            out += ')';
          }
          out += '.';
          out += k.key;
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          append_expr(out, *k.expr);
          out += '[';
          if (k.start) append_expr(out, **k.start);
          out += "..";
          if (k.end) append_expr(out, **k.end);
          out += ']';
        } else if constexpr (std::is_same_v<K, HasLabelExpr>) {
          out += '(';
          out += k.variable;
          for (const auto& label : k.labels) {
            out += ':';
            out += label;
          }
          out += ')';
        } else if constexpr (std::is_same_v<K, StarExpr>) {
          out += '*';
        } else {
          // Comprehensions, quantifiers, EXISTS and pattern predicates collapse to one word.
          out += "_expr";
        }
      },
      static_cast<const ExprKind::variant&>(expr.kind));
}

}  // namespace

std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left) {
  std::string out;
  append_operand(out, operand, parent_precedence, is_left);
  return out;
}

std::string expr_to_text(const Expr& expr) {
  std::string out;
  append_expr(out, expr);
  return out;
}

}  // namespace tessaryn::cypher

// Expression text: one line of query-like text per expression, built fresh on each call.
#include "cypher/ast/expr_text.h"

#include <charconv>
#include <cmath>

namespace tessaryn::cypher {

namespace {

struct OperatorInfo {
  const char* text;
  int precedence;
};

// Indexed by BinaryOperator.
constexpr OperatorInfo kOperators[] = {
    {" = ", 5},   {" <> ", 5},   {" < ", 5},   {" > ", 5},  {" <= ", 5},
    {" >= ", 5},  {" AND ", 3},  {" OR ", 1},  {" XOR ", 2}, {" STARTS WITH ", 5},
    {" ENDS WITH ", 5}, {" CONTAINS ", 5}, {" =~ ", 5}, {" IN ", 5}, {" + ", 6},
    {" - ", 6},   {" * ", 7},    {" / ", 7},   {" % ", 7},  {" ^ ", 8},
};
static_assert(std::size(kOperators) == 20);

void append_joined(std::string& out, const std::vector<Expr>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += expr_to_text(items[i]);
  }
}

std::string literal_text(const LiteralValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return float_to_text(v);
        } else {
          std::string out;
          out.reserve(v.size() + 2);
          out += '\'';
          out += v;
          out += '\'';
          return out;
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
  // The longest fixed form of a double (the smallest subnormal) has about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left) {
  const auto* bin = operand.as<BinaryOpExpr>();
  if (bin == nullptr) return expr_to_text(operand);
  int p = binary_operator_precedence(bin->op);
  if (p < parent_precedence || (p == parent_precedence && !is_left))
    return "(" + expr_to_text(operand) + ")";
  return expr_to_text(operand);
}

std::string expr_to_text(const Expr& expr) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, LiteralExpr>) {
          return literal_text(k.value);
        } else if constexpr (std::is_same_v<K, PropertyExpr>) {
          return k.variable + "." + k.key;
        } else if constexpr (std::is_same_v<K, VariableExpr>) {
          return k.name;
        } else if constexpr (std::is_same_v<K, ParameterExpr>) {
          return "$" + k.name;
        } else if constexpr (std::is_same_v<K, BinaryOpExpr>) {
          int p = binary_operator_precedence(k.op);
          std::string out = operand_to_text(*k.left, p, true);
          out += binary_operator_text(k.op);
          out += operand_to_text(*k.right, p, false);
          return out;
        } else if constexpr (std::is_same_v<K, NotExpr>) {
          return "NOT " + expr_to_text(*k.expr);
        } else if constexpr (std::is_same_v<K, IsNullExpr>) {
          return expr_to_text(*k.expr) + " IS NULL";
        } else if constexpr (std::is_same_v<K, IsNotNullExpr>) {
          return expr_to_text(*k.expr) + " IS NOT NULL";
        } else if constexpr (std::is_same_v<K, FunctionCallExpr>) {
          if (k.original_text) return *k.original_text;
          if (k.args.empty() || k.args.front().template is<StarExpr>()) return k.name + "(*)";
          std::string out = k.name + "(";
          if (k.distinct) out += "DISTINCT ";
          append_joined(out, k.args);
          out += ")";
          return out;
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          return "CASE";
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          std::string out = "[";
          append_joined(out, k.items);
          out += "]";
          return out;
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          std::string out = "{";
          for (size_t i = 0; i < k.entries.size(); ++i) {
            if (i > 0) out += ", ";
            out += k.entries[i].first;
            out += ": ";
            out += expr_to_text(k.entries[i].second);
          }
          out += "}";
          return out;
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          return expr_to_text(*k.expr) + "[" + expr_to_text(*k.index) + "]";
        } else if constexpr (std::is_same_v<K, DotAccessExpr>) {
          const Expr& inner = *k.expr;
          if (inner.is<PropertyExpr>() || inner.is<VariableExpr>() || inner.is<DotAccessExpr>())
            return expr_to_text(inner) + "." + k.key;
          return "(" + expr_to_text(inner) + ")." + k.key;
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          std::string out = expr_to_text(*k.expr) + "[";
          if (k.start) out += expr_to_text(**k.start);
          out += "..";
          if (k.end) out += expr_to_text(**k.end);
          out += "]";
          return out;
        } else if constexpr (std::is_same_v<K, HasLabelExpr>) {
          std::string out = "(" + k.variable;
          for (const auto& label : k.labels) out += ":" + label;
          out += ")";
          return out;
        } else if constexpr (std::is_same_v<K, StarExpr>) {
          return "*";
        } else {
          // Comprehensions, quantifiers, EXISTS and pattern predicates collapse to one word.
          return "_expr";
        }
      },
      static_cast<const ExprKind::variant&>(expr.kind));
}

}  // namespace tessaryn::cypher

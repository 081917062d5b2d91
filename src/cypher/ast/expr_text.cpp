// Expression text: one line of query-like text per expression, built fresh on each call,
// without recursion.
#include "cypher/ast/expr_text.h"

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

// One step of the printer: text to write, or an expression to print.
struct Step {
  const Expr* expr = nullptr;
  std::string_view text;
};

// Prints with a stack of steps instead of recursion, so that a tree of any height prints in
// the same native stack. A node is expanded when its turn comes: a leaf writes itself, any
// other node queues its parts (text between operands, and the operands), in reverse so that
// they come off the stack in order. Texts borrowed from the tree live as long as the printing.
class Printer {
 public:
  Printer(std::string& out, bool as_written) : out_(out), as_written_(as_written) {}

  void print(const Expr& expr) {
    sub(expr);
    run();
  }
  void print_operand(const Expr& operand, int parent_precedence, bool is_left) {
    this->operand(operand, parent_precedence, is_left);
    run();
  }

 private:
  void text(std::string_view t) { parts_.push_back(Step{nullptr, t}); }
  // A variable's name, as rows hold it or as the query wrote it.
  void name(std::string_view n) {
    const std::size_t at = out_.size();
    out_ += n;
    if (!as_written_) return;
    for (std::size_t i = at; i < out_.size(); ++i) {
      if (out_[i] == kDotInName) out_[i] = '.';
    }
  }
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
      const int p = binary_operator_precedence(bin->op);
      if (p < parent_precedence || (p == parent_precedence && !is_left)) {
        parenthesised(e);
        return;
      }
    }
    sub(e);
  }

  // Moves the queued parts onto the stack and works through it.
  void run() {
    for (;;) {
      todo_.insert(todo_.end(), parts_.rbegin(), parts_.rend());
      parts_.clear();
      if (todo_.empty()) return;
      const Step step = todo_.back();
      todo_.pop_back();
      if (step.expr == nullptr) {
        out_ += step.text;
      } else {
        expand(*step.expr);
      }
    }
  }

  void expand(const Expr& expr);

  std::string& out_;
  bool as_written_;
  std::vector<Step> todo_;   // the stack: the next step at the back
  std::vector<Step> parts_;  // the parts of the node being expanded, in order
};

void Printer::expand(const Expr& expr) {
  std::visit(
      [this](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, LiteralExpr>) {
          append_literal(out_, k.value);
        } else if constexpr (std::is_same_v<K, PropertyExpr>) {
          name(k.variable);
          out_ += '.';
          out_ += k.key;
        } else if constexpr (std::is_same_v<K, VariableExpr>) {
          name(k.name);
        } else if constexpr (std::is_same_v<K, ParameterExpr>) {
          out_ += '$';
          out_ += k.name;
        } else if constexpr (std::is_same_v<K, BinaryOpExpr>) {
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
          if (k.original_text) {
            out_ += *k.original_text;
          } else if (k.args.empty() || k.args.front().template is<StarExpr>()) {
            out_ += k.name;
            out_ += "(*)";
          } else {
            text(k.name);
            text("(");
            if (k.distinct) text("DISTINCT ");
            joined(k.args);
            text(")");
          }
        } else if constexpr (std::is_same_v<K, CaseExpr>) {
          out_ += "CASE";
        } else if constexpr (std::is_same_v<K, ListExpr>) {
          text("[");
          joined(k.items);
          text("]");
        } else if constexpr (std::is_same_v<K, MapLiteralExpr>) {
          text("{");
          for (size_t i = 0; i < k.entries.size(); ++i) {
            if (i > 0) text(", ");
            text(k.entries[i].first);
            text(": ");
            sub(k.entries[i].second);
          }
          text("}");
        } else if constexpr (std::is_same_v<K, IndexExpr>) {
          sub(*k.expr);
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
          text(k.key);
        } else if constexpr (std::is_same_v<K, SliceExpr>) {
          sub(*k.expr);
          text("[");
          if (k.start) sub(**k.start);
          text("..");
          if (k.end) sub(**k.end);
          text("]");
        } else if constexpr (std::is_same_v<K, HasLabelExpr>) {
          out_ += '(';
          name(k.variable);
          for (const auto& label : k.labels) {
            out_ += ':';
            out_ += label;
          }
          out_ += ')';
        } else if constexpr (std::is_same_v<K, StarExpr>) {
          out_ += '*';
        } else {
          // Comprehensions, quantifiers, EXISTS and pattern predicates collapse to one word.
          out_ += "_expr";
        }
      },
      static_cast<const ExprKind::variant&>(expr.kind));
}

}  // namespace

std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left) {
  std::string out;
  Printer(out, false).print_operand(operand, parent_precedence, is_left);
  return out;
}

std::string expr_to_text(const Expr& expr) {
  std::string out;
  Printer(out, false).print(expr);
  return out;
}

std::string expr_to_written_text(const Expr& expr) {
  std::string out;
  Printer(out, true).print(expr);
  return out;
}

}  // namespace tessaryn::cypher

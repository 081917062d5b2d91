// Helpers for planner tests: running a function on a thread with a small stack, and a
// fixture that plans query text against a fresh database whose label counters it can set.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/runtime/context.h"
#include "stats.h"
#include "storage/graph_db.h"
#include "thread_stack.h"

namespace tessaryn::cypher::testing {

// Runs `fn` to completion on a new thread whose stack is exactly `stack_size` bytes, scaled up
// for sanitizer builds, whose frames are larger.
inline void run_on_thread(std::size_t stack_size, std::function<void()> fn) {
  tessaryn::testing::run_on_stack(stack_size * tessaryn::testing::kStackScale, fn);
}

inline constexpr std::size_t kTwoMiB = 2u * 1024 * 1024;

class PlannerTest : public tessaryn::testing::GraphDbTest {
 protected:
  // The plan of `text` (parsed, then planned without parameters).
  Result<PlanOp> plan_text(const std::string& text, const Params* params = nullptr) {
    auto statement = parse_query(text);
    if (!statement) return tl::make_unexpected(statement.error());
    ExecutionContext ctx;
    return plan(conn(), *statement, ctx, params);
  }
  // The plan of `text`, which must plan.
  PlanOp planned(const std::string& text) {
    auto p = plan_text(text);
    EXPECT_TRUE(p.has_value()) << text << ": " << p.error().to_string();
    return p ? std::move(*p) : PlanOp(EmptyRowOp{});
  }
  // The error text of `text`, which must fail to plan.
  std::string refusal(const std::string& text) {
    auto p = plan_text(text);
    EXPECT_FALSE(p.has_value()) << text;
    return p ? std::string() : p.error().to_string();
  }
  std::string explain(const std::string& text) {
    PlanOp p = planned(text);
    auto rows = explain_plan(conn(), p);
    return rows.at(0).get("plan")->as<std::string>();
  }
  void set_count(const std::string& label, std::uint64_t count) {
    ASSERT_TRUE(set_label_count(conn(), label, count));
  }
};

// The operator names from the root down the first child of each operator.
inline std::vector<std::string> spine(const PlanOp& root) {
  std::vector<std::string> names;
  const PlanOp* op = &root;
  while (op != nullptr) {
    names.emplace_back(op->name());
    const PlanOp* next = nullptr;
    op->for_each_child([&next](const PlanOp& child) {
      if (next == nullptr) next = &child;
    });
    op = next;
  }
  return names;
}

// Marks the dot accesses of `e` (through binary operators) as the planner marks an alias's
// expression put in the alias's place: read as a variable's property is.
inline void read_as_variable(Expr& e) {
  if (auto* dot = e.as<DotAccessExpr>()) {
    dot->as_variable = true;
    read_as_variable(*dot->expr);
  } else if (auto* op = e.as<BinaryOpExpr>()) {
    read_as_variable(*op->left);
    read_as_variable(*op->right);
  }
}

}  // namespace tessaryn::cypher::testing

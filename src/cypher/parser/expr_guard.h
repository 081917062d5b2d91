// Spans of parse pairs and the per-thread expression nesting guard of the builders.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/grammar/peg.h"
#include "error.h"
#include "span.h"

namespace tessaryn::cypher {

inline constexpr uint64_t kMaxExprNesting = 256;
// Height cap of any expression tree the builders return: keeps every recursive walk after the
// parser (checks, planning, evaluation, copying, printing) well inside the stack.
inline constexpr uint64_t kMaxExprTreeDepth = 4096;
inline constexpr const char* kNestingHint =
    "simplify the query or split it into multiple statements";

// The calling thread's expression nesting counter (0 on a new thread).
uint64_t& expr_depth_slot();

// The "expression nesting depth" limit error at the limit, as the parser's walks report it when
// they stop where the limit is not counted: the grammar's depth guard, or a thread's stack
// running low.
Error nesting_limit_error();

// Raises the counter by one, or fails with the "expression nesting depth" limit error and
// leaves it unchanged; also fails so when the thread's stack runs low.
Result<void> expr_depth_enter();

// One level of the nesting guard: entered by `enter`, left on destruction (never below 0).
class ExprDepthGuard {
 public:
  ExprDepthGuard() = default;
  ExprDepthGuard(const ExprDepthGuard&) = delete;
  ExprDepthGuard& operator=(const ExprDepthGuard&) = delete;
  ~ExprDepthGuard();
  Result<void> enter();

 private:
  uint64_t entered_ = 0;
};

// Byte offsets of the pair, and line and column (1-based, in characters) of its start.
Span span_of_pair(const grammar::Pair& pair);

// While alive, span_of_pair answers for pairs over `text` from a line/column index that grows
// lazily, instead of counting from the start of the text on each call. Scopes nest; an inner
// scope over the same text reuses the outer index.
class SpanIndexScope {
 public:
  explicit SpanIndexScope(std::string_view text);
  SpanIndexScope(const SpanIndexScope&) = delete;
  SpanIndexScope& operator=(const SpanIndexScope&) = delete;
  ~SpanIndexScope();

 private:
  bool installed_ = false;
};

}  // namespace tessaryn::cypher

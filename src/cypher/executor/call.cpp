// The Call operator: a procedure run once per input row, its records joined to that row.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "cypher/builtin_procedures.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/read.h"
#include "cypher/runtime/procedure.h"

namespace tessaryn::cypher {

namespace {

Error procedure_not_found(std::string_view name) {
  return runtime_error(QueryErrorKind::ProcedureError, QueryErrorCode::Other,
                       fmt::format("ProcedureNotFound: unknown procedure `{}`", name));
}

bool is_number(const Value& v) { return v.is<std::int64_t>() || v.is<double>(); }

double as_double(const Value& v) {
  return v.is<std::int64_t>() ? static_cast<double>(v.as<std::int64_t>()) : v.as<double>();
}

// Whether a stored record value answers an argument: numbers by value (NaN equals nothing),
// everything else by kind and content.
bool record_value_matches(const Value& stored, const Value& argument) {
  if (is_number(stored) && is_number(argument)) {
    if (stored.is<std::int64_t>() && argument.is<std::int64_t>()) {
      return stored.as<std::int64_t>() == argument.as<std::int64_t>();
    }
    return as_double(stored) == as_double(argument);
  }
  return stored == argument;
}

bool record_matches(const ProcedureRow& record, const RegisteredProcedure& procedure,
                    std::span<const Value> args) {
  const std::size_t n = std::min(procedure.param_names.size(), args.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value* stored = record.get(procedure.param_names[i]);
    if (stored != nullptr && !record_value_matches(*stored, args[i])) return false;
  }
  return true;
}

// A copy of the input row with the record's yielded columns set into it; the moving form takes
// each value out of the record at the last item that yields it.
Row yield_row(const Row& input, const ProcedureRow& record, const CallOp& op) {
  Row row = clone_row(input);
  for (const YieldItem& item : op.yield_items) {
    const Value* value = record.get(item.name);
    row.insert(item.alias.value_or(item.name), value != nullptr ? *value : Value());
  }
  return row;
}
Row yield_row(const Row& input, ProcedureRow&& record, const CallOp& op) {
  Row row = clone_row(input);
  const std::vector<YieldItem>& items = op.yield_items;
  for (auto it = items.begin(); it != items.end(); ++it) {
    Value* value = record.get(it->name);
    const bool yielded_again = std::any_of(
        it + 1, items.end(), [&](const YieldItem& later) { return later.name == it->name; });
    Value taken = value == nullptr ? Value() : yielded_again ? *value : std::move(*value);
    row.insert(it->alias.value_or(it->name), std::move(taken));
  }
  return row;
}

}  // namespace

Result<std::vector<Row>> execute_call(sqlite::Connection& conn, const CallOp& op,
                                      ExecutionContext& ctx) {
  TRY_ASSIGN(std::vector<Row> rows, execute_operator(conn, *op.input, ctx));
  return call_rows(conn, op, std::move(rows), ctx);
}

Result<std::vector<Row>> call_rows(sqlite::Connection& conn, const CallOp& op,
                                   std::vector<Row> rows, ExecutionContext& ctx) {
  const RegisteredProcedure* registered = nullptr;
  if (auto it = ctx.procedures.find(op.procedure); it != ctx.procedures.end()) {
    registered = it->second.get();
  }
  if (registered == nullptr && !builtin_signature(op.procedure)) {
    return tl::make_unexpected(procedure_not_found(op.procedure));
  }
  const Params* params = current_params_slot();
  std::vector<Row> out;
  std::vector<Value> args;
  for (Row& row : rows) {
    args.clear();
    for (const Expr& arg : op.args) {
      TRY_ASSIGN(Value value, eval_expr(arg, row, conn, params));
      args.push_back(std::move(value));
    }
    if (registered != nullptr) {
      if (op.yield_items.empty()) {
        if (!row.empty()) out.push_back(std::move(row));
        continue;
      }
      const bool filter = !registered->param_names.empty() && !args.empty();
      for (const ProcedureRow& record : registered->rows) {
        if (filter && !record_matches(record, *registered, args)) continue;
        out.push_back(yield_row(row, record, op));
      }
      continue;
    }
    const std::vector<std::string>* node_keys =
        op.node_reads.whole ? nullptr : &op.node_reads.properties;
    TRY_ASSIGN(std::vector<ProcedureRow> records,
               execute_builtin(conn, op.procedure, args, node_keys));
    if (op.yield_items.empty()) {
      if (!row.empty()) out.push_back(std::move(row));
      continue;
    }
    for (ProcedureRow& record : records) out.push_back(yield_row(row, std::move(record), op));
  }
  return out;
}

}  // namespace tessaryn::cypher

// The Call operator: a procedure run once per input row, its records joined to that row.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/builtin_procedures.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/project.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_iter.h"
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

const Value kNullValue;

// A record of a procedure called over the single empty row, read as the row that the Call
// operator makes of it: the yielded columns under their names, in yield order, Null where the
// record has none. Borrows the operator, the names and the record.
class YieldedRecord final : public RowLookup {
 public:
  YieldedRecord(const CallOp& op, std::span<const std::string> names, const ProcedureRow& record)
      : op_(op), names_(names), record_(record) {}

  const Value* get(std::string_view name) const override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return value(i);
    }
    return nullptr;
  }
  void for_each(ColumnCallback callback) const override {
    for (std::size_t i = 0; i < names_.size(); ++i) callback(names_[i], *value(i));
  }

 private:
  const Value* value(std::size_t i) const {
    const Value* value = record_.get(op_.yield_items[i].name);
    return value != nullptr ? value : &kNullValue;
  }

  const CallOp& op_;
  std::span<const std::string> names_;
  const ProcedureRow& record_;
};

// The records of a call made once, each projected as it is pulled.
class CallProjectRowIter final : public RowIter {
 public:
  CallProjectRowIter(std::vector<ProcedureRow> records, std::vector<std::string> names,
                     const CallOp& call, const ProjectOp& project, const Projection* prepared,
                     sqlite::Connection& conn)
      : records_(std::move(records)), names_(std::move(names)), call_(call), conn_(conn) {
    if (prepared == nullptr) own_.emplace(project);
    projection_ = prepared != nullptr ? prepared : &*own_;
  }
  Result<std::optional<Row>> next() override {
    if (position_ == records_.size()) return std::optional<Row>();
    const YieldedRecord in(call_, names_, records_[position_]);
    ++position_;
    TRY_ASSIGN(Row out, projection_->project(conn_, in, current_params_slot()));
    return std::optional<Row>(std::move(out));
  }

 private:
  std::vector<ProcedureRow> records_;
  std::size_t position_ = 0;
  std::vector<std::string> names_;
  const CallOp& call_;
  std::optional<Projection> own_;
  const Projection* projection_ = nullptr;
  sqlite::Connection& conn_;
};

// The procedure that the call names: a registered one, else null for a built-in one; an error
// for a name that is neither.
Result<const RegisteredProcedure*> called_procedure(const CallOp& op, const ExecutionContext& ctx) {
  if (auto it = ctx.procedures.find(op.procedure); it != ctx.procedures.end()) {
    return it->second.get();
  }
  if (!builtin_signature(op.procedure)) {
    return tl::make_unexpected(procedure_not_found(op.procedure));
  }
  return nullptr;
}

// The call's argument values for the input row, into `args`.
Result<void> eval_args(sqlite::Connection& conn, const CallOp& op, const RowLookup& row,
                       const Params* params, std::vector<Value>& args) {
  args.clear();
  for (const Expr& arg : op.args) {
    TRY_ASSIGN(Value value, eval_expr(arg, row, conn, params));
    args.push_back(std::move(value));
  }
  return {};
}

// Hands `visit` each record the call gives for `args`: of a registered procedure (null: a
// built-in one) its rows that match them, as it keeps them, else the built-in's, to take.
template <class Visit>
Result<void> visit_records(sqlite::Connection& conn, const CallOp& op,
                           const RegisteredProcedure* registered, std::span<const Value> args,
                           Visit&& visit) {
  if (registered != nullptr) {
    const bool filter = !registered->param_names.empty() && !args.empty();
    for (const ProcedureRow& record : registered->rows) {
      if (filter && !record_matches(record, *registered, args)) continue;
      visit(record);
    }
    return {};
  }
  const std::vector<std::string>* node_keys =
      op.node_reads.whole ? nullptr : &op.node_reads.properties;
  TRY_ASSIGN(std::vector<ProcedureRow> records,
             execute_builtin(conn, op.procedure, args, node_keys));
  for (ProcedureRow& record : records) visit(std::move(record));
  return {};
}

}  // namespace

Result<RowIterPtr> make_call_project_row_iter(sqlite::Connection& conn, const ProjectOp& project,
                                              const Projection* prepared, ExecutionContext& ctx) {
  const CallOp& op = *project.input->as<CallOp>();
  std::vector<std::string> names = fixed_columns(op);
  TESSARYN_CHECK(!names.empty(), "a call projected as it is pulled must fix its columns");
  TRY_ASSIGN(const RegisteredProcedure* registered, called_procedure(op, ctx));
  std::vector<Value> args;
  TRY(eval_args(conn, op, Row(), current_params_slot(), args));
  std::vector<ProcedureRow> records;
  TRY(visit_records(conn, op, registered, args, [&records](auto&& record) {
    records.push_back(std::forward<decltype(record)>(record));
  }));
  return RowIterPtr(std::make_unique<CallProjectRowIter>(std::move(records), std::move(names), op,
                                                         project, prepared, conn));
}

Result<std::vector<Row>> execute_call(sqlite::Connection& conn, const CallOp& op,
                                      ExecutionContext& ctx) {
  TRY_ASSIGN(std::vector<Row> rows, execute_operator(conn, *op.input, ctx));
  return call_rows(conn, op, std::move(rows), ctx);
}

Result<std::vector<Row>> call_rows(sqlite::Connection& conn, const CallOp& op,
                                   std::vector<Row> rows, ExecutionContext& ctx) {
  TRY_ASSIGN(const RegisteredProcedure* registered, called_procedure(op, ctx));
  const Params* params = current_params_slot();
  std::vector<Row> out;
  std::vector<Value> args;
  for (Row& row : rows) {
    TRY(eval_args(conn, op, row, params, args));
    if (op.yield_items.empty()) {
      // The input row goes on alone; a built-in procedure runs all the same.
      if (registered == nullptr) TRY(visit_records(conn, op, nullptr, args, [](auto&&) {}));
      if (!row.empty()) out.push_back(std::move(row));
      continue;
    }
    TRY(visit_records(conn, op, registered, args, [&](auto&& record) {
      out.push_back(yield_row(row, std::forward<decltype(record)>(record), op));
    }));
  }
  return out;
}

}  // namespace tessaryn::cypher

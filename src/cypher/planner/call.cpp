// CALL planning: a standalone procedure call checked against its signature, its arguments and
// YIELD items fixed, the Call operator over a single row and the RETURN tail above it.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/builtin_procedures.h"
#include "cypher/eval/mod.h"
#include "cypher/parser/name_text.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/statement.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/procedure.h"

namespace tessaryn::cypher {

namespace {

Error syntax_error(QueryErrorCode code, std::string message) {
  return query_error(QueryErrorKind::SyntaxError, code, ErrorPhase::Parse, std::move(message));
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A declared type text without its trailing "?"s, ASCII letters upper-cased.
std::string normalized_type(std::string_view declared) {
  while (!declared.empty() && declared.back() == '?') declared.remove_suffix(1);
  return ascii_upper(declared);
}

// The argument-type refusal: the declared type as the signature writes it, then the type name
// of what was given, in capitals.
Error argument_type_error(std::string_view declared, std::string_view given) {
  return syntax_error(
      QueryErrorCode::Other,
      fmt::format("InvalidArgumentType: expected {} but got {}", declared, ascii_upper(given)));
}

// Whether a literal argument suits a declared type; null suits every type, and ANY every
// literal.
bool literal_accepted(const LiteralValue& literal, std::string_view declared) {
  const std::string type = normalized_type(declared);
  if (std::holds_alternative<LiteralValue::Null>(literal) || type == "ANY") return true;
  if (std::holds_alternative<bool>(literal)) return type == "BOOLEAN";
  if (std::holds_alternative<std::int64_t>(literal)) {
    return type == "INTEGER" || type == "FLOAT" || type == "NUMBER";
  }
  if (std::holds_alternative<double>(literal)) return type == "FLOAT" || type == "NUMBER";
  return type == "STRING";
}

std::string_view literal_type_name(const LiteralValue& literal) {
  if (std::holds_alternative<bool>(literal)) return "BOOLEAN";
  if (std::holds_alternative<std::int64_t>(literal)) return "INTEGER";
  if (std::holds_alternative<double>(literal)) return "FLOAT";
  return "STRING";
}

// The literal a parameter's value becomes as an implicit argument; a value that no literal can
// hold is refused with the declared type.
Result<Expr> implicit_literal(const Value& value, const ProcedureField& declared) {
  switch (value.kind()) {
    case ValueKind::Null:
      return Expr(LiteralExpr{LiteralValue::Null{}});
    case ValueKind::Bool:
      return Expr(LiteralExpr{value.as<bool>()});
    case ValueKind::I64:
      return Expr(LiteralExpr{value.as<std::int64_t>()});
    case ValueKind::F64:
      return Expr(LiteralExpr{value.as<double>()});
    case ValueKind::String:
      return Expr(LiteralExpr{value.as<std::string>()});
    default:
      return tl::make_unexpected(argument_type_error(declared.type, value_type_name(value)));
  }
}

// The arguments the Call receives: the parameters named by the signature for a call without an
// argument list, else the written expressions after the arity, aggregate and type checks.
Result<std::vector<Expr>> call_arguments(const CallStatement& call,
                                         const ProcedureSignature& signature,
                                         const Params* params) {
  std::vector<Expr> args;
  if (call.implicit_args && !signature.args.empty()) {
    args.reserve(signature.args.size());
    for (const ProcedureField& declared : signature.args) {
      const Value* value = nullptr;
      if (params != nullptr) {
        if (auto it = params->find(declared.name); it != params->end()) value = &it->second;
      }
      if (value == nullptr) {
        return tl::make_unexpected(
            syntax_error(QueryErrorCode::MissingParameter,
                         "implicit argument passing requires all procedure parameters to be "
                         "provided"));
      }
      TRY_ASSIGN(Expr literal, implicit_literal(*value, declared));
      args.push_back(std::move(literal));
    }
    return args;
  }
  args = call.args;
  if (call.implicit_args) return args;
  if (args.size() != signature.args.size()) {
    return tl::make_unexpected(syntax_error(
        QueryErrorCode::InvalidNumberOfArguments,
        fmt::format("expected {} argument(s) but got {}", signature.args.size(), args.size())));
  }
  for (const Expr& arg : args) {
    if (contains_aggregate(arg)) {
      return tl::make_unexpected(
          syntax_error(QueryErrorCode::InvalidAggregation,
                       "aggregation functions are not allowed in CALL arguments"));
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto* literal = args[i].as<LiteralExpr>();
    if (literal == nullptr) continue;
    const std::string& declared = signature.args[i].type;
    if (!literal_accepted(literal->value, declared)) {
      return tl::make_unexpected(argument_type_error(declared, literal_type_name(literal->value)));
    }
  }
  return args;
}

const std::string& output_name(const YieldItem& item) {
  return item.alias ? *item.alias : item.name;
}

Result<std::vector<YieldItem>> yield_items(const CallStatement& call,
                                           const ProcedureSignature& signature) {
  if (call.yield_star) return every_column(signature);
  if (call.yield_items) {
    ScopeSet seen;
    for (const YieldItem& item : *call.yield_items) {
      if (!seen.insert(output_name(item)).second) {
        return tl::make_unexpected(
            syntax_error(QueryErrorCode::VariableAlreadyBound,
                         fmt::format("variable `{}` already declared", output_name(item))));
      }
    }
    return *call.yield_items;
  }
  if (call.return_clause) return std::vector<YieldItem>{};
  return every_column(signature);
}

// Whether the RETURN of a CALL, with the yielded names kept by a WITH before it, would sort by
// `order_by`: its keys then read the yielded names and the RETURN's aliases, and a RETURN that
// aggregates or is DISTINCT sees no more than before (the WITH would not help it).
bool sorts_after_with(const ReturnClause& ret, const std::vector<SortItem>& order_by,
                      const ScopeSet& yielded) {
  const auto aggregates = [](const Expr& e) { return contains_aggregate(e); };
  if (ret.distinct || std::any_of(ret.items.begin(), ret.items.end(),
                                  [&](const ReturnItem& item) { return aggregates(item.expr); })) {
    return false;
  }
  ScopeSet allowed = yielded;
  for (const ReturnItem& item : ret.items) {
    if (item.alias) allowed.insert(*item.alias);
  }
  return std::all_of(order_by.begin(), order_by.end(), [&](const SortItem& sort) {
    return !aggregates(sort.expr) && check_sort_item_in_scope(sort.expr, allowed).has_value();
  });
}

// A sort key of the RETURN that names a yielded name the RETURN does not hand on: the hint says
// what the sort sees and how the yielded names are kept for it, where keeping them answers.
Result<void> hint_yielded_names(Result<void> checked, const std::vector<YieldItem>& yields,
                                const CallStatement& call, const ScopeSet& yielded) {
  if (checked) return checked;
  QueryError* error = checked.error().get_if<QueryError>();
  if (error == nullptr || error->code != QueryErrorCode::UndefinedVariable) return checked;
  if (!yielded.contains(error->message)) return checked;
  if (!sorts_after_with(*call.return_clause, call.order_by, yielded)) return checked;
  std::string names;
  for (const YieldItem& item : yields) {
    if (!names.empty()) names += ", ";
    names += name_as_query_text(output_name(item));
  }
  error->hint = fmt::format(
      "ORDER BY after RETURN sees only the returned items; write `WITH {}` before RETURN to keep "
      "the yielded names for ORDER BY",
      names);
  return checked;
}

// Whether a sort key aggregates a call that the projected rows hold under no column of its text
// (no unaliased item is the call): the Sort then runs over the Aggregate, whose rows hold the
// call's column, rather than over the projected rows.
bool sorts_by_other_aggregates(const std::vector<SortItem>& order_by,
                               const std::vector<ReturnItem>& items) {
  std::vector<const Expr*> calls;
  for (const SortItem& sort : order_by) collect_aggregate_calls(sort.expr, calls);
  return std::any_of(calls.begin(), calls.end(), [&](const Expr* call) {
    return std::none_of(items.begin(), items.end(), [&](const ReturnItem& item) {
      return !item.alias && expr_eq(item.expr, *call);
    });
  });
}

// The RETURN of a CALL over `call`: [Aggregate] Project [Distinct] [Sort] [Skip] [Limit]. The
// Sort sits above the projection and orders by the RETURN's output names; one that aggregates a
// call the projected rows do not hold sits below it, over the Aggregate, which computes a call no
// item computes beside the items.
Result<PlanOp> plan_call_return(sqlite::Connection& conn, PlanOp plan, const CallStatement& call,
                                const std::vector<YieldItem>& yields) {
  const ReturnClause& ret = *call.return_clause;
  ScopeSet yielded;
  for (const YieldItem& item : yields) yielded.insert(output_name(item));
  std::vector<ReturnItem> items;
  if (ret.items.size() == 1 && ret.items[0].expr.is<StarExpr>()) {
    items.reserve(yields.size());
    for (const YieldItem& item : yields) {
      items.push_back(ReturnItem{Expr(VariableExpr{output_name(item)}), std::nullopt});
    }
  } else {
    for (const ReturnItem& item : ret.items) TRY(check_vars_yielded(item.expr, yielded));
    items = ret.items;
  }
  TRY(check_unique_columns(items));
  const bool aggregates = std::any_of(items.begin(), items.end(), [](const ReturnItem& item) {
    return contains_aggregate(item.expr);
  });
  std::optional<AggregationSplit> split;
  if (aggregates) {
    TRY_ASSIGN(AggregationSplit made, split_aggregation(items));
    split = std::move(made);
  }
  if (!call.order_by.empty()) {
    TRY(hint_yielded_names(check_order_by_projected_rows(items, call.order_by, yielded), yields,
                           call, yielded));
    TRY(check_order_by_distinct(items, call.order_by, ret.distinct, "RETURN", &yielded));
  }
  const bool sort_below = aggregates && sorts_by_other_aggregates(call.order_by, items);
  if (aggregates) {
    if (sort_below) TRY(aggregate_sort_calls(call.order_by, split->aggregates));
    plan = AggregateOp{std::move(split->group_keys), std::move(split->aggregates), std::move(plan)};
  }
  if (sort_below) {
    std::vector<SortItem> keys = sort_items_below_projection(call.order_by, items, plan);
    plan = SortOp{std::move(keys), std::move(plan)};
  }
  plan = ProjectOp{items_read_over(items, plan), true, std::move(plan)};
  if (ret.distinct) plan = DistinctOp{std::move(plan)};
  if (!call.order_by.empty() && !sort_below) plan = SortOp{call.order_by, std::move(plan)};
  return plan_skip_limit(conn, std::move(plan), call.skip, call.limit);
}

}  // namespace

std::optional<ProcedureSignature> find_signature(const ExecutionContext* ctx,
                                                 const std::string& name) {
  if (ctx != nullptr) {
    if (auto it = ctx->procedures.find(name); it != ctx->procedures.end() && it->second) {
      return it->second->signature;
    }
  }
  return builtin_signature(name);
}

std::vector<YieldItem> every_column(const ProcedureSignature& signature) {
  std::vector<YieldItem> items;
  items.reserve(signature.yields.size());
  for (const ProcedureField& column : signature.yields)
    items.push_back({column.name, std::nullopt});
  return items;
}

Result<void> check_vars_yielded(const Expr& e, const ScopeSet& names) {
  std::optional<std::string> missing;
  walk_read_names(
      e, [](const Expr&) { return true; },
      [&](std::string_view name, const Expr&) {
        if (names.contains(name)) return true;
        missing = std::string(name);
        return false;
      });
  if (!missing) return {};
  return tl::make_unexpected(syntax_error(QueryErrorCode::UndefinedVariable,
                                          fmt::format("variable `{}` not defined", *missing)));
}

Result<PlanOp> plan_call(sqlite::Connection& conn, const CallStatement& call, ExecutionContext& ctx,
                         const Params* params) {
  const std::optional<ProcedureSignature> signature = find_signature(&ctx, call.procedure_name);
  if (!signature) {
    return tl::make_unexpected(query_error(
        QueryErrorKind::ProcedureError, QueryErrorCode::ProcedureNotFound,
        ErrorPhase::SemanticAnalysis, fmt::format("unknown procedure `{}`", call.procedure_name)));
  }
  if (call.yield_star && call.return_clause) {
    return tl::make_unexpected(syntax_error(QueryErrorCode::UnexpectedSyntax,
                                            "YIELD * is not allowed in an in-query CALL"));
  }
  if (call.implicit_args && (call.yield_items || call.yield_star)) {
    return tl::make_unexpected(syntax_error(QueryErrorCode::InvalidArgumentPassingMode,
                                            "implicit argument passing is not allowed with YIELD"));
  }
  TRY_ASSIGN(std::vector<Expr> args, call_arguments(call, *signature, params));
  TRY_ASSIGN(std::vector<YieldItem> yields, yield_items(call, *signature));
  PlanOp plan = CallOp{call.procedure_name, std::move(args), yields, box_plan_op(SingleRowOp{})};
  if (!call.return_clause) return plan;
  return plan_call_return(conn, std::move(plan), call, yields);
}

}  // namespace tessaryn::cypher

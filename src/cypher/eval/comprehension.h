// List comprehensions [x IN list WHERE filter | map] and the quantifiers all, any, none and
// single: an inner expression evaluated once per list element, with the element bound in a
// private copy of the outer row.
#pragma once

#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// The outer row with `variable` bound to one element, as the inner expressions of a
// comprehension or quantifier see it: the element replaces a column of that name, and hides the
// columns of an outer entity of that name ("e.__id", "e.k", ...). Borrows the row and the name.
class ElementRow final : public RowLookup {
 public:
  ElementRow(const RowLookup& outer, std::string_view variable)
      : outer_(outer), variable_(variable) {}

  // The element now bound to the variable; it must outlive every read through the view.
  void bind(const Value& value) { value_ = &value; }

  const Value* get(std::string_view name) const override {
    if (name == variable_) return value_;
    return hidden(name) ? nullptr : outer_.get(name);
  }

  void for_each(ColumnCallback callback) const override {
    bool replaced = false;
    outer_.for_each([&](std::string_view name, const Value& value) {
      if (name == variable_) {
        replaced = true;
        callback(name, *value_);
      } else if (!hidden(name)) {
        callback(name, value);
      }
    });
    if (!replaced) callback(variable_, *value_);
  }

 private:
  // Whether `name` is a column of the outer entity bound to the variable's name.
  bool hidden(std::string_view name) const {
    return name.size() > variable_.size() && name[variable_.size()] == '.' &&
           name.starts_with(variable_);
  }

  const RowLookup& outer_;
  std::string_view variable_;
  const Value* value_ = nullptr;
};

// `filter` and `map_expr` may be null.
Result<Value> eval_list_comprehension(std::string_view variable, const Expr& list_expr,
                                      const Expr* filter, const Expr* map_expr,
                                      const RowLookup& row, sqlite::Connection& conn,
                                      const Params* params);

// Bool or Null.
Result<Value> eval_quantifier(QuantifierKind kind, std::string_view variable, const Expr& list_expr,
                              const Expr& predicate, const RowLookup& row, sqlite::Connection& conn,
                              const Params* params);

}  // namespace tessaryn::cypher

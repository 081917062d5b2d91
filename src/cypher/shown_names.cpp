// Turning the names rows hold back into the names the query wrote.
#include "cypher/shown_names.h"

#include <algorithm>

#include "cypher/ast/row_names.h"

namespace tessaryn::cypher {

ShownNames::ShownNames(std::span<const std::string> written) {
  // Each pair holds the row's form first and the query's form second.
  for (const std::string& name : written) names_.emplace_back(row_name(name), name);
  std::stable_sort(names_.begin(), names_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

namespace {

// A cheap test that lets text without either marker skip the search for every name.
bool holds_held_name(std::string_view text) {
  return text.find(kDotInName) != std::string_view::npos ||
         text.find(kHeldUnderscore) != std::string_view::npos;
}

}  // namespace

void ShownNames::restore(std::string& text) const {
  if (!holds_held_name(text)) return;
  for (const auto& [held, written] : names_) {
    // The search resumes after the text just put in, so the same pair never matches inside its own
    // replacement and the loop ends.
    for (std::size_t at = text.find(held); at != std::string::npos;
         at = text.find(held, at + written.size())) {
      text.replace(at, held.size(), written);
    }
  }
}

void ShownNames::restore(Error& error) const {
  if (empty()) return;
  // Errors of other kinds pass through unchanged.
  if (QueryError* query = error.get_if<QueryError>()) {
    restore(query->message);
    if (query->hint) restore(*query->hint);
  }
}

void ShownNames::restore_columns(std::vector<Row>& rows) const {
  if (empty()) return;
  for (Row& row : rows) {
    const bool held = std::any_of(row.columns().begin(), row.columns().end(),
                                  [](const auto& c) { return holds_held_name(c.first); });
    if (!held) continue;
    // Names are the keys of the row's index, so they cannot be edited in place: the row is rebuilt
    // in the same column order. Its values are moved out, which is fine because the old row is
    // then overwritten.
    Row shown;
    shown.reserve(row.size());
    for (const auto& [name, value] : row.columns()) {
      std::string column = name;
      restore(column);
      shown.insert(column, std::move(const_cast<Value&>(value)));
    }
    row = std::move(shown);
  }
}

void ShownNames::restore_explain(std::vector<Row>& rows) const {
  if (empty()) return;
  // Columns are renamed first, so the loop below looks values up under their final names. It
  // changes only values, in place, which leaves the column list it walks intact.
  restore_columns(rows);
  for (Row& row : rows) {
    for (const auto& [name, value] : row.columns()) {
      Value* text = row.get_mut(name);
      if (text != nullptr && text->is<std::string>()) restore(text->mut<std::string>());
    }
  }
}

}  // namespace tessaryn::cypher

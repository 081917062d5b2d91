// What a statement shows its user under the names rows hold otherwise: quoted names holding a
// "." and names beginning with "_" (see cypher/ast/row_names.h); result column names, EXPLAIN
// text and query error messages get the name back as the user wrote it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/runtime/row.h"
#include "error.h"

namespace tessaryn::cypher {

class ShownNames {
 public:
  ShownNames() = default;
  // `written`: the names rows hold otherwise (held_names), as the query wrote them.
  explicit ShownNames(std::span<const std::string> written);

  // True for a statement without such names, the usual case: then nothing is ever rewritten.
  bool empty() const { return names_.empty(); }

  // Each name as rows hold it, wherever it occurs in `text`, turned back.
  void restore(std::string& text) const;
  // The message and hint of a query error.
  void restore(Error& error) const;
  // The column names of result rows.
  void restore_columns(std::vector<Row>& rows) const;
  // The column names and the text values of EXPLAIN's rows.
  void restore_explain(std::vector<Row>& rows) const;

 private:
  // A name as rows hold it and as written; the longer first, so that a name holding another
  // is turned back whole.
  std::vector<std::pair<std::string, std::string>> names_;
};

}  // namespace tessaryn::cypher

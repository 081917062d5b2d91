// The batch methods of `WriteTransaction`: `batch_create_nodes` and `batch_create_edges`.
#pragma once

#include <Python.h>

#include <string_view>

#include "classes.h"

namespace tessaryn::py {

// True when `name` matches [A-Za-z_][A-Za-z0-9_]*; else false with ValueError "{word} {quoted
// name} must match [A-Za-z_][A-Za-z0-9_]* for batch operations" set.
bool check_batch_name(std::string_view name, std::string_view word);

PyObject* batch_create_nodes(CellOf<WriteTransactionClass>& cell, PyObject* const* bound);
PyObject* batch_create_edges(CellOf<WriteTransactionClass>& cell, PyObject* const* bound);

}  // namespace tessaryn::py

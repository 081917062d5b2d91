// Conversion between Python objects and core values: parameters and rows in, results out.
#pragma once

#include <Python.h>

#include <vector>

#include "binding.h"
#include "cypher/runtime/context.h"
#include "types.h"

namespace tessaryn::py {

// Each returns false (or nullptr) with the Python exception set.
bool py_to_value(PyObject* obj, Value& out);
bool py_list_to_values(PyObject* list, std::vector<Value>& out);
bool py_dict_to_value_map(PyObject* dict, Value& out);
bool params_to_map(PyObject* dict, cypher::Params& out);
// Dicts (already known to be dicts) to the entries of Maps, in order, stopping at the first
// failure.
bool batch_rows_to_values(const std::vector<PyRef>& dicts, std::vector<ValueMap>& out);
// The entries of one dict by the dict rule of `py_to_value`.
bool py_dict_to_entries(PyObject* dict, ValueMap& out);

PyObject* value_to_py(const Value& value);
PyObject* rows_to_py(const std::vector<cypher::Row>& rows);

}  // namespace tessaryn::py

// Conversion between Python objects and core values. Incoming conversion recurses through lists
// and dicts under the interpreter's recursion guard and a fixed bound of its own, so a
// self-containing or absurdly deep object raises RecursionError instead of exhausting the stack.
// Both directions also raise it when the calling thread's stack runs low.
#include "convert.h"

#include <limits>
#include <string>

#include "binding.h"
#include "stack_guard.h"

namespace tessaryn::py {

namespace {

// Levels of lists and dicts that one conversion enters at most, however far the interpreter's
// recursion limit has been raised: every level takes native stack, and a stored value cannot be
// deeper anyway (the stored-value reader stops at the same depth).
constexpr int kMaxNesting = 1024;
thread_local int nesting = 0;

bool set_too_deep() {
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded while converting a Python value");
  return false;
}

// Holds one level of the interpreter's recursion guard and of the conversion's own bound.
class RecursionGuard {
 public:
  RecursionGuard() {
    if (nesting >= kMaxNesting || stack_low()) {
      set_too_deep();
      return;
    }
    entered_ = Py_EnterRecursiveCall(" while converting a Python value") == 0;
    if (entered_) ++nesting;
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  ~RecursionGuard() {
    if (!entered_ || !holds_thread_state()) return;
    --nesting;
    Py_LeaveRecursiveCall();
  }
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

// Reads a dict's entries in its own order, calling `fn(key, value)` with owned references held
// for the call. A dict changed by code that a conversion ran (an `__index__` method) is a bad
// parameter: iterating it must not go on, and the caller's ValueError says so.
template <class Fn>
bool for_each_entry(PyObject* dict, const Fn& fn) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  Py_ssize_t steps = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    if (PyDict_Size(dict) != size) {
      PyErr_SetString(PyExc_ValueError, "dictionary changed size during iteration");
      return false;
    }
    if (!PyDict_Next(dict, &pos, &key, &value)) return true;
    if (++steps > size) {
      PyErr_SetString(PyExc_ValueError, "dictionary keys changed during iteration");
      return false;
    }
    PyRef held_key = PyRef::borrowed(key);
    PyRef held_value = PyRef::borrowed(value);
    if (!fn(held_key.get(), held_value.get())) return false;
  }
}

// Converts the entries of a dict with str keys into `out`, stopping at the first that fails.
template <class Map>
bool dict_to_map(PyObject* dict, Map& out) {
  return for_each_entry(dict, [&](PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key)) return set_type_mismatch(key, "str");
    std::string name;
    if (!utf8_of(key, name)) return false;
    Value converted;
    if (!py_to_value(value, converted)) return false;
    out.insert_or_assign(std::move(name), std::move(converted));
    return true;
  });
}

// An int (or an instance of a subclass, read without running its methods) as a 64-bit integer.
bool int_to_value(PyObject* number, Value& out) {
  const long long value = PyLong_AsLongLong(number);
  if (value == -1 && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    static const std::string out_of_range =
        "int out of range: integers are stored in 64 bits, from " +
        std::to_string(std::numeric_limits<int64_t>::min()) + " to " +
        std::to_string(std::numeric_limits<int64_t>::max());
    PyErr_SetString(PyExc_ValueError, out_of_range.c_str());
    return false;
  }
  out = Value(static_cast<int64_t>(value));
  return true;
}

PyObject* text_to_py(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// Sets `dict[key] = value`, taking over the reference to `value`.
bool set_item(PyObject* dict, std::string_view key, PyObject* value) {
  PyRef owned(value);
  if (!owned) return false;
  PyRef name(text_to_py(key));
  return name && PyDict_SetItem(dict, name.get(), owned.get()) == 0;
}

// Sets the entries of a property map or a `Map` value in `dict`.
template <class Map>
bool set_entries(PyObject* dict, const Map& entries) {
  for (const auto& [name, value] : entries) {
    if (!set_item(dict, name, value_to_py(value))) return false;
  }
  return true;
}

template <class Items, class Fn>
PyObject* list_to_py(const Items& items, const Fn& convert) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyObject* converted = convert(item);
    if (converted == nullptr) return nullptr;
    PyList_SetItem(list.get(), i++, converted);
  }
  return list.release();
}

PyObject* node_to_py(const Node& node) {
  PyRef dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "__id", PyLong_FromUnsignedLongLong(node.id.value)) ||
      !set_item(dict.get(), "__labels", list_to_py(node.labels, text_to_py)) ||
      !set_entries(dict.get(), node.properties)) {
    return nullptr;
  }
  return dict.release();
}

PyObject* edge_to_py(const Edge& edge) {
  PyRef dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "__src", PyLong_FromUnsignedLongLong(edge.src.value)) ||
      !set_item(dict.get(), "__dst", PyLong_FromUnsignedLongLong(edge.dst.value)) ||
      !set_item(dict.get(), "__label", text_to_py(edge.label)) ||
      !set_entries(dict.get(), edge.properties)) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace

bool py_to_value(PyObject* obj, Value& out) {
  if (obj == Py_None) {
    out = Value();
    return true;
  }
  if (Py_TYPE(obj) == &PyBool_Type) {
    out = Value(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) return int_to_value(obj, out);
  if (PyIndex_Check(obj)) {
    // The object's own `__index__` runs here: whatever it raises is the caller's and passes on
    // unchanged (a KeyboardInterrupt among them).
    PyRef index(run_python([obj] { return PyNumber_Index(obj); }));
    return index && int_to_value(index.get(), out);
  }
  if (PyFloat_Check(obj)) {
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred() != nullptr) return false;
    out = Value(value);
    return true;
  }
  if (PyUnicode_Check(obj)) {
    std::string text;
    if (!utf8_of(obj, text)) return false;
    out = Value(std::move(text));
    return true;
  }
  if (PyList_Check(obj)) {
    RecursionGuard guard;
    if (!guard.entered()) return false;
    ValueList values;
    if (!py_list_to_values(obj, values)) return false;
    out = Value(std::move(values));
    return true;
  }
  if (PyDict_Check(obj)) {
    RecursionGuard guard;
    if (!guard.entered()) return false;
    return py_dict_to_value_map(obj, out);
  }
  std::string text = "unsupported property type: " + type_name(obj);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool py_list_to_values(PyObject* list, std::vector<Value>& out) {
  out.clear();
  out.reserve(static_cast<size_t>(PyList_Size(list)));
  // The size is read again at each step: converting an element may run code that edits the list.
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrowed(PyList_GetItem(list, i));
    if (!item) return false;
    Value value;
    if (!py_to_value(item.get(), value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool py_dict_to_value_map(PyObject* dict, Value& out) {
  ValueMap map;
  if (!dict_to_map(dict, map)) return false;
  out = Value(std::move(map));
  return true;
}

bool py_dict_to_entries(PyObject* dict, ValueMap& out) { return dict_to_map(dict, out); }

bool batch_rows_to_values(const std::vector<PyRef>& dicts, std::vector<ValueMap>& out) {
  out.clear();
  out.reserve(dicts.size());
  for (const PyRef& dict : dicts) {
    ValueMap map;
    if (!dict_to_map(dict.get(), map)) return false;
    out.push_back(std::move(map));
  }
  return true;
}

bool params_to_map(PyObject* dict, cypher::Params& out) {
  cypher::Params params;
  params.reserve(static_cast<size_t>(PyDict_Size(dict)));
  const bool ok = dict_to_map(dict, params);
  if (ok) out = std::move(params);
  return ok;
}

PyObject* value_to_py(const Value& value) {
  // Values come no deeper than the stored-value reader or the query allow; only a thread short
  // of stack refuses one. The kinds from List to Map are those that hold values.
  const ValueKind kind = value.kind();
  if (kind >= ValueKind::List && kind <= ValueKind::Map && stack_low()) {
    set_too_deep();
    return nullptr;
  }
  switch (kind) {
    case ValueKind::Null:
      Py_RETURN_NONE;
    case ValueKind::Bool:
      return PyBool_FromLong(value.as<bool>() ? 1 : 0);
    case ValueKind::I64:
      return PyLong_FromLongLong(value.as<int64_t>());
    case ValueKind::F64:
      return PyFloat_FromDouble(value.as<double>());
    case ValueKind::String:
      return text_to_py(value.as<std::string>());
    case ValueKind::List:
      return list_to_py(value.as<ValueList>(), [](const Value& v) { return value_to_py(v); });
    case ValueKind::Node:
      return node_to_py(value.as<Node>());
    case ValueKind::Edge:
      return edge_to_py(value.as<Edge>());
    case ValueKind::Path:
      return list_to_py(value.as<PathValue>().nodes,
                        [](const Node& n) { return PyLong_FromUnsignedLongLong(n.id.value); });
    case ValueKind::Map: {
      PyRef dict(PyDict_New());
      if (!dict || !set_entries(dict.get(), value.as<ValueMap>())) return nullptr;
      return dict.release();
    }
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      return text_to_py(value.to_string());
  }
  PyErr_SetString(PyExc_SystemError, "unknown value kind");
  return nullptr;
}

PyObject* rows_to_py(const std::vector<cypher::Row>& rows) {
  // Rows of one statement share their column names: each name becomes a Python str once.
  std::vector<std::pair<std::string_view, PyRef>> names;
  return list_to_py(rows, [&](const cypher::Row& row) -> PyObject* {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    size_t i = 0;
    for (const auto& [name, value] : row.columns()) {
      if (i == names.size()) {
        names.emplace_back(std::string_view(), PyRef());
      }
      if (!names[i].second || names[i].first != name) {
        names[i] = {std::string_view(name), PyRef(text_to_py(name))};
        if (!names[i].second) return nullptr;
      }
      PyRef item(value_to_py(value));
      if (!item || PyDict_SetItem(dict.get(), names[i].second.get(), item.get()) < 0) {
        return nullptr;
      }
      ++i;
    }
    return dict.release();
  });
}

}  // namespace tessaryn::py

// Batch creation on `WriteTransaction`: many nodes of one label, or many edges of one type, per
// call. The items are converted and the name checked here; the core writes them in bulk.
#include "py_batch.h"

#include <fmt/format.h>

#include <optional>

#include "convert.h"
#include "errors.h"

namespace tessaryn::py {

namespace {

int is_dict(PyObject* obj) { return PyDict_Check(obj) ? 1 : 0; }
int is_tuple(PyObject* obj) { return PyTuple_Check(obj) ? 1 : 0; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The name goes into the statement text verbatim, so nothing but [A-Za-z_][A-Za-z0-9_]* passes:
// a byte outside ASCII is never a letter, so every non-ASCII character is refused.
bool valid_batch_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name.substr(1)) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

// A u64 id from a tuple item through the index protocol; Python's own errors pass unchanged.
bool id_of(PyObject* item, std::uint64_t& out) {
  PyRef index(run_python([item] { return PyNumber_Index(item); }));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return false;
  out = value;
  return true;
}

// Item `i` of a tuple, or Python's IndexError for a tuple index out of range.
PyObject* tuple_item(PyObject* tuple, Py_ssize_t i) {
  if (i >= PyTuple_Size(tuple)) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
  }
  return PyTuple_GetItem(tuple, i);
}

// One edge tuple as a batch row: the ids with their 64 bits kept, the properties of a third item.
bool edge_row(PyObject* tuple, cypher::BatchEdgeRow& out) {
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  PyObject* item = tuple_item(tuple, 0);
  if (item == nullptr || !id_of(item, src)) return false;
  item = tuple_item(tuple, 1);
  if (item == nullptr || !id_of(item, dst)) return false;
  out.src = static_cast<std::int64_t>(src);
  out.dst = static_cast<std::int64_t>(dst);
  if (PyTuple_Size(tuple) < 3) return true;
  PyObject* third = PyTuple_GetItem(tuple, 2);
  if (!PyDict_Check(third)) {
    return fail(value_error_from_str("edge tuple third element must be a dict"));
  }
  return py_dict_to_entries(third, out.properties);
}

PyErrBox finished_error() { return runtime_error_from_str("transaction is already finished"); }

// A new list of the ids as ints, or nullptr with the exception set.
PyObject* ids_to_py(const std::vector<NodeId>& ids) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyObject* number = PyLong_FromUnsignedLongLong(ids[i].value);
    if (number == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), number);
  }
  return list.release();
}

}  // namespace

bool check_batch_name(std::string_view name, std::string_view word) {
  if (valid_batch_name(name)) return true;
  std::string quoted;
  write_debug_str(name, quoted);
  return fail(value_error_from_string(
      fmt::format("{} {} must match [A-Za-z_][A-Za-z0-9_]* for batch operations", word, quoted)));
}

PyObject* batch_create_nodes(CellOf<WriteTransactionClass>& cell, PyObject* const* bound) {
  std::string label;
  std::vector<PyRef> dicts;
  if (!arg_str(bound[0], "label", label) ||
      !arg_sequence_of(bound[1], "nodes", &is_dict, "dict", dicts)) {
    return nullptr;
  }
  std::vector<ValueMap> rows;
  if (!batch_rows_to_values(dicts, rows) || !check_batch_name(label, "label")) return nullptr;
  auto& tx = cell.payload();
  if (!tx.db) return raise(finished_error());
  // The list of ids is built, with the interpreter lock taken back, while the nodes can still be
  // taken back: one that cannot be built takes them back, so that an exception from the call
  // means that nothing of it was kept.
  PyRef answer;
  std::optional<AllowThreads> released;  // while the core creates the nodes
  auto build = [&answer, &released](const std::vector<NodeId>& ids) -> Result<void> {
    const AllowThreads::Relock relock(*released);
    answer = PyRef(ids_to_py(ids));
    if (answer) return {};
    return tl::make_unexpected(Error::transaction("the batch's answer could not be built"));
  };
  const TakeIds take(build);
  released.emplace();
  auto ids = tx.db->batch_create_nodes(label, std::move(rows), &take);
  released.reset();
  if (ids) return answer.release();
  if (PyErr_Occurred() != nullptr) {
    return raise_unbuilt_answer(tx.db->transaction_lost()
                                    ? "the transaction was rolled back"
                                    : "the nodes were taken back; the transaction stays open");
  }
  return raise_transaction_error(std::move(ids.error()), tx.db->transaction_lost());
}

PyObject* batch_create_edges(CellOf<WriteTransactionClass>& cell, PyObject* const* bound) {
  std::string edge_type;
  std::vector<PyRef> tuples;
  if (!arg_str(bound[0], "edge_type", edge_type) ||
      !arg_sequence_of(bound[1], "edges", &is_tuple, "tuple", tuples) ||
      !check_batch_name(edge_type, "edge_type")) {
    return nullptr;
  }
  std::vector<cypher::BatchEdgeRow> rows(tuples.size());
  for (std::size_t i = 0; i < tuples.size(); ++i) {
    if (!edge_row(tuples[i].get(), rows[i])) return nullptr;
  }
  auto& tx = cell.payload();
  if (!tx.db) return raise(finished_error());
  auto created = unlocked([&] { return tx.db->batch_create_edges(edge_type, std::move(rows)); });
  if (!created) {
    return raise_transaction_error(std::move(created.error()), tx.db->transaction_lost());
  }
  Py_RETURN_NONE;
}

}  // namespace tessaryn::py

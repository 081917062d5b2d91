// The module's exception classes and the mapping of a core `Error` onto them.
#include "errors.h"

namespace tessaryn::py {

namespace {

// Fills the slot on first use and hands out the same class afterwards, as a borrowed pointer whose
// reference the slot keeps. A null `base` means that making the base class has just failed: its
// fatal-error exception is left pending and nullptr is returned. After a failure the slot stays
// null, so the next call tries again.
PyObject* make_exception(PyObject*& slot, const char* full_name, PyObject* base) {
  if (slot == nullptr && base != nullptr) {
    slot = PyErr_NewException(full_name, base, nullptr);
    if (slot == nullptr) {
      PyErr_Clear();
      set_fatal_error("Failed to initialize new exception type.");
    }
  }
  return slot;
}

PyObject* kestrum_slot = nullptr;
PyObject* parse_slot = nullptr;
PyObject* storage_slot = nullptr;
PyObject* node_not_found_slot = nullptr;

// A class that cannot be made leaves the fatal-error exception behind in `raise`.
template <PyObject* (*MakeType)()>
PyObject* or_fatal() {
  PyObject* type = MakeType();
  return type != nullptr ? type : fatal_error_type();
}

}  // namespace

PyObject* kestrum_error_type() {
  return make_exception(kestrum_slot, "_tessaryn.KestrumError", PyExc_Exception);
}
PyObject* parse_error_type() {
  // The argument is evaluated first, so the base class exists before the derived one is made,
  // whichever is asked for first.
  return make_exception(parse_slot, "_tessaryn.ParseError", kestrum_error_type());
}
PyObject* storage_error_type() {
  return make_exception(storage_slot, "_tessaryn.StorageError", kestrum_error_type());
}
PyObject* node_not_found_error_type() {
  return make_exception(node_not_found_slot, "_tessaryn.NodeNotFoundError", kestrum_error_type());
}

// The class is passed as a function, not as an object, so no class is created here.
PyErrBox kestrum_error_from_string(std::string message) {
  return PyErrBox(&or_fatal<&kestrum_error_type>, std::move(message));
}
PyErrBox parse_error_from_string(std::string message) {
  return PyErrBox(&or_fatal<&parse_error_type>, std::move(message));
}
PyErrBox storage_error_from_string(std::string message) {
  return PyErrBox(&or_fatal<&storage_error_type>, std::move(message));
}
PyErrBox node_not_found_error_from_string(std::string message) {
  return PyErrBox(&or_fatal<&node_not_found_error_type>, std::move(message));
}

PyObject* raise_unbuilt_answer(std::string_view outcome) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  // Fetching clears the error indicator and hands over the three references; normalizing makes
  // `value` an instance, which can be printed and later serve as a cause.
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  PyRef first_type(type);
  PyRef first(value);
  PyRef first_trace(trace);
  // The traceback was fetched apart from the instance and would be missing from the cause if not
  // attached here.
  if (first && first_trace) PyException_SetTraceback(first.get(), first_trace.get());
  std::string text = "the statement's answer could not be built";
  if (first) {
    const std::string cause = str_of(first.get());
    // A MemoryError without text gives "the statement's answer could not be built; " plus the
    // outcome; one saying "x" puts " (x)" before the semicolon.
    text += cause.empty() ? "" : " (" + cause + ")";
  }
  text += "; ";
  text += outcome;
  PyErr_SetString(first_type ? first_type.get() : PyExc_MemoryError, text.c_str());
  if (!first) return nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  // PyException_SetCause takes over the reference, hence `release()`.
  if (value != nullptr) PyException_SetCause(value, first.release());
  PyErr_Restore(type, value, trace);
  return nullptr;
}

bool sqlite_out_of_memory(const Error& error) {
  // SQLite's code and text for SQLITE_NOMEM; a later failure naming it as the first keeps the
  // code with a text of its own.
  const auto* storage = error.get_if<err::Storage>();
  return storage != nullptr && storage->source.code == 7 &&
         storage->source.message == "out of memory";
}

PyObject* raise_transaction_error(Error error, bool lost) {
  // `lost` matters only when memory ran out; other errors keep their own text.
  if (!sqlite_out_of_memory(error)) {
    error_to_pyerr(std::move(error)).raise();
    return nullptr;
  }
  raise_out_of_memory(lost ? "the transaction was rolled back and every later call on it raises"
                           : "the call was taken back and the transaction stays open");
  return nullptr;
}

PyErrBox error_to_pyerr(Error error) {
  // Tested before the switch, which would turn this storage error into a StorageError.
  if (sqlite_out_of_memory(error)) {
    return PyErrBox([] { return PyExc_MemoryError; }, "out of memory");
  }
  std::string text = error.to_string();
  switch (error.kind()) {
    case ErrorKind::Storage:
      return storage_error_from_string(std::move(text));
    case ErrorKind::Query:
      return parse_error_from_string(std::move(text));
    case ErrorKind::NodeNotFound:
      return node_not_found_error_from_string(std::move(text));
    default:
      return kestrum_error_from_string(std::move(text));
  }
}

}  // namespace tessaryn::py

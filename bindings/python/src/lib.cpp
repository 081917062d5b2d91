// The extension module `_tessaryn`: multi-phase initialisation; the exec step adds the three
// classes and the four exception classes, each name also appended to `__all__`, and registers
// the exit function that keeps threads still in a call from being ended mid-call at exit.
#include <Python.h>

#include "binding.h"
#include "classes.h"
#include "errors.h"

namespace tessaryn::py {

namespace {

// Appends `name` to the module's `__all__` (made when missing), then sets the attribute.
bool add_name(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  PyRef text(PyUnicode_FromString(name));
  if (!text) return false;
  if (!PyList_Check(all.get()) || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    set_fatal_error("could not append __name__ to __all__");
    return false;
  }
  return PyObject_SetAttrString(module, name, value) == 0;
}

bool init_module(PyObject* module) {
  return add_name(module, "Database", DatabaseClass::type()) &&
         add_name(module, "WriteTransaction", WriteTransactionClass::type()) &&
         add_name(module, "ReadTransaction", ReadTransactionClass::type()) &&
         add_name(module, "KestrumError", kestrum_error_type()) &&
         add_name(module, "ParseError", parse_error_type()) &&
         add_name(module, "StorageError", storage_error_type()) &&
         add_name(module, "NodeNotFoundError", node_not_found_error_type());
}

int module_exec(PyObject* module) {
  prepare_thread();
  try {
    if (!PyModule_Check(module)) {
      set_type_mismatch(module, "PyModule");
      return -1;
    }
    return init_module(module) ? 0 : -1;
  } catch (...) {
    raise_cxx_exception();
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_tessaryn",
    "Python module definition.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace tessaryn::py

PyMODINIT_FUNC PyInit__tessaryn(void) { return PyModuleDef_Init(&tessaryn::py::module_def); }

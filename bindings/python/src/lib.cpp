// The extension module `_tessaryn`: multi-phase initialisation over the stable ABI.
#include <Python.h>

namespace {

int tessaryn_exec(PyObject* /*module*/) { return 0; }

PyModuleDef_Slot tessaryn_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(tessaryn_exec)},
    {0, nullptr},
};

PyModuleDef tessaryn_module = {
    PyModuleDef_HEAD_INIT, "_tessaryn", nullptr, 0, nullptr, tessaryn_slots, nullptr, nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tessaryn(void) { return PyModuleDef_Init(&tessaryn_module); }

// The module's exception classes and the mapping of a core `Error` onto them.
#pragma once

#include <Python.h>

#include <string>

#include "binding.h"
#include "error.h"

namespace tessaryn::py {

// The exception classes, each created once per process on first use; nullptr with the
// fatal-error exception set when a class cannot be created.
PyObject* kestrum_error_type();
PyObject* parse_error_type();
PyObject* storage_error_type();
PyObject* node_not_found_error_type();

PyErrBox kestrum_error_from_string(std::string message);
PyErrBox parse_error_from_string(std::string message);
PyErrBox storage_error_from_string(std::string message);
PyErrBox node_not_found_error_from_string(std::string message);

// Raises again the pending exception of a statement's answer that could not be built, in its
// class, its message saying what became of the statement (`outcome`); the first exception is its
// cause. Returns nullptr.
PyObject* raise_unbuilt_answer(std::string_view outcome);

// The exception for a core error: its printed text (hint included) in the class that its
// variant maps to. Memory running out inside SQLite is a MemoryError, as it is in the engine.
PyErrBox error_to_pyerr(Error error);

// Whether `error` is memory running out inside SQLite (its own "out of memory").
bool sqlite_out_of_memory(const Error& error);

// Raises the core error of a call on a transaction; memory running out inside SQLite as the
// engine's own (`raise_out_of_memory`), saying what became of the transaction: `lost` when it was
// rolled back. Returns nullptr.
PyObject* raise_transaction_error(Error error, bool lost);

}  // namespace tessaryn::py

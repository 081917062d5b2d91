// The three classes of the module: their native payloads, class objects and the give-back of a
// lent core database from a transaction object to its parent.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "binding.h"
#include "db.h"

namespace tessaryn::py {

struct DatabaseClass {
  struct Payload {
    std::string path;  // display form of the resolved path, or ":memory:"
    // Empty when closed, or while a transaction object holds the core database.
    std::unique_ptr<Database> db;
  };
  static PyObject* type();
  static constexpr const char* kName = "Database";
  static constexpr const char* kInternal = "_tessaryn::PyDatabase";
  // Destroying the payload rolls back and closes, on any thread.
  static void end_elsewhere(Payload& /*unused*/) {}
};

// The payload of both transaction classes. Invariant: `finished` exactly when `db` is empty.
struct TransactionPayload {
  TransactionPayload(PyRef lender, std::unique_ptr<Database> core)
      : parent(std::move(lender)), db(std::move(core)) {}
  TransactionPayload(TransactionPayload&&) noexcept = default;
  TransactionPayload& operator=(TransactionPayload&&) = delete;
  // A transaction object dropped while active on its owner thread rolls back with the
  // dropped-handle warning and gives the core database back, as `rollback()` does, so that the
  // parent stays open and an in-memory database keeps what it committed. A give-back that finds
  // the parent borrowed is reported as unraisable and closes the core database.
  ~TransactionPayload();
  // Dropped on another thread, the parent is not this thread's to give back to: the core
  // database is destroyed instead (rolled back with the warning, closed), and the parent stays
  // closed.
  void end_elsewhere() noexcept {
    db.reset();
    finished = true;
  }

  PyRef parent;  // the lending Database object, kept alive by this reference
  std::unique_ptr<Database> db;
  bool finished = false;
};

struct ReadTransactionClass {
  using Payload = TransactionPayload;
  static PyObject* type();
  static constexpr const char* kName = "ReadTransaction";
  static constexpr const char* kInternal = "_tessaryn::PyReadTransaction";
  static void end_elsewhere(Payload& tx) { tx.end_elsewhere(); }
};

struct WriteTransactionClass {
  using Payload = TransactionPayload;
  static PyObject* type();
  static constexpr const char* kName = "WriteTransaction";
  static constexpr const char* kInternal = "_tessaryn::PyWriteTransaction";
  static void end_elsewhere(Payload& tx) { tx.end_elsewhere(); }
};

// Moves the core database out of a finished transaction back into its parent; an occupied slot
// of the parent is destroyed first. Fails with the fatal-error exception ("Already borrowed")
// when the parent is borrowed, in which case the core database is destroyed.
bool give_back(TransactionPayload& tx);

// Sets the exception of a lazily built error and returns nullptr.
inline PyObject* raise(const PyErrBox& error) {
  error.raise();
  return nullptr;
}

// Sets the exception of a lazily built error and returns false.
inline bool fail(const PyErrBox& error) {
  error.raise();
  return false;
}

inline PyObject* new_ref(PyObject* obj) {
  Py_INCREF(obj);
  return obj;
}

inline PyObject* self_of(void* cell) { return reinterpret_cast<PyObject*>(cell); }

}  // namespace tessaryn::py

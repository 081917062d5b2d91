// The class `Database`: opening, queries in transactions of their own, lending the core
// database to transaction objects, snapshots and closing.
#include <filesystem>
#include <optional>
#include <system_error>

#include "classes.h"
#include "convert.h"
#include "errors.h"

namespace tessaryn::py {

namespace {

using DbCell = CellOf<DatabaseClass>;
namespace fs = std::filesystem;

PyErrBox invalid_path(const std::string& path, const std::string& reason) {
  return value_error_from_string("invalid path '" + path + "': " + reason);
}

// The absolute form of `path`: canonical when the entry exists, otherwise the canonical
// directory joined with the file name that is to be created.
bool resolve_path(const std::string& path, std::string& out) {
  std::error_code ec;
  // A NUL byte cannot name an entry; such a path counts as not existing, and the open below
  // refuses it.
  const bool has_nul = path.find('\0') != std::string::npos;
  if (!has_nul && fs::exists(fs::status(path, ec)) && !ec) {
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail(invalid_path(path, ec.message()));
    out = canonical.string();
    return true;
  }
  // Split off the last component the way a path is read component by component: trailing
  // separators and "." components do not count.
  std::string trimmed = path;
  for (;;) {
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.size() > 2 && trimmed.ends_with("/.")) {
      trimmed.resize(trimmed.size() - 2);
      continue;
    }
    break;
  }
  const size_t slash = trimmed.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (dir.find('\0') != std::string::npos) {
    return fail(invalid_path(path, "file name contained an unexpected NUL byte"));
  }
  fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return fail(invalid_path(path, ec.message()));
  if (name.empty() || name == "." || name == ".." || trimmed == "/") {
    return fail(invalid_path(path, "no filename"));
  }
  out = (canonical_dir / name).string();
  return true;
}

constexpr Param kNewParams[] = {{"path", true}, {"busy_timeout_ms", false}};
constexpr Signature kNewSig{"Database.__new__()", kNewParams, 2};

PyObject* database_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
  prepare_thread();
  try {
    PyObject* bound[kMaxParams] = {};
    if (!bind_tuple(kNewSig, args, kwargs, bound)) return nullptr;
    std::string path;
    if (!arg_str(bound[0], "path", path)) return nullptr;
    Config config;
    if (bound[1] != nullptr && !arg_u32(bound[1], "busy_timeout_ms", config.busy_timeout_ms)) {
      return nullptr;
    }
    std::string resolved;
    if (!resolve_path(path, resolved)) return nullptr;
    // Opening may wait for the write lock (a file not yet stamped as ours is written to).
    auto db = unlocked([&] { return Database::open(resolved, config); });
    if (!db) return raise(error_to_pyerr(std::move(db.error())));
    return new_instance<DatabaseClass>(DatabaseClass::Payload{std::move(resolved), std::move(*db)});
  } catch (...) {
    raise_cxx_exception();
    return nullptr;
  }
}

PyObject* open_memory(PyObject* /*unused*/, PyObject* /*unused*/) {
  prepare_thread();
  try {
    auto db = Database::open_memory();
    if (!db) return raise(error_to_pyerr(std::move(db.error())));
    return new_instance<DatabaseClass>(DatabaseClass::Payload{":memory:", std::move(*db)});
  } catch (...) {
    raise_cxx_exception();
    return nullptr;
  }
}

// The shared road of `query` and `execute`: a guarded transaction of its own, with the
// interpreter lock released while the core works. The answer is built before the COMMIT, so
// that an answer that cannot be built (memory runs out) rolls the statement back: an exception
// from the call means that nothing was stored.
template <bool kWrite>
PyObject* run_statement(DbCell& cell, PyObject* const* bound) {
  std::string text;
  bool has_params = false;
  if (!arg_str(bound[0], "cypher", text)) return nullptr;
  if (!arg_optional_dict(bound[1], "params", has_params)) return nullptr;
  auto& db = cell.payload().db;
  if (!db) return raise(runtime_error_from_str("database is closed"));
  cypher::Params params;
  if (has_params && !params_to_map(bound[1], params)) return nullptr;
  std::optional<std::conditional_t<kWrite, WriteTxGuard, ReadTxGuard>> guard;
  Result<std::vector<cypher::Row>> rows;
  {
    AllowThreads unlocked;
    rows = [&]() -> Result<std::vector<cypher::Row>> {
      if constexpr (kWrite) {
        guard.emplace(TRY(db->write_tx()));
      } else {
        guard.emplace(TRY(db->read_tx()));
      }
      return guard->query(text, has_params ? &params : nullptr);
    }();
    // A failed statement drops its guard unfinished, which rolls it back.
    if (!rows) guard.reset();
  }
  if (!rows) return raise(error_to_pyerr(std::move(rows.error())));
  PyRef answer(rows_to_py(*rows));
  rows->clear();
  rows->shrink_to_fit();
  Result<void> committed;
  {
    AllowThreads unlocked;
    if (answer) {
      committed = guard->commit();
    } else {
      guard->rollback();
    }
  }
  if (!answer) return raise_unbuilt_answer("the statement was rolled back and nothing was stored");
  if (!committed) return raise(error_to_pyerr(std::move(committed.error())));
  return answer.release();
}

constexpr Param kQueryParams[] = {{"cypher", true}, {"params", false}};
constexpr Signature kQuerySig{"Database.query()", kQueryParams, 2};
constexpr Signature kExecuteSig{"Database.execute()", kQueryParams, 2};

// A failed BEGIN leaves nothing open, so a passing condition (the write lock held elsewhere
// past the busy timeout, a full disk) leaves the handle usable. Only a connection that cannot
// go on is closed for good: the file is no longer a database SQLite can read, or the connection
// was misused.
bool connection_broken(const Error& error) {
  constexpr int kCorrupt = 11;
  constexpr int kMisuse = 21;
  constexpr int kNotADb = 26;
  const auto* storage = error.get_if<err::Storage>();
  if (storage == nullptr) return false;
  const int primary = storage->source.code & 0xff;
  return primary == kCorrupt || primary == kMisuse || primary == kNotADb;
}

template <bool kWrite>
PyObject* begin(DbCell& cell) {
  std::unique_ptr<Database> db = std::move(cell.payload().db);
  if (!db) return raise(runtime_error_from_str("database is closed or already in a transaction"));
  // BEGIN IMMEDIATE waits for the write lock, up to the busy timeout.
  auto begun = unlocked([&] { return kWrite ? db->begin_write() : db->begin_read(); });
  if (!begun) {
    if (!connection_broken(begun.error())) cell.payload().db = std::move(db);
    return raise(error_to_pyerr(std::move(begun.error())));
  }
  TransactionPayload tx(PyRef::borrowed(self_of(&cell)), std::move(db));
  PyObject* made = nullptr;
  if constexpr (kWrite) {
    made = new_instance<WriteTransactionClass>(std::move(tx));
  } else {
    made = new_instance<ReadTransactionClass>(std::move(tx));
  }
  // No object took the core database: this call still borrows the parent, so it is put back
  // here rather than by the payload's give-back.
  if (made == nullptr && tx.db) {
    (void)tx.db->rollback();
    cell.payload().db = std::move(tx.db);
  }
  return made;
}

constexpr Param kSnapshotParams[] = {{"path", true}};
constexpr Signature kSnapshotSig{"Database.snapshot_to()", kSnapshotParams, 1};

PyObject* snapshot_to(DbCell& cell, PyObject* const* bound) {
  std::string path;
  if (!arg_str(bound[0], "path", path)) return nullptr;
  auto& db = cell.payload().db;
  if (!db) return raise(runtime_error_from_str("database is closed"));
  Result<void> result;
  {
    AllowThreads unlocked;
    result = db->snapshot_to(path);
  }
  if (!result) return raise(error_to_pyerr(std::move(result.error())));
  Py_RETURN_NONE;
}

// Closing checkpoints the write-ahead log when this is the file's last connection.
void close_unlocked(std::unique_ptr<Database>& db) {
  std::unique_ptr<Database> closing = std::move(db);
  unlocked([&] { closing.reset(); });
}

PyObject* db_close(DbCell& cell) {
  close_unlocked(cell.payload().db);
  Py_RETURN_NONE;
}

constexpr Param kExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr Signature kExitSig{"Database.__exit__()", kExitParams, 3};

PyObject* db_exit(DbCell& cell, PyObject* const* /*bound*/) {
  close_unlocked(cell.payload().db);
  Py_RETURN_FALSE;
}

PyObject* db_enter(DbCell& cell) { return new_ref(self_of(&cell)); }

PyObject* repr(PyObject* self) {
  return run_protocol<DatabaseClass, BorrowMode::Shared>(self, [](DbCell& cell) -> PyObject* {
    const auto& payload = cell.payload();
    std::string text =
        payload.db ? "Database('" + payload.path + "')" : std::string("Database(<closed>)");
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  });
}

PyMethodDef methods[] = {
    {"open_memory", as_cfunction<&open_memory>(), METH_NOARGS | METH_STATIC,
     "open_memory()\n--\n\nOpen an in-memory database (for testing)."},
    {"query",
     as_cfunction<
         &vector_entry<DatabaseClass, kQuerySig, BorrowMode::Exclusive, &run_statement<false>>>(),
     kVector,
     "query($self, cypher, params=None)\n--\n\n"
     "Execute a read-only Cypher query. Returns a list of dicts.\n\n"
     "The call holds an exclusive borrow of this object for its whole length, so it cannot run\n"
     "concurrently from several Python threads."},
    {"execute",
     as_cfunction<
         &vector_entry<DatabaseClass, kExecuteSig, BorrowMode::Exclusive, &run_statement<true>>>(),
     kVector,
     "execute($self, cypher, params=None)\n--\n\n"
     "Execute a write Cypher query (CREATE, DELETE, SET, MERGE). Returns a list of dicts.\n\n"
     "Holds an exclusive borrow of this object for the call."},
    {"begin_write",
     as_cfunction<&noargs_entry<DatabaseClass, BorrowMode::ExclusiveFatal, &begin<true>>>(),
     METH_NOARGS,
     "begin_write($self)\n--\n\n"
     "Begin a read-write transaction. Use as a context manager:\n\n"
     "    with db.begin_write() as tx:\n"
     "        tx.execute(\"CREATE (:Person {name: 'Alice'})\")\n"
     "        tx.execute(\"CREATE (:Person {name: 'Bob'})\")\n"
     "    # commits when the block succeeds, rolls back when it raises"},
    {"begin_read",
     as_cfunction<&noargs_entry<DatabaseClass, BorrowMode::ExclusiveFatal, &begin<false>>>(),
     METH_NOARGS,
     "begin_read($self)\n--\n\n"
     "Begin a read-only transaction. Use as a context manager:\n\n"
     "    with db.begin_read() as tx:\n"
     "        rows = tx.query(\"MATCH (n:Person) RETURN n.name\")"},
    {"snapshot_to",
     as_cfunction<
         &vector_entry<DatabaseClass, kSnapshotSig, BorrowMode::Exclusive, &snapshot_to>>(),
     kVector,
     "snapshot_to($self, path)\n--\n\n"
     "Write a consistent single-file snapshot of this database to path.\n\n"
     "Uses SQLite's VACUUM INTO: the result is a self-contained, compacted file without\n"
     "write-ahead-log side files. Raises when a transaction is active on this handle or when\n"
     "path already exists."},
    {"close", as_cfunction<&noargs_entry<DatabaseClass, BorrowMode::Exclusive, &db_close>>(),
     METH_NOARGS, "close($self)\n--\n\nClose the database connection."},
    {"__enter__", as_cfunction<&noargs_entry<DatabaseClass, BorrowMode::Shared, &db_enter>>(),
     METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__",
     as_cfunction<&vector_entry<DatabaseClass, kExitSig, BorrowMode::Exclusive, &db_exit>>(),
     kVector, "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const char kDoc[] =
    "Database(path, busy_timeout_ms=5000)\n--\n\n"
    "Wraps the core database handle. Instances are bound to the thread that created them: the\n"
    "handle owns a single-threaded SQLite connection, and access is serialised through\n"
    "exclusive borrows.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&database_new)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<DatabaseClass>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {"builtins.Database", static_cast<int>(sizeof(DbCell)), 0, Py_TPFLAGS_DEFAULT,
                    slots};

PyObject* type_slot = nullptr;

}  // namespace

PyObject* DatabaseClass::type() { return class_from_spec(type_slot, spec); }

TransactionPayload::~TransactionPayload() {
  // Without the thread's state (the interpreter ended the thread as the call that made this
  // payload allocated) the parent is left as it is, and the core database closes, rolling back.
  if (!db || !holds_thread_state()) return;
  db->roll_back_abandoned();
  finished = true;
  if (!give_back(*this)) write_unraisable(parent.get());
}

bool give_back(TransactionPayload& tx) {
  std::unique_ptr<Database> db = std::move(tx.db);
  auto* parent = reinterpret_cast<DbCell*>(tx.parent.get());
  if (!take_borrow(parent->borrow, BorrowMode::ExclusiveFatal)) return false;
  parent->payload().db.reset();
  parent->payload().db = std::move(db);
  release_borrow(parent->borrow);
  return true;
}

}  // namespace tessaryn::py

// The classes `ReadTransaction` and `WriteTransaction`: statements inside the lent core
// database's explicit transaction, index management, commit and rollback with the give-back.
#include <optional>

#include "classes.h"
#include "convert.h"
#include "errors.h"
#include "py_batch.h"

namespace tessaryn::py {

namespace {

// Implements the Python transaction objects: they hold the core database lent by a Database
// object, run statements and index changes on it, and hand it back when the transaction ends.
// Statement, index and ending calls find the core database in the payload's db pointer, and a null
// pointer there tells them that the transaction is over. Commit, rollback and a context-manager
// exit that still has work to do meet in finish, which sets the finished flag and moves the
// database back through give_back. That flag lets an exit after an explicit commit pass quietly,
// where a second commit raises. The tables towards the end bind the templates to Python method
// names and borrow modes.
template <class Cls>
using Cell = CellOf<Cls>;

// Only builds the error and sets nothing; callers hand it to raise or fail. The test before it is
// a null tx.db, because give_back moves the pointer out of the payload.
PyErrBox finished_error() { return runtime_error_from_str("transaction is already finished"); }

// `query` of both classes and `execute` of WriteTransaction: the statement runs in the open
// transaction (read-only in a read transaction), with the interpreter lock released. The answer
// is built, with the lock taken back, while the statement can still be taken back: one that
// cannot be built takes it back, so that an exception from the call means that the statement
// left nothing in the transaction.
template <class Cls>
PyObject* run_statement(Cell<Cls>& cell, PyObject* const* bound) {
  std::string text;
  bool has_params = false;
  // Arguments are converted before the transaction is looked at, so a bad argument on a finished
  // transaction raises the argument's error, not the finished one. The conversion reads Python
  // objects and has to be over before the interpreter lock is released.
  if (!arg_str(bound[0], "cypher", text)) return nullptr;
  if (!arg_optional_dict(bound[1], "params", has_params)) return nullptr;
  cypher::Params params;
  if (has_params && !params_to_map(bound[1], params)) return nullptr;
  auto& tx = cell.payload();
  if (!tx.db) return raise(finished_error());
  // Declared before released on purpose: locals are destroyed in reverse order, so if the core
  // throws, the interpreter lock is taken back before this Python reference is dropped.
  PyRef answer;
  std::optional<AllowThreads> released;  // while the core runs the statement
  // Runs inside run_query on this same thread, while released is engaged; it dereferences that
  // optional, so it must not be called before the emplace below or after the reset.
  auto build = [&answer, &released](const std::vector<cypher::Row>& rows) -> Result<void> {
    // Holds the interpreter lock for this callback only. Leaving the scope releases it again, and
    // the core carries on without it.
    const AllowThreads::Relock relock(*released);
    answer = PyRef(rows_to_py(rows));
    if (answer) return {};
    // Tells run_query that the callback failed. The text does not reach the Python caller, because
    // the exception left by rows_to_py is still pending and is looked at first below.
    return tl::make_unexpected(Error::transaction("the statement's answer could not be built"));
  };
  // Handed to the core by address, so both it and build have to outlive the run_query call.
  const TakeRows take(build);
  released.emplace();
  auto rows = tx.db->run_query(text, has_params ? &params : nullptr, &take);
  // The lock has to be back before anything below, since answer.release(), PyErr_Occurred and the
  // raising helpers all deal with Python state.
  released.reset();
  // On success the rows held here are not read again: the callback has already turned them into
  // answer, whose reference passes to the caller.
  if (rows) return answer.release();
  // A pending Python exception means that the callback failed, not the statement. This has to be
  // tested before the core error is converted, or the generic answer error would be raised in
  // place of the real cause.
  if (PyErr_Occurred() != nullptr) {
    return raise_unbuilt_answer(tx.db->transaction_lost()
                                    ? "the transaction was rolled back"
                                    : "the statement was taken back; the transaction stays open");
  }
  return raise_transaction_error(std::move(rows.error()), tx.db->transaction_lost());
}

// A call whose engine work ran out of memory raises MemoryError saying what became of the
// transaction: the call was taken back and the transaction stays open, or the transaction was
// rolled back with it (every later call on it then raises, naming the failure).
template <class Cls, auto Fn>
PyObject* or_out_of_memory(Cell<Cls>& cell, PyObject* const* bound) {
  // Covers allocations made while converting arguments as well as those of the core. Unwinding out
  // of Fn takes the interpreter lock back before the handler runs, so the handler may raise a
  // Python exception. Other C++ exceptions pass on to the caller of this wrapper.
  try {
    return Fn(cell, bound);
  } catch (const std::bad_alloc&) {
    const auto& tx = cell.payload();
    // The pointer is tested first because a finished transaction has no core database to ask.
    raise_out_of_memory(tx.db && tx.db->transaction_lost()
                            ? "the transaction was rolled back and every later call on it raises"
                            : "the call was taken back and the transaction stays open");
    return nullptr;
  }
}

// How a call ends the transaction: `commit()`, `rollback()`, or the context-manager exit (with
// or without an exception passing through it).
enum class End : std::uint8_t { Commit, Rollback, Exit, ExitRaising };

// Ends the transaction with a COMMIT, or with a ROLLBACK whose failure is silent (the state
// stays Write), and gives the core database back. False with the exception set; a failed
// COMMIT leaves the transaction open, unless it is the context-manager exit's and SQLite has
// ended the transaction already: nothing is left to commit or keep then, so the exit gives the
// core database back and raises the failure only when no exception of the body is passing.
bool finish(TransactionPayload& tx, End end) {
  // A second commit or rollback ends here, as the first one moved the database out.
  if (!tx.db) return fail(finished_error());
  // The result is dropped and control falls through to the common ending, so the database goes
  // back to its parent even when ROLLBACK reports an error.
  if (end == End::Rollback) {
    (void)unlocked([&] { return tx.db->rollback(); });
  } else if (auto committed = unlocked([&] { return tx.db->commit(); }); !committed) {
    // Returning here leaves tx.db and tx.finished untouched, so the caller can still retry or roll
    // back. An explicit commit takes this way even when the transaction is lost; an exit takes it
    // only while the transaction is still alive.
    if (end == End::Commit || !tx.db->transaction_lost()) {
      return fail(error_to_pyerr(std::move(committed.error())));
    }
    (void)tx.db->rollback();
    // Set before give_back, which can fail when the parent cannot be borrowed. The pointer has
    // left the payload by then, so a later exit must see the transaction as finished.
    tx.finished = true;
    if (!give_back(tx)) return false;
    // With ExitRaising the result is true, so exit_tx returns False and Python goes on raising the
    // body's exception. With Exit the commit failure is raised, although the database has already
    // gone back.
    return end == End::ExitRaising || fail(error_to_pyerr(std::move(committed.error())));
  }
  tx.finished = true;
  // Can be false after a successful COMMIT: the data is stored, but the parent was borrowed and
  // the call raises.
  return give_back(tx);
}

template <class Cls>
PyObject* commit(Cell<Cls>& cell) {
  // On failure finish has already set the exception, so returning null is enough.
  if (!finish(cell.payload(), End::Commit)) return nullptr;
  Py_RETURN_NONE;
}

// Exists for write transactions only. A failing ROLLBACK is not reported, but the call still
// raises when the transaction is finished or the parent cannot take the database back.
PyObject* rollback(Cell<WriteTransactionClass>& cell) {
  if (!finish(cell.payload(), End::Rollback)) return nullptr;
  Py_RETURN_NONE;
}

template <class Cls>
PyObject* enter(Cell<Cls>& cell) {
  // Begins nothing, as begin_read or begin_write has already opened the transaction. It returns a
  // new reference to the same object and does not check whether the transaction is finished.
  return new_ref(self_of(&cell));
}

// A read transaction commits whatever the arguments are; a write transaction rolls back when
// an exception type is given.
template <class Cls>
PyObject* exit_tx(Cell<Cls>& cell, PyObject* const* bound) {
  auto& tx = cell.payload();
  // An omitted argument is bound as null and a block that ended normally passes None; both count
  // as no exception.
  const bool raising = bound[0] != nullptr && bound[0] != Py_None;
  // For a body that raised ValueError, a write transaction gets Rollback and a read transaction
  // ExitRaising, which still commits. With None both get Exit. ExitRaising is therefore reached by
  // read transactions only.
  const End end = !raising                                     ? End::Exit
                  : std::is_same_v<Cls, WriteTransactionClass> ? End::Rollback
                                                               : End::ExitRaising;
  // A commit or rollback inside the block has set finished, and the exit then does nothing;
  // without this test finish would raise the finished error.
  if (!tx.finished && !finish(tx, end)) return nullptr;
  // False tells Python not to suppress an exception coming out of the block.
  Py_RETURN_FALSE;
}

// ---- index methods ----

using LabelProperty = Result<void> (Database::*)(const std::string&, const std::string&);
using LabelProperties = Result<void> (Database::*)(const std::string&,
                                                   const std::vector<std::string>&);

// The core method is a template argument, so each index method gets a plain function of its own
// that fits the method table.
template <LabelProperty Op>
PyObject* index_one(Cell<WriteTransactionClass>& cell, PyObject* const* bound) {
  std::string label;
  std::string property;
  // Evaluation stops at the first argument that fails, so one exception is set and the second
  // argument is not converted.
  if (!arg_str(bound[0], "label", label) || !arg_str(bound[1], "property", property)) {
    return nullptr;
  }
  auto& tx = cell.payload();
  if (!tx.db) return raise(finished_error());
  // Label and property are C++ strings by now, so the core can work on them without the
  // interpreter lock.
  auto done = unlocked([&] { return ((*tx.db).*Op)(label, property); });
  // The state is asked after the failure, because the error alone does not say whether the
  // transaction survived it.
  if (!done) return raise_transaction_error(std::move(done.error()), tx.db->transaction_lost());
  Py_RETURN_NONE;
}

// The counterpart of index_one for core methods that take a list of properties; checks, locking
// and error handling follow the same order.
template <LabelProperties Op>
PyObject* index_many(Cell<WriteTransactionClass>& cell, PyObject* const* bound) {
  std::string label;
  std::vector<std::string> properties;
  if (!arg_str(bound[0], "label", label) || !arg_str_list(bound[1], "properties", properties)) {
    return nullptr;
  }
  auto& tx = cell.payload();
  if (!tx.db) return raise(finished_error());
  auto done = unlocked([&] { return ((*tx.db).*Op)(label, properties); });
  if (!done) return raise_transaction_error(std::move(done.error()), tx.db->transaction_lost());
  Py_RETURN_NONE;
}

// The position in the array is the index into bound: cypher arrives as bound[0] and params as
// bound[1]. The flag marks a required parameter.
constexpr Param kQueryParams[] = {{"cypher", true}, {"params", false}};
constexpr Param kReadExitParams[] = {{"_exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
// Differs from the read variant in the first name, exc_type without the underscore, which matters
// to a caller who passes it by keyword.
constexpr Param kWriteExitParams[] = {{"exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr Param kOneParams[] = {{"label", true}, {"property", true}};
constexpr Param kManyParams[] = {{"label", true}, {"properties", true}};
constexpr Param kBatchNodesParams[] = {{"label", true}, {"nodes", true}};
constexpr Param kBatchEdgesParams[] = {{"edge_type", true}, {"edges", true}};

// ---- ReadTransaction ----

using Read = ReadTransactionClass;
// The last number is the length of the parameter array and has to change with it. Signatures are
// passed to the entry templates by reference as template arguments, so they need static storage.
constexpr Signature kReadQuerySig{"ReadTransaction.query()", kQueryParams, 2};
constexpr Signature kReadExitSig{"ReadTransaction.__exit__()", kReadExitParams, 3};

// Of these methods only query is wrapped in or_out_of_memory. Those that use or end the
// transaction take an exclusive borrow, while __enter__ needs just a shared one. The null entry
// ends the table.
PyMethodDef read_methods[] = {
    {"query",
     as_cfunction<&vector_entry<Read, kReadQuerySig, BorrowMode::Exclusive,
                                &or_out_of_memory<Read, &run_statement<Read>>>>(),
     kVector,
     "query($self, cypher, params=None)\n--\n\n"
     "Execute a read-only Cypher query within this transaction."},
    {"commit", as_cfunction<&noargs_entry<Read, BorrowMode::Exclusive, &commit<Read>>>(),
     METH_NOARGS, "commit($self)\n--\n\nCommit (release) the read transaction."},
    {"__enter__", as_cfunction<&noargs_entry<Read, BorrowMode::Shared, &enter<Read>>>(),
     METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__",
     as_cfunction<&vector_entry<Read, kReadExitSig, BorrowMode::Exclusive, &exit_tx<Read>>>(),
     kVector, "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no Py_tp_new slot, since instances come from Database.begin_read.
PyType_Slot read_slots[] = {
    {Py_tp_doc, const_cast<char*>("Wraps a read-only transaction.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<Read>)},
    {Py_tp_methods, read_methods},
    {0, nullptr},
};

// The basic size is that of the whole cell, so the payload lives inside the Python object. The
// disallow flag makes a call of the class from Python raise TypeError.
PyType_Spec read_spec = {"builtins.ReadTransaction", static_cast<int>(sizeof(Cell<Read>)), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, read_slots};
PyObject* read_type_slot = nullptr;

// ---- WriteTransaction ----

using Write = WriteTransactionClass;
constexpr Signature kWriteExecuteSig{"WriteTransaction.execute()", kQueryParams, 2};
constexpr Signature kWriteQuerySig{"WriteTransaction.query()", kQueryParams, 2};
constexpr Signature kWriteExitSig{"WriteTransaction.__exit__()", kWriteExitParams, 3};
constexpr Signature kCreateIndexSig{"WriteTransaction.create_index()", kOneParams, 2};
constexpr Signature kDropIndexSig{"WriteTransaction.drop_index()", kOneParams, 2};
constexpr Signature kCreateCompositeSig{"WriteTransaction.create_composite_index()", kManyParams,
                                        2};
constexpr Signature kDropCompositeSig{"WriteTransaction.drop_composite_index()", kManyParams, 2};
constexpr Signature kCreateFtsSig{"WriteTransaction.create_fulltext_index()", kOneParams, 2};
constexpr Signature kCreateFtsCiSig{"WriteTransaction.create_fulltext_index_ci()", kOneParams, 2};
constexpr Signature kCreateFtsWordSig{"WriteTransaction.create_fulltext_index_word()", kOneParams,
                                      2};
// Takes a list of properties, unlike the three single-property creators above it.
constexpr Signature kCreateFtsMultiSig{"WriteTransaction.create_fulltext_index_word_multi()",
                                       kManyParams, 2};
constexpr Signature kDropFtsSig{"WriteTransaction.drop_fulltext_index()", kOneParams, 2};
constexpr Signature kBatchNodesSig{"WriteTransaction.batch_create_nodes()", kBatchNodesParams, 2};
constexpr Signature kBatchEdgesSig{"WriteTransaction.batch_create_edges()", kBatchEdgesParams, 2};

// Puts the out-of-memory handler inside the vector entry, so the exclusive borrow is still held
// when the handler reads the payload. Methods without arguments cannot use it and are registered
// through noargs_entry.
template <const Signature& Sig, auto Fn>
constexpr PyCFunction write_vector() {
  return as_cfunction<
      &vector_entry<Write, Sig, BorrowMode::Exclusive, &or_out_of_memory<Write, Fn>>>();
}

// Here execute and query bind the same run_statement instance and differ in their signature and
// doc text. A new method that takes arguments should go through write_vector, or running out of
// memory will not say what became of the transaction.
PyMethodDef write_methods[] = {
    {"execute", write_vector<kWriteExecuteSig, &run_statement<Write>>(), kVector,
     "execute($self, cypher, params=None)\n--\n\n"
     "Execute a Cypher query within this transaction.\n\n"
     "Optional `params` dict substitutes `$name` parameters in the query."},
    {"query", write_vector<kWriteQuerySig, &run_statement<Write>>(), kVector,
     "query($self, cypher, params=None)\n--\n\n"
     "Execute a read-only Cypher query within this transaction."},
    {"create_index", write_vector<kCreateIndexSig, &index_one<&Database::create_index>>(), kVector,
     "create_index($self, label, property)\n--\n\n"
     "Create a secondary index on (label, property) for faster lookups."},
    {"drop_index", write_vector<kDropIndexSig, &index_one<&Database::drop_index>>(), kVector,
     "drop_index($self, label, property)\n--\n\n"
     "Drop a secondary index on (label, property)."},
    {"create_composite_index",
     write_vector<kCreateCompositeSig, &index_many<&Database::create_composite_index>>(), kVector,
     "create_composite_index($self, label, properties)\n--\n\n"
     "Create a composite index on (label, [properties]) for faster multi-property lookups."},
    {"drop_composite_index",
     write_vector<kDropCompositeSig, &index_many<&Database::drop_composite_index>>(), kVector,
     "drop_composite_index($self, label, properties)\n--\n\n"
     "Drop a composite index on (label, [properties])."},
    {"create_fulltext_index",
     write_vector<kCreateFtsSig, &index_one<&Database::create_fulltext_index>>(), kVector,
     "create_fulltext_index($self, label, property)\n--\n\n"
     "Create a fulltext index on (label, property). Accelerates\n"
     "`CONTAINS` / `STARTS WITH` / `ENDS WITH` Cypher predicates via\n"
     "SQLite FTS5 (trigram tokenizer, case-sensitive)."},
    {"create_fulltext_index_ci",
     write_vector<kCreateFtsCiSig, &index_one<&Database::create_fulltext_index_ci>>(), kVector,
     "create_fulltext_index_ci($self, label, property)\n--\n\n"
     "Create a case-insensitive fulltext index on (label, property).\n\n"
     "Backed by SQLite FTS5's `trigram case_sensitive 0` tokenizer — plain\n"
     "`CONTAINS` / `STARTS WITH` / `ENDS WITH` against this property\n"
     "becomes case-insensitive and FTS-accelerated."},
    {"create_fulltext_index_word",
     write_vector<kCreateFtsWordSig, &index_one<&Database::create_fulltext_index_word>>(), kVector,
     "create_fulltext_index_word($self, label, property)\n--\n\n"
     "Create a word-tokenized fulltext index on (label, property).\n\n"
     "Backed by SQLite FTS5's `unicode61` tokenizer — enables the\n"
     "`fts.search` procedure for BM25-ranked full-text search over\n"
     "natural-language text."},
    {"create_fulltext_index_word_multi",
     write_vector<kCreateFtsMultiSig, &index_many<&Database::create_fulltext_index_word_multi>>(),
     kVector,
     "create_fulltext_index_word_multi($self, label, properties)\n--\n\n"
     "Create a multi-property word-tokenized fulltext index on `label`.\n\n"
     "One FTS5 virtual table covers all listed properties. Use with\n"
     "`CALL fts.search(label, '*', query)` to search across all\n"
     "columns, or `CALL fts.search(label, property, query)` to scope\n"
     "to one column."},
    {"drop_fulltext_index", write_vector<kDropFtsSig, &index_one<&Database::drop_fulltext_index>>(),
     kVector,
     "drop_fulltext_index($self, label, property)\n--\n\n"
     "Drop a fulltext index on (label, property)."},
    {"batch_create_nodes", write_vector<kBatchNodesSig, &batch_create_nodes>(), kVector,
     "batch_create_nodes($self, label, nodes)\n--\n\n"
     "Create multiple nodes with the same label in a single batch.\n\n"
     "Returns a list of node IDs (as integers). Implemented as one Cypher\n"
     "`UNWIND $rows AS p CREATE (n:Label) SET n = p RETURN id(n)` query."},
    {"batch_create_edges", write_vector<kBatchEdgesSig, &batch_create_edges>(), kVector,
     "batch_create_edges($self, edge_type, edges)\n--\n\n"
     "Create multiple edges of the same type. Each edge is a tuple of\n"
     "`(src_id, dst_id)` or `(src_id, dst_id, {props})`.\n\n"
     "Implemented as one Cypher\n"
     "`UNWIND $rows AS row MATCH (a),(b) WHERE id(a)=row.s AND id(b)=row.d\n"
     " CREATE (a)-[r:T]->(b) SET r = row.p` query."},
    {"commit", as_cfunction<&noargs_entry<Write, BorrowMode::Exclusive, &commit<Write>>>(),
     METH_NOARGS, "commit($self)\n--\n\nCommit the transaction."},
    {"rollback", as_cfunction<&noargs_entry<Write, BorrowMode::Exclusive, &rollback>>(),
     METH_NOARGS, "rollback($self)\n--\n\nRollback the transaction."},
    {"__enter__", as_cfunction<&noargs_entry<Write, BorrowMode::Shared, &enter<Write>>>(),
     METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", write_vector<kWriteExitSig, &exit_tx<Write>>(), kVector,
     "__exit__($self, exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The dealloc slot matters for a transaction dropped without an ending: destroying its payload
// rolls back and returns the core database to the parent.
PyType_Slot write_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("Wraps a read-write transaction. It holds the core database for the\n"
                       "duration of the transaction and returns it to the Database object on\n"
                       "commit, rollback or context-manager exit.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<Write>)},
    {Py_tp_methods, write_methods},
    {0, nullptr},
};

PyType_Spec write_spec = {"builtins.WriteTransaction", static_cast<int>(sizeof(Cell<Write>)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, write_slots};
PyObject* write_type_slot = nullptr;

}  // namespace

PyObject* ReadTransactionClass::type() { return class_from_spec(read_type_slot, read_spec); }
PyObject* WriteTransactionClass::type() { return class_from_spec(write_type_slot, write_spec); }

}  // namespace tessaryn::py

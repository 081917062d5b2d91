// Explicit and guarded transactions of the core handle, their errors and warnings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>

#include "db.h"
#include "log.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::TempDir;

// Checks how a Database handle begins, ends and loses transactions, both through begin_read,
// begin_write, commit and rollback and through the guards from read_tx and write_tx. The tests
// compare two views that have to agree in the end: the handle's tx_state and SQLite's own
// autocommit flag. A commit hook or a released savepoint brings about failures that are hard to
// cause otherwise, and a capture sink collects the warnings given when a transaction is left
// unfinished. After a transaction is lost, the handle refuses work until rollback is called.
std::unique_ptr<Database> open_file(const std::string& path, std::uint32_t busy_ms = 5000) {
  Config config;
  config.busy_timeout_ms = busy_ms;
  auto db = Database::open(path, config);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// Builds the full expected error: nested("begin_read", "Write") gives "transaction error:
// begin_read: a Write transaction is already active", followed by the rest of the sentence and the
// hint.
std::string nested(const char* op, const char* state) {
  return std::string("transaction error: ") + op + ": a " + state +
         " transaction is already active; nested transactions are not supported\n  hint: "
         "commit or roll back the current transaction before beginning another";
}

// The name is pasted into the SQL between quotes, so it must not contain one itself. A prepare or
// step that fails counts as "not there".
bool table_exists(Database& db, const char* name) {
  auto stmt = db.connection().prepare(std::string("SELECT 1 FROM sqlite_master WHERE name = '") +
                                      name + "'");
  return stmt && stmt->step().value_or(false);
}

// Makes every COMMIT on the connection fail (SQLite turns it into a rollback).
int refuse_commit(void*) { return 1; }

// The same text is expected from two events: a handle destroyed with an open transaction, and a
// call of roll_back_abandoned.
constexpr std::string_view kDroppedHandle =
    "Database dropped with an open transaction; auto-rolled back. This usually indicates a "
    "binding bug — pair begin_* with commit/rollback.";

// `sink` caught exactly one event: a warning of `target` with `message` (and the field `state`
// when given).
void expect_one_warning(const log::CaptureSink& sink, std::string_view target,
                        std::string_view message, std::string_view state = {}) {
  auto records = sink.records();
  // This has to be an ASSERT, because the lines below read records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, target);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].message, message);
  if (!state.empty()) {
    ASSERT_NE(records[0].field("state"), nullptr);
    EXPECT_EQ(*records[0].field("state"), state);
  }
}

// Counts the nodes as the handle sees them now, inside an open transaction too. A failed query
// gives -1, which no real count equals.
std::int64_t node_count(Database& d) {
  auto rows = d.run_query("MATCH (n) RETURN count(n) AS c", nullptr);
  EXPECT_TRUE(rows) << rows.error();
  return rows ? (*rows)[0].get("c")->as<std::int64_t>() : -1;
}

TEST(Transactions, NestedBeginsNameOperationAndState) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_read());
  EXPECT_EQ(d.begin_read().error().to_string(), nested("begin_read", "Read"));
  EXPECT_EQ(d.begin_write().error().to_string(), nested("begin_write", "Read"));
  EXPECT_EQ(d.read_tx().error().to_string(), nested("read_tx", "Read"));
  EXPECT_EQ(d.write_tx().error().to_string(), nested("write_tx", "Read"));
  // The target's directory does not exist, yet the error is about the transaction: the state is
  // checked before the path matters.
  EXPECT_EQ(d.snapshot_to("/nonexistent/x.db").error().to_string(), nested("snapshot_to", "Read"));
  // The five refused calls left the read transaction as it was, so the commit below still has
  // something to end.
  EXPECT_EQ(d.tx_state(), TxState::Read);
  ASSERT_TRUE(d.commit());
  ASSERT_TRUE(d.begin_write());
  EXPECT_EQ(d.begin_read().error().to_string(), nested("begin_read", "Write"));
  ASSERT_TRUE(d.rollback());
  EXPECT_EQ(d.tx_state(), TxState::None);
}

// With nothing open, each call returns an error of its own wording and the state stays None, so an
// unpaired commit or rollback is noticed and does no harm to the handle.
TEST(Transactions, CommitOrRollbackWithoutTransaction) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)->commit().error().to_string(),
            "transaction error: no active transaction to commit");
  EXPECT_EQ((*db)->rollback().error().to_string(),
            "transaction error: no active transaction to roll back");
  EXPECT_EQ((*db)->tx_state(), TxState::None);
}

TEST(Transactions, DroppedHandleRollsBackWithOneWarning) {
  TempDir dir;
  const std::string path = dir.file("drop.db");
  {
    // Created before the handle and destroyed after it, so it is still listening when reset rolls
    // back and logs.
    log::CaptureSink sink;
    auto db = open_file(path);
    ASSERT_TRUE(db->begin_write());
    ASSERT_TRUE(db->connection().execute_batch("CREATE TABLE written(x)"));
    db.reset();
    expect_one_warning(sink, "tessaryn::db", kDroppedHandle, "Write");
  }
  auto db = open_file(path);
  // A new handle reads what really reached the file, so the missing table shows that the rollback
  // took place on disk and not just in the old handle.
  EXPECT_FALSE(table_exists(*db, "written"));
  // A handle dropped with no open transaction has to stay silent, so the warning is tied to
  // unfinished work and not to closing as such.
  log::CaptureSink sink;
  db.reset();
  EXPECT_TRUE(sink.records().empty());
}

// The owner of an explicit transaction went away: rolled back with the dropped-handle warning,
// and the handle, in-memory data included, stays.
TEST(Transactions, AbandonedTransactionRollsBackWithOneWarningAndKeepsTheHandle) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.run_query("CREATE (:Kept)", nullptr));
  // In the first round the transaction is simply left open. In the second a refused commit has
  // already ended it inside SQLite while the handle still says Write. Both have to end in the same
  // warning and the same state.
  for (const char* lose : {"", "refused commit"}) {
    SCOPED_TRACE(lose);
    ASSERT_TRUE(d.begin_write());
    ASSERT_TRUE(d.run_query("CREATE (:Lost)", nullptr));
    if (*lose != '\0') {
      sqlite3_commit_hook(d.connection().raw(), &refuse_commit, nullptr);
      ASSERT_FALSE(d.commit());
      // The hook is removed at once, as it would otherwise refuse later commits on this connection
      // as well.
      sqlite3_commit_hook(d.connection().raw(), nullptr, nullptr);
    }
    log::CaptureSink sink;
    d.roll_back_abandoned();
    // The second call finds no transaction and has to do nothing. If it warned again, the check
    // for exactly one warning would fail.
    d.roll_back_abandoned();
    expect_one_warning(sink, "tessaryn::db", kDroppedHandle, "Write");
    EXPECT_EQ(d.tx_state(), TxState::None);
    // Only the :Kept node remains in both rounds. It was committed before the loop, and being in
    // memory it would be lost if the handle were reopened.
    EXPECT_EQ(node_count(d), 1);
  }
}

TEST(Transactions, UnfinishedWriteGuardWarnsOnceAndRollsBack) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  {
    log::CaptureSink sink;
    {
      auto guard = d.write_tx();
      ASSERT_TRUE(guard);
      // The write goes through the guard, which then leaves its scope without commit or rollback.
      // That is what sets off the warning checked below.
      ASSERT_TRUE(guard->transaction().execute_batch("CREATE TABLE lost(x)"));
    }
    expect_one_warning(
        sink, "tessaryn::transaction",
        "WriteTxGuard dropped without commit or rollback; transaction will be rolled back. "
        "Call `tx.commit()` to persist writes, or `tx.rollback()` to silence this warning.");
  }
  // True means that SQLite itself has no transaction open. The tx_state check below covers the
  // handle's own record, which could differ.
  EXPECT_TRUE(d.connection().is_autocommit());
  EXPECT_FALSE(table_exists(d, "lost"));
  EXPECT_EQ(d.tx_state(), TxState::None);

  // A fresh sink for the cases that must not warn: a write guard that was committed, and a read
  // guard that had nothing to lose.
  log::CaptureSink sink;
  {
    auto guard = d.write_tx();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->transaction().execute_batch("CREATE TABLE kept(x)"));
    ASSERT_TRUE(guard->commit());
  }
  {
    auto guard = d.read_tx();  // an unfinished read guard rolls back silently
    ASSERT_TRUE(guard);
  }
  EXPECT_TRUE(sink.records().empty());
  EXPECT_TRUE(table_exists(d, "kept"));
  EXPECT_TRUE(d.connection().is_autocommit());
}

// A sink that fails on every event, as a host's logging might; restores the previous sink.
class ThrowingSink {
 public:
  // set_sink hands back the sink it replaces. It is kept in previous_ so that the destructor can
  // put it back.
  ThrowingSink()
      : previous_(log::set_sink([](const log::Event&) { throw std::runtime_error("sink down"); })) {
  }
  // Without this the throwing sink would stay installed and break whatever logs next in the same
  // process.
  ~ThrowingSink() { log::set_sink(std::move(previous_)); }

 private:
  log::Sink previous_;
};

TEST(Transactions, DroppingStillRollsBackWhenLoggingThrows) {
  TempDir dir;
  const std::string path = dir.file("sink.db");
  {
    // Declared before the handle so that it is active while both the guard and the handle are
    // dropped. An exception that escaped from a destructor would normally end the process, so
    // getting past this block at all is part of the test.
    ThrowingSink sink;
    auto db = open_file(path);
    {
      auto guard = db->write_tx();
      ASSERT_TRUE(guard);
      ASSERT_TRUE(guard->transaction().execute_batch("CREATE TABLE from_guard(x)"));
    }
    // The guard's rollback is checked before the handle starts its own transaction, which would
    // otherwise be refused as nested.
    EXPECT_TRUE(db->connection().is_autocommit());
    ASSERT_TRUE(db->begin_write());
    ASSERT_TRUE(db->connection().execute_batch("CREATE TABLE from_handle(x)"));
    db.reset();
  }
  auto db = open_file(path);
  EXPECT_FALSE(table_exists(*db, "from_guard"));
  EXPECT_FALSE(table_exists(*db, "from_handle"));
}

TEST(Transactions, FinalizedGuardIsABrokenInvariant) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  auto guard = (*db)->read_tx();
  ASSERT_TRUE(guard);
  ASSERT_TRUE(guard->commit());
  // Using a guard after its commit is a mistake in the calling code, so it throws InternalError
  // and does not come back as a Result the caller might handle.
  EXPECT_THROW((void)guard->commit(), InternalError);
  EXPECT_THROW((void)guard->transaction(), InternalError);
}

TEST(Transactions, CommitThatEndsTheTransactionLeavesOnlyRollback) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_write());
  ASSERT_TRUE(d.run_query("CREATE (:A)", nullptr));
  // From here SQLite turns the next commit into a rollback, so the handle's transaction ends
  // without the handle having asked for it.
  sqlite3_commit_hook(d.connection().raw(), &refuse_commit, nullptr);
  auto committed = d.commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().is<err::Storage>());
  EXPECT_FALSE(committed.error().hint().has_value());
  sqlite3_commit_hook(d.connection().raw(), nullptr, nullptr);

  // SQLite rolled back on its own: the state stays Write, and whatever the caller tries next
  // names the first failure instead of running in autocommit.
  EXPECT_EQ(d.tx_state(), TxState::Write);
  EXPECT_TRUE(d.transaction_lost());
  // Later errors quote the message of the first failure, so a caller who ignored that one still
  // learns the cause.
  const std::string lost = "storage error: the transaction was rolled back by an earlier error: " +
                           committed.error().get_if<err::Storage>()->source.message;
  // A query, a second commit, an index operation and a batch are all refused. In autocommit each
  // write would have been stored on its own, outside the transaction the caller believes is open.
  auto later = {d.run_query("CREATE (:C)", nullptr).error(), d.commit().error(),
                d.create_index("A", "p").error(), d.batch_create_nodes("B", {}).error()};
  for (const Error& error : later) EXPECT_EQ(error.to_string(), lost);

  // ROLLBACK has nothing left to do; the handle is usable again and kept nothing.
  ASSERT_TRUE(d.rollback());
  EXPECT_EQ(d.tx_state(), TxState::None);
  EXPECT_FALSE(d.transaction_lost());
  EXPECT_EQ(node_count(d), 0);
  // A full begin and commit shows that the hook is gone and that no trace of the lost state
  // remains.
  ASSERT_TRUE(d.begin_write());
  ASSERT_TRUE(d.commit());

  // A guard's failed commit leaves no transaction open.
  auto fresh = Database::open_memory();
  ASSERT_TRUE(fresh);
  // The same failure through a guard ends differently: the handle returns to None by itself, while
  // after begin_write it stays in Write until rollback is called.
  auto guard = (*fresh)->write_tx();
  ASSERT_TRUE(guard);
  sqlite3_commit_hook((*fresh)->connection().raw(), &refuse_commit, nullptr);
  EXPECT_FALSE(guard->commit());
  EXPECT_TRUE((*fresh)->connection().is_autocommit());
  EXPECT_EQ((*fresh)->tx_state(), TxState::None);
}

// A statement whose rows are taken by `take` inside the write transaction of `d`.
Result<std::vector<cypher::Row>> create_taking(Database& d, const TakeRows& take) {
  // The statement creates two :S nodes and gives their rows to take, so a take that fails does so
  // after the writes were made.
  return d.run_query("UNWIND [1, 2] AS i CREATE (:S {i: i}) RETURN i", nullptr, &take);
}

TEST(Transactions, ExceptionInAStatementTakesItBackAndKeepsTheTransaction) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_write());
  ASSERT_TRUE(d.run_query("CREATE (:A)", nullptr));
  // Stands for a host that runs out of memory while it converts the answer, when the nodes already
  // exist in the transaction.
  auto throwing = [](const std::vector<cypher::Row>&) -> Result<void> { throw std::bad_alloc(); };
  EXPECT_THROW((void)create_taking(d, TakeRows(throwing)), std::bad_alloc);
  auto ids_throwing = [](const std::vector<NodeId>&) -> Result<void> { throw std::bad_alloc(); };
  const TakeIds take_ids(ids_throwing);
  // One node without properties is created before the ids are handed over, so this exception too
  // arrives after a write.
  EXPECT_THROW((void)d.batch_create_nodes("S", {ValueMap{}}, &take_ids), std::bad_alloc);

  // Both were taken back whole; the transaction goes on and commits what else it holds.
  EXPECT_FALSE(d.transaction_lost());
  ASSERT_TRUE(d.run_query("CREATE (:B)", nullptr));
  ASSERT_TRUE(d.commit());
  // The two nodes are :A and :B. The two :S nodes of the query and the one of the batch were
  // undone, each back to the start of its own statement.
  EXPECT_EQ(node_count(d), 2);
}

TEST(Transactions, StatementThatCannotBeTakenBackLosesTheTransaction) {
  // A savepoint that cannot be rolled back to, as when memory runs out again while a failed
  // statement is taken back: here the statement's own savepoint is gone by then.
  auto release_then_fail = [](Database& d) {
    // The parameter is generic so that one lambda serves both as TakeRows, which gets rows, and as
    // TakeIds, which gets node ids.
    return [&d](const auto&) -> Result<void> {
      // RELEASE folds the statement's work into the surrounding transaction and removes the
      // savepoint. When the error returned below asks for a rollback to it, there is nothing left
      // to go back to.
      EXPECT_TRUE(d.connection().execute_batch("RELEASE tessaryn_statement"));
      return tl::make_unexpected(Error::transaction("the answer failed"));
    };
  };
  // The first failure is quoted whole, with its own "transaction error" prefix, behind the prefix
  // of the storage error.
  const std::string lost =
      "storage error: the transaction was rolled back by an earlier error: transaction error: "
      "the answer failed";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "statement");
    auto db = Database::open_memory();
    ASSERT_TRUE(db);
    Database& d = **db;
    ASSERT_TRUE(d.begin_write());
    ASSERT_TRUE(d.run_query("CREATE (:A)", nullptr));
    auto fail = release_then_fail(d);
    if (batch) {
      const TakeIds take(fail);
      EXPECT_FALSE(d.batch_create_nodes("S", {ValueMap{}}, &take));
    } else {
      EXPECT_FALSE(create_taking(d, TakeRows(fail)));
    }
    // Before, the statement's nodes stayed in the transaction and the commit kept them.
    EXPECT_TRUE(d.transaction_lost());
    EXPECT_EQ(d.run_query("CREATE (:B)", nullptr).error().to_string(), lost);
    EXPECT_EQ(d.commit().error().to_string(), lost);
    ASSERT_TRUE(d.rollback());
    // The count is 0 and not 1: since the statement could not be undone alone, the whole
    // transaction went, including the :A node made before it.
    EXPECT_EQ(node_count(d), 0);
  }
}

TEST(Transactions, SecondWriterTimesOut) {
  TempDir dir;
  const std::string path = dir.file("busy.db");
  auto first = open_file(path);
  // SQLite allows one writer at a time, and a busy timeout of 50 ms makes the second handle give
  // up quickly where the default of 5000 would hold up the test.
  auto second = open_file(path, 50);
  ASSERT_TRUE(first->begin_write());
  auto begun = second->begin_write();
  ASSERT_FALSE(begun);
  EXPECT_TRUE(begun.error().is<err::Storage>());
  // A begin that timed out leaves the handle with no transaction, so the same handle can try again
  // once the first writer has committed.
  EXPECT_EQ(second->tx_state(), TxState::None);
  ASSERT_TRUE(first->commit());
  EXPECT_TRUE(second->begin_write());
  EXPECT_TRUE(second->rollback());
}

}  // namespace
}  // namespace tessaryn

// Index operations of the handle (write-transaction requirement, generation) and snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::TempDir;

// Exercises the index operations of a Database handle and its snapshot_to call, mostly on
// in-memory databases. The index tests follow two pieces of handle state, the transaction state
// and the schema generation: an operation needs an open write transaction, raises the generation
// when it succeeds and leaves both alone when it fails. The snapshot tests copy a database to a
// new file and reopen it, or pass a target that must be refused and check the exact error and that
// nothing was written or overwritten.
TEST(IndexOperations, RequireAnOpenWriteTransaction) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  const std::string hint = "\n  hint: call begin_write before this operation";
  EXPECT_EQ(
      d.create_index("Person", "name").error().to_string(),
      "transaction error: create_index: requires an active write transaction (state: None)" + hint);
  ASSERT_TRUE(d.begin_read());
  EXPECT_EQ(d.create_fulltext_index_word_multi("Person", {"a", "b"}).error().to_string(),
            "transaction error: create_fulltext_index_word_multi: requires an active write "
            "transaction (state: Read)" +
                hint);
  EXPECT_EQ(d.drop_fulltext_index("Person", "name").error().to_string(),
            "transaction error: drop_fulltext_index: requires an active write transaction "
            "(state: Read)" +
                hint);
  // Refused operations neither raise the generation nor end the read transaction that was open
  // when they were called.
  EXPECT_EQ(d.schema_generation(), 0u);
  EXPECT_EQ(d.tx_state(), TxState::Read);
}

TEST(IndexOperations, FailureLeavesGenerationAndTransaction) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_write());
  // Dropping an index that does not exist is an error, not a silent success. The bad label further
  // down fails in another way, and after both the write transaction is still open and usable.
  auto dropped = d.drop_index("Person", "name");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), Error::index_not_found("Person", {"name"}));
  EXPECT_FALSE(d.create_index("bad-label", "name"));
  EXPECT_EQ(d.schema_generation(), 0u);
  EXPECT_EQ(d.tx_state(), TxState::Write);
}

// The generation is traced through one transaction: 1 after the create, still 1 after the refused
// duplicate, 2 after the rollback. It only moves forward, so undoing the index does not bring back
// the earlier number.
TEST(IndexOperations, SuccessRetiresPlansEvenWhenRolledBack) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_write());
  ASSERT_TRUE(d.create_index("Person", "name"));
  EXPECT_EQ(d.schema_generation(), 1u);
  auto again = d.create_index("Person", "name");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), Error::index_already_exists("Person", {"name"}));
  EXPECT_EQ(d.schema_generation(), 1u);
  ASSERT_TRUE(d.rollback());
  // The rollback retires the plans made inside too: it can bring back a schema cookie.
  EXPECT_EQ(d.schema_generation(), 2u);
  ASSERT_TRUE(d.begin_write());
  // The rollback took the index away, so the drop finds nothing. This shows that the generation
  // went up although the schema is back where it started.
  EXPECT_EQ(d.drop_index("Person", "name").error(), Error::index_not_found("Person", {"name"}));
  ASSERT_TRUE(d.rollback());
}

TEST(IndexOperations, EachOperationReachesItsIndexKind) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  Database& d = **db;
  ASSERT_TRUE(d.begin_write());
  ASSERT_TRUE(d.create_composite_index("Person", {"first", "last"}));
  ASSERT_TRUE(d.create_fulltext_index("Doc", "a"));
  ASSERT_TRUE(d.create_fulltext_index_ci("Doc", "b"));
  ASSERT_TRUE(d.create_fulltext_index_word("Doc", "c"));
  ASSERT_TRUE(d.create_fulltext_index_word_multi("Note", {"title", "body"}));
  ASSERT_TRUE(d.drop_composite_index("Person", {"first", "last"}));
  // The index on b was made by the _ci variant, yet the plain drop finds it by label and property
  // alone.
  ASSERT_TRUE(d.drop_fulltext_index("Doc", "b"));
  // Five creates and two drops succeeded, and each raised the generation by one, giving 7.
  EXPECT_EQ(d.schema_generation(), 7u);
  ASSERT_TRUE(d.commit());
}

TEST(Snapshot, WritesASelfContainedDatabase) {
  TempDir dir;
  auto db = Database::open(dir.file("source.db"), Config{});
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->begin_write());
  // An ordinary SQL table written beside the index shows that the copy takes the whole file and
  // not just the graph's own tables.
  ASSERT_TRUE(
      (*db)->connection().execute_batch("CREATE TABLE marker(x); INSERT INTO marker VALUES (42)"));
  ASSERT_TRUE((*db)->create_index("Person", "name"));
  ASSERT_TRUE((*db)->commit());
  const std::string target = dir.file("snap.db");
  ASSERT_TRUE((*db)->snapshot_to(target));
  // A leftover -wal file would mean that part of the data sits outside the target, and moving the
  // target alone would lose it.
  EXPECT_FALSE(std::filesystem::exists(target + "-wal"));
  // The handle is closed before its files are deleted. With the source and its -wal and -shm files
  // gone, whatever the copy answers below has to come from the target itself.
  db->reset();
  std::filesystem::remove(dir.file("source.db"));
  std::filesystem::remove(dir.file("source.db-wal"));
  std::filesystem::remove(dir.file("source.db-shm"));

  auto copy = Database::open(target, Config{});
  ASSERT_TRUE(copy) << copy.error();
  {
    // The inner scope ends the statement before begin_write, so no half-read SELECT is pending
    // when the write transaction opens.
    auto stmt = (*copy)->connection().prepare("SELECT x FROM marker");
    ASSERT_TRUE(stmt);
    // An error while stepping becomes false here, so it fails the assertion just as a missing row
    // does.
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_int64(0).value_or(0), 42);
  }
  // The index came along: it can be dropped from the copy.
  ASSERT_TRUE((*copy)->begin_write());
  EXPECT_TRUE((*copy)->drop_index("Person", "name"));
  ASSERT_TRUE((*copy)->rollback());
}

TEST(Snapshot, RefusesAnExistingTargetAndLeavesIt) {
  TempDir dir;
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  const std::string target = dir.file("taken");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the snapshot is tried.
  std::ofstream(target) << "keep me";
  auto result = (*db)->snapshot_to(target);
  ASSERT_FALSE(result);
  const auto* storage = result.error().get_if<err::Storage>();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->source.code, 14);
  EXPECT_EQ(result.error().to_string(),
            "storage error: snapshot target already exists: " + target +
                "\n  hint: VACUUM INTO requires the destination path to not exist; pick a fresh "
                "path or delete it first");
  // Reading the file back shows that the refusal came before anything was written to the target.
  std::ifstream in(target);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");

  // A target in a directory that does not exist is also a storage error, but it carries no hint,
  // as picking a fresh path or deleting the file would not help there.
  auto missing_dir = (*db)->snapshot_to(dir.file("no/such/dir.db"));
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().is<err::Storage>());
  EXPECT_FALSE(missing_dir.error().hint().has_value());
}

// An existing target whose name is not valid UTF-8 is shown with one replacement character for
// each invalid sequence: a cut-short three-byte sequence is one, not one per byte.
TEST(Snapshot, ShowsAnInvalidTargetNameWithReplacementCharacters) {
  TempDir dir;
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  // The bytes E2 82 begin a three-byte sequence that the x cuts short, and FF cannot occur in
  // UTF-8 at all. That makes two invalid sequences, so the message shows one replacement character
  // (EF BF BD) before the x and one after it.
  const std::string target = dir.file(
      "taken\xE2\x82"
      "x\xFF");
  std::ofstream(target) << "keep me";
  auto result = (*db)->snapshot_to(target);
  ASSERT_FALSE(result);
  const auto* storage = result.error().get_if<err::Storage>();
  ASSERT_NE(storage, nullptr);
  // The message is checked on the error's source, so the comparison does not depend on the prefix
  // and hint that to_string adds.
  EXPECT_EQ(storage->source.message, "snapshot target already exists: " + dir.file("taken") +
                                         "\xEF\xBF\xBD"
                                         "x\xEF\xBF\xBD");
}

// SQLite reads the VACUUM INTO target as a C string, so a NUL byte would silently cut the path
// short and write the copy somewhere the caller never named.
TEST(Snapshot, RefusesAPathWithANulByte) {
  TempDir dir;
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  const std::string cut = dir.file("snap");
  // The length of 4 is needed: without it the string would be built from a C string that ends at
  // the leading NUL, and the path would be just snap.
  auto result = (*db)->snapshot_to(cut + std::string("\0.db", 4));
  ASSERT_FALSE(result);
  const auto* storage = result.error().get_if<err::Storage>();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->source.code, 14);
  EXPECT_EQ(result.error().to_string(),
            "storage error: snapshot target path contains a NUL character");
  // This is the shortened name that a C string reading of the path would have created.
  EXPECT_FALSE(std::filesystem::exists(cut));
}

// SQLite takes an empty VACUUM INTO target for a temporary file: the snapshot would vanish.
TEST(Snapshot, RefusesAnEmptyPath) {
  // No transaction is open here, so the refusal comes from the path alone.
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  auto result = (*db)->snapshot_to("");
  ASSERT_FALSE(result);
  const auto* storage = result.error().get_if<err::Storage>();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->source.code, 14);
  EXPECT_EQ(result.error().to_string(), "storage error: snapshot target path is empty");
  EXPECT_FALSE(result.error().hint().has_value());
}

}  // namespace
}  // namespace tessaryn

/*
 * Exercises fulltext indexes kept as FTS5 virtual tables, one table for each index, with the node
 * id as rowid. There is no separate list of indexes: label, properties and kind are read back from
 * the table's name and its stored CREATE statement, so many tests make tables by hand and check
 * what the catalogue makes of them. Others create indexes over stored nodes, look terms up, and
 * pass old and new properties to sync_fts_rows to see which rows change. Tables come in three name
 * forms: with $ between the parts, an older one with underscores, and a numbered one for several
 * properties.
 */
#include "storage/fts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/graph_db.h"
#include "storage/index_test_nodes.h"
#include "types.h"

namespace tessaryn {
namespace {

using Names = std::vector<std::string>;

class FtsTest : public testing::GraphDbTest {
 protected:
  // Puts the statement into the failure message, as most callers build it from pieces.
  void sql(const std::string& text) {
    auto r = conn().execute_batch(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
  }

  // A table made the way an index of the given tokenizer is made.
  void make_fts(const std::string& name, const std::string& columns, const std::string& tokenizer) {
    // The column list goes in as ready SQL without quoting, which lets a test declare column names
    // that create_fts_index would refuse.
    sql("CREATE VIRTUAL TABLE \"" + name + "\" USING fts5(" + columns + ", tokenize='" + tokenizer +
        "')");
  }

  std::vector<FulltextIndexInfo> catalogue() {
    auto r = list_fts_indexes(conn());
    EXPECT_TRUE(r) << r.error().to_string();
    // A failed listing is recorded and then shown as an empty list, so the comparison that follows
    // fails too instead of crashing.
    return r ? *r : std::vector<FulltextIndexInfo>{};
  }

  // The rows of a table as "rowid:col1|col2" texts, in rowid order.
  std::vector<std::string> rows(const std::string& table, const Names& columns) {
    std::string select = "SELECT rowid";
    for (const std::string& c : columns) select += ", \"" + c + "\"";
    auto stmt = conn().prepare(select + " FROM \"" + table + "\" ORDER BY rowid");
    EXPECT_TRUE(stmt) << stmt.error().to_string();
    std::vector<std::string> out;
    while (*stmt->step()) {
      std::string row = std::to_string(*stmt->column_int64(0)) + ":";
      // Column 0 is the rowid, so the property at index i is read from column i + 1.
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) row += "|";
        int col = static_cast<int>(i + 1);
        // NULL is written out as a word to tell a property that has no text from one holding an
        // empty text.
        row += stmt->column_type(col) == sqlite::StorageClass::Null
                   ? std::string("NULL")
                   : std::string(*stmt->column_text(col));
      }
      out.push_back(row);
    }
    return out;
  }

  // Statements run since the last call, counted with SQLite's total changes.
  std::int64_t total_changes() {
    // SQLite counts changed rows from the opening of the connection, so one value means little by
    // itself. Compare two calls made around the write in question.
    auto stmt = conn().prepare("SELECT total_changes()");
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
  }

  std::vector<std::uint64_t> lookup_ids(std::string_view label, std::string_view property,
                                        std::string_view term) {
    auto r = fts_lookup(conn(), label, property, term);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::uint64_t> ids;
    // No answer, for a term too short to search, and an answer without hits both end as an empty
    // list here. Tests that need to tell them apart call fts_lookup themselves.
    if (r && *r)
      for (const FtsHit& h : **r) ids.push_back(h.node_id.value);
    return ids;
  }
};

FulltextIndexInfo fts(std::string label, Names props, std::string table, FulltextKind kind) {
  return FulltextIndexInfo{label, props, table, kind};
}

TEST(FtsKindTest, TokenizersAndKindTexts) {
  // These texts go into the CREATE statement, and the catalogue later tells the kind from them.
  // Changing one also changes how existing tables are read.
  EXPECT_EQ(fts_tokenizer(FulltextKind::Trigram), "trigram case_sensitive 1");
  EXPECT_EQ(fts_tokenizer(FulltextKind::TrigramCi), "trigram case_sensitive 0");
  EXPECT_EQ(fts_tokenizer(FulltextKind::Word), "unicode61");
  EXPECT_EQ(fts_kind_text(FulltextKind::Trigram), "fulltext");
  EXPECT_EQ(fts_kind_text(FulltextKind::TrigramCi), "fulltext_ci");
  EXPECT_EQ(fts_kind_text(FulltextKind::Word), "fulltext_word");
}

TEST_F(FtsTest, CatalogueReadsNamesAndStoredStatements) {
  make_fts("node_fts$Doc$body", "content", "trigram case_sensitive 1");
  make_fts("node_fts_Doc_title", "content", "trigram case_sensitive 0");
  // The numbered form names only the label. The properties come from the column list of the stored
  // statement, in the order declared.
  make_fts("node_fts_multi_Post_1", "\"title\", \"body\"", "unicode61");
  make_fts("node_fts_multi_My_Label_2", "\"a\"", "unicode61");
  make_fts("node_fts_My_Label_name", "content", "unicode61");  // older form, label cut at first _
  make_fts("node_fts$Bad$x$y", "content", "unicode61");        // property outside the rule
  // A doubled quote inside a quoted name is one quote character, so this declares a single odd
  // second column and runs nothing else. Its name breaks the naming rule and the table is left out
  // of the catalogue.
  make_fts("node_fts_multi_Evil_1", "\"a\", \"b\"\"); DROP TABLE nodes; --\"", "unicode61");
  // The name has the right prefix, but only a virtual table can be an index.
  sql("CREATE TABLE node_fts_plain (x)");  // not a virtual table
  // The entries come in the order the tables were made. Three of the eight are missing: the two
  // with names outside the rule and the plain table.
  EXPECT_EQ(catalogue(),
            (std::vector<FulltextIndexInfo>{
                fts("Doc", {"body"}, "node_fts$Doc$body", FulltextKind::Trigram),
                fts("Doc", {"title"}, "node_fts_Doc_title", FulltextKind::TrigramCi),
                fts("Post", {"title", "body"}, "node_fts_multi_Post_1", FulltextKind::Word),
                fts("My_Label", {"a"}, "node_fts_multi_My_Label_2", FulltextKind::Word),
                fts("My", {"Label_name"}, "node_fts_My_Label_name", FulltextKind::Word),
            }));

  // Any property of a multi-property index leads to its kind, not just the first one.
  EXPECT_EQ(*fts_kind_for(conn(), "Post", "body"), FulltextKind::Word);
  EXPECT_EQ(*fts_kind_for(conn(), "Doc", "title"), FulltextKind::TrigramCi);
  auto none = fts_kind_for(conn(), "Doc", "nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().to_string(),
      "index not found: :Doc(nothing)\n  hint: no fulltext index covers this (label, property)");
}

TEST_F(FtsTest, EmptyFileHasNoFulltextIndexes) { EXPECT_TRUE(catalogue().empty()); }

TEST_F(FtsTest, ResolveAndDropBothSingleForms) {
  make_fts("node_fts_Doc_title", "content", "unicode61");
  make_fts("node_fts_My_Label_name", "content", "unicode61");
  EXPECT_EQ(*resolve_fts_table_name(conn(), "Doc", "title"), "node_fts_Doc_title");
  // With no index there, the result is the name a new one would get, in the $ form. Getting a name
  // back therefore does not show that the table exists.
  EXPECT_EQ(*resolve_fts_table_name(conn(), "Doc", "body"), "node_fts$Doc$body");
  // the ambiguous older name belongs to My, not to My_Label
  EXPECT_EQ(*resolve_fts_table_name(conn(), "My_Label", "name"), "node_fts$My_Label$name");
  // The older form is split at the first underscore after the prefix, so node_fts_My_Label_name
  // reads as My and Label_name.
  EXPECT_EQ(*resolve_fts_table_name(conn(), "My", "Label_name"), "node_fts_My_Label_name");
  auto bad = resolve_fts_table_name(conn(), "Doc", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "invalid name '': must contain only ASCII letters, digits, or underscores");

  ASSERT_TRUE(drop_fts_index(conn(), "Doc", "title"));
  auto gone = drop_fts_index(conn(), "Doc", "title");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(),
            "index not found: :Doc(title)\n  hint: no fulltext index on this (label, property)");
  // Dropping by the pair My_Label and name must not reach the older table that belongs to My. That
  // table is the one still listed below.
  EXPECT_FALSE(drop_fts_index(conn(), "My_Label", "name"));
  EXPECT_EQ(catalogue().size(), 1u);
}

TEST_F(FtsTest, LookupKindsAndShortTerms) {
  make_fts("node_fts$Doc$cs", "content", "trigram case_sensitive 1");
  make_fts("node_fts$Doc$ci", "content", "trigram case_sensitive 0");
  make_fts("node_fts$Doc$word", "content", "unicode61");
  for (const char* t : {"node_fts$Doc$cs", "node_fts$Doc$ci", "node_fts$Doc$word"}) {
    std::string table = t;
    // All three tables get the same rows, so a difference between the lookups comes from the
    // tokenizer alone.
    sql("INSERT INTO \"" + table +
        "\" (rowid, content) VALUES (1, 'Say Hello'), "
        "(2, 'hello world'), (3, 'say \"hi\" now'), (4, 'x) OR content:(graph')");
  }
  // Row 1 has a capital H, so the case-sensitive index finds only row 2.
  EXPECT_EQ(lookup_ids("Doc", "cs", "hello"), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(lookup_ids("Doc", "ci", "hello"), (std::vector<std::uint64_t>{1, 2}));
  // A trigram index matches inside words: ELL is found in Hello and hello once case is ignored.
  EXPECT_EQ(lookup_ids("Doc", "ci", "ELL"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(lookup_ids("Doc", "word", "world"), (std::vector<std::uint64_t>{2}));
  // The quotes belong to the term and are matched as characters. They also bring it to four
  // characters, above the minimum of three.
  EXPECT_EQ(lookup_ids("Doc", "cs", "\"hi\""), (std::vector<std::uint64_t>{3}));
  // operators and column filters inside the term are text, not query syntax
  EXPECT_EQ(lookup_ids("Doc", "cs", "x) OR content:(graph"), (std::vector<std::uint64_t>{4}));
  // Read as a query this would match rows 1 and 2. Taken as one phrase it is in no row.
  EXPECT_TRUE(lookup_ids("Doc", "cs", "Hello OR world").empty());
  EXPECT_TRUE(lookup_ids("Doc", "cs", "zzz").empty());

  auto hits = fts_lookup(conn(), "Doc", "ci", "hello");
  ASSERT_TRUE(hits && *hits);
  // FTS5 ranks are negative for matches, with a better match further below zero. Sorting in
  // ascending order puts the best first.
  for (const FtsHit& h : **hits) EXPECT_LT(h.rank, 0.0);

  // under three characters (counted as code points) there is no answer, even without an index;
  // nor for a term holding a NUL, where FTS5 would end the phrase
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Built from a plain C string, the views holding
  // a NUL would end at it and test something else. The third term is four bytes but two code
  // points, so it counts as too short.
  for (std::string_view term :
       {""sv, "he"sv, "\xC3\xA9\xC3\xA9"sv, "ab"sv, "hel\0lo"sv, "\0\0\0"sv}) {
    // The word label stands for a label without any index, where the short term has to be noticed
    // before the table is looked for.
    for (std::string_view property : {"label"sv, "cs"sv, "ci"sv}) {
      auto r = fts_lookup(conn(), property == "label" ? "NoSuch" : "Doc", property, term);
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->has_value()) << term;
    }
  }
  // Three code points in six bytes are enough to search. The answer is present but may be empty,
  // which is different from no answer.
  auto three = fts_lookup(conn(), "Doc", "cs", "\xC3\xA9\xC3\xA9\xC3\xA9");
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->has_value());

  // Once the term is long enough, a missing index is an error and no longer an absent answer.
  auto missing = fts_lookup(conn(), "Doc", "other", "hello");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "index not found: :Doc(other)\n  hint: no fulltext index on this (label, property)");
}

// A caller's query (FTS5 syntax allowed) restricted to one column of a multi-property table.
TEST_F(FtsTest, ColumnSearchStaysInsideItsColumn) {
  make_fts("node_fts_multi_Post_1", "\"title\", \"body\"", "unicode61");
  sql("INSERT INTO node_fts_multi_Post_1 (rowid, title, body) VALUES (1, 'x y', 'graph'), "
      "(2, 'graph', 'z'), (3, 'x', 'w')");
  // Gives nullopt when the query is malformed and a list, perhaps empty, when it ran. The checks
  // below rely on that difference.
  auto search = [&](std::optional<std::string_view> column, std::string_view query) {
    std::vector<std::int64_t> ids;
    auto stmt = conn().prepare(fts_search_sql("node_fts_multi_Post_1", column));
    EXPECT_TRUE(stmt) << stmt.error().to_string();
    EXPECT_TRUE(stmt->bind_text(1, query));
    while (true) {
      auto more = stmt->step();
      // FTS5 parses the query text when the statement first steps, so a syntax error shows up here
      // and not at prepare.
      if (!more) return std::optional<std::vector<std::int64_t>>();  // a malformed query
      if (!*more) break;
      ids.push_back(*stmt->column_int64(0));
    }
    std::sort(ids.begin(), ids.end());  // only which rows match matters here
    return std::optional(ids);
  };
  using Ids = std::optional<std::vector<std::int64_t>>;
  // Row 1 holds the word in its body only, so it matches without a column but not within title.
  EXPECT_EQ(search("title", "graph"), (Ids{{2}}));
  EXPECT_EQ(search(std::nullopt, "graph"), (Ids{{1, 2}}));
  EXPECT_EQ(search("title", "x OR y"), (Ids{{1, 3}}));
  // neither a column filter nor a closing parenthesis in the query leaves the title column
  EXPECT_EQ(search("title", "body:graph"), Ids(std::vector<std::int64_t>{}));
  // Nested column filters narrow each other: title and body inside title leaves title. A filter on
  // body alone inside title leaves nothing, hence the empty list above.
  EXPECT_EQ(search("title", "{title body}:graph"), (Ids{{2}}));
  // The stray parenthesis makes the query malformed, because the caller's text has to be balanced
  // by itself. Ids{} is nullopt here, not an empty list.
  EXPECT_EQ(search("title", "x) OR body:(graph"), Ids{});
}

TEST_F(FtsTest, SyncWritesOnlyWhatChanged) {
  make_fts("node_fts$Doc$body", "content", "unicode61");
  make_fts("node_fts_multi_Doc_1", "\"title\", \"summary\"", "unicode61");
  make_fts("node_fts$Other$body", "content", "unicode61");
  Names doc{"Doc"};
  PropertyMap v1{{"body", Value("alpha")}, {"title", Value("T")}, {"n", Value(1)}};
  // A null pointer for the old properties says that the node had no rows before. Only the indexes
  // of its own labels are written, so the one on Other stays empty.
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, nullptr, v1));
  EXPECT_EQ(rows("node_fts$Doc$body", {"content"}), (Names{"5:alpha"}));
  // One text is enough for a row in the multi-property index, and the property that is missing is
  // stored as NULL.
  EXPECT_EQ(rows("node_fts_multi_Doc_1", {"title", "summary"}), (Names{"5:T|NULL"}));
  EXPECT_TRUE(rows("node_fts$Other$body", {"content"}).empty());

  // a write that changes no covered property issues no statement
  PropertyMap v2 = v1;
  v2.insert("n", Value(2));
  // Taken right before the call, so that any row written to an index table, even with the same
  // content, would show as a difference.
  std::int64_t before = total_changes();
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, &v1, v2));
  EXPECT_EQ(total_changes(), before);

  // one covered property of the multi-property index rewrites the whole row
  PropertyMap v3 = v2;
  // Only summary is new, yet the title must still be in the row afterwards: the row is written
  // from the full new properties, not from the difference.
  v3.insert("summary", Value("sum"));
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, &v2, v3));
  EXPECT_EQ(rows("node_fts_multi_Doc_1", {"title", "summary"}), (Names{"5:T|sum"}));
  EXPECT_EQ(rows("node_fts$Doc$body", {"content"}), (Names{"5:alpha"}));

  // text to integer only deletes; integer back to text only inserts
  PropertyMap v4 = v3;
  // An integer is not indexed as text, so for the index this is the same as removing the property.
  v4.insert("body", Value(7));
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, &v3, v4));
  EXPECT_TRUE(rows("node_fts$Doc$body", {"content"}).empty());
  // Old and new are swapped to go back. The old properties must describe what is indexed at that
  // moment, as they decide whether a row has to be deleted first.
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, &v4, v3));
  EXPECT_EQ(rows("node_fts$Doc$body", {"content"}), (Names{"5:alpha"}));

  // removing the last text of the multi-property index only deletes its row
  PropertyMap v5 = v3;
  // Without any text left the row goes away entirely. A row of NULLs would never match and would
  // only take up space.
  v5.remove("title");
  v5.remove("summary");
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(5), doc, &v3, v5));
  EXPECT_TRUE(rows("node_fts_multi_Doc_1", {"title", "summary"}).empty());
}

TEST_F(FtsTest, RepeatedLabelInsertsOnce) {
  make_fts("node_fts$A$body", "content", "unicode61");
  make_fts("node_fts$B$body", "content", "unicode61");
  // B is listed twice. Handling each entry by itself would insert rowid 9 into the same table a
  // second time, so repeats have to be dropped first.
  Names labels{"B", "A", "B"};
  PropertyMap props{{"body", Value("text")}};
  auto r = sync_fts_rows(conn(), NodeId(9), labels, nullptr, props);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(rows("node_fts$A$body", {"content"}), (Names{"9:text"}));
  EXPECT_EQ(rows("node_fts$B$body", {"content"}), (Names{"9:text"}));
  EXPECT_EQ(lookup_ids("B", "body", "text"), (std::vector<std::uint64_t>{9}));
}

TEST_F(FtsTest, RemoveRowsOfOneLabel) {
  make_fts("node_fts$A$body", "content", "unicode61");
  make_fts("node_fts$B$body", "content", "unicode61");
  Names labels{"A", "B"};
  PropertyMap props{{"body", Value("text")}};
  ASSERT_TRUE(sync_fts_rows(conn(), NodeId(3), labels, nullptr, props));
  // Removal is per label: the node keeps its row under B. The properties passed are the ones the
  // rows were made from.
  ASSERT_TRUE(remove_fts_rows(conn(), NodeId(3), "A", props));
  EXPECT_TRUE(rows("node_fts$A$body", {"content"}).empty());
  EXPECT_EQ(rows("node_fts$B$body", {"content"}), (Names{"3:text"}));
}

TEST_F(FtsTest, CreationFillsEachKindFromTheLabel) {
  testing::put_node(conn(), 1, {"Doc"}, {{"body", Value("Say Hello")}});
  testing::put_node(conn(), 2, {"Doc", "Extra"}, {{"body", Value("hello there")}});
  // Nodes 3, 5 and 6 hold an integer, a list and nothing under body, so none of them gets a row.
  // Node 4 is left out because labels are compared with case.
  testing::put_node(conn(), 3, {"Doc"}, {{"body", Value(42)}});
  testing::put_node(conn(), 4, {"DOC"}, {{"body", Value("hello hello")}});
  testing::put_node(conn(), 5, {"Doc"}, {{"body", Value(ValueList{Value("hello")})}});
  testing::put_node(conn(), 6, {"Doc"}, {});
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "body", FulltextKind::TrigramCi));
  EXPECT_EQ(lookup_ids("Doc", "body", "hello"), (std::vector<std::uint64_t>{1, 2}));
  // A pair can have one single-property index at a time, so the table is dropped before the same
  // nodes are indexed with another kind.
  ASSERT_TRUE(drop_fts_index(conn(), "Doc", "body"));
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "body", FulltextKind::Trigram));
  EXPECT_EQ(lookup_ids("Doc", "body", "hello"), (std::vector<std::uint64_t>{2}));
  ASSERT_TRUE(drop_fts_index(conn(), "Doc", "body"));
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "body", FulltextKind::Word));
  EXPECT_EQ(lookup_ids("Doc", "body", "there"), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(lookup_ids("Doc", "body", "ell").empty());  // words, not substrings
  EXPECT_EQ(catalogue(), (std::vector<FulltextIndexInfo>{
                             fts("Doc", {"body"}, "node_fts$Doc$body", FulltextKind::Word)}));

  // The kind is not part of an index's identity: asking for Trigram where a Word index exists is
  // refused as a duplicate.
  auto again = create_fts_index(conn(), "Doc", "body", FulltextKind::Trigram);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "index already exists: :Doc(body)\n"
            "  hint: a fulltext index on this (label, property) already exists");
  auto bad = create_fts_index(conn(), "Doc", "", FulltextKind::Trigram);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "invalid name '': must contain only ASCII letters, digits, or underscores");
  // DOC and Doc are different labels, so no existing index is found for the pair. SQLite compares
  // table names without case, though, and refuses the second table, which comes back as a storage
  // error.
  auto clash = create_fts_index(conn(), "DOC", "body", FulltextKind::Trigram);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), ErrorKind::Storage);
}

TEST_F(FtsTest, CatalogueRoundTripsWhatWasCreated) {
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "a", FulltextKind::Trigram));
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "b", FulltextKind::TrigramCi));
  ASSERT_TRUE(create_fts_index(conn(), "Doc_x", "c", FulltextKind::Word));
  // Underscores in both label and properties check that the names survive the way through table
  // name and column list.
  Names props{"d", "e_f"};
  ASSERT_TRUE(create_fts_multi_index(conn(), "Doc_x", props));
  EXPECT_EQ(catalogue(), (std::vector<FulltextIndexInfo>{
                             fts("Doc", {"a"}, "node_fts$Doc$a", FulltextKind::Trigram),
                             fts("Doc", {"b"}, "node_fts$Doc$b", FulltextKind::TrigramCi),
                             fts("Doc_x", {"c"}, "node_fts$Doc_x$c", FulltextKind::Word),
                             fts("Doc_x", props, "node_fts_multi_Doc_x_1", FulltextKind::Word),
                         }));
}

// The kind comes from the tokenizer, whatever the label and property are called
TEST_F(FtsTest, KindIsReadFromTheTokenizerNotTheNames) {
  // The table name and, for the multi-property index, the column list contain the word unicode61.
  // A search of the whole statement for it would take this Trigram index for a Word one.
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "unicode61", FulltextKind::Trigram));
  ASSERT_TRUE(create_fts_index(conn(), "unicode61", "body", FulltextKind::TrigramCi));
  Names props{"unicode61", "t"};
  ASSERT_TRUE(create_fts_multi_index(conn(), "Post", props));
  EXPECT_EQ(catalogue(),
            (std::vector<FulltextIndexInfo>{
                fts("Doc", {"unicode61"}, "node_fts$Doc$unicode61", FulltextKind::Trigram),
                fts("unicode61", {"body"}, "node_fts$unicode61$body", FulltextKind::TrigramCi),
                fts("Post", props, "node_fts_multi_Post_1", FulltextKind::Word),
            }));
  EXPECT_EQ(*fts_kind_for(conn(), "Doc", "unicode61"), FulltextKind::Trigram);
  // a stored statement without the option is read as a whole
  sql("CREATE VIRTUAL TABLE node_fts_Old_x USING fts5(content)");
  // With no tokenizer named anywhere in the statement, the kind falls back to Trigram.
  EXPECT_EQ(*fts_kind_for(conn(), "Old", "x"), FulltextKind::Trigram);
}

// FTS5's own tables beside an index ("..._data", "..._idx", ...) are not indexes of a pair
TEST_F(FtsTest, AuxiliaryTablesAreNeverTakenForAnIndex) {
  testing::put_node(conn(), 1, {"Doc"}, {{"body", Value("hello")}, {"t", Value("hello")}});
  ASSERT_TRUE(create_fts_index(conn(), "Doc", "body", FulltextKind::Trigram));
  Names t{"t"};
  ASSERT_TRUE(create_fts_multi_index(conn(), "Doc", t));
  make_fts("node_fts_Old_x", "content", "unicode61");
  // The table of the index on body is node_fts$Doc$body, and FTS5 keeps its data in
  // node_fts$Doc$body_data. That is also the name that the property body_data would lead to, so
  // finding a table by name is not enough to call it an index.
  for (std::string_view property : {"body_data", "body_idx", "body_config"}) {
    auto drop = drop_fts_index(conn(), "Doc", property);
    ASSERT_FALSE(drop) << property;
    EXPECT_EQ(drop.error().kind(), ErrorKind::IndexNotFound);
    auto lookup = fts_lookup(conn(), "Doc", property, "hello");
    ASSERT_FALSE(lookup) << property;
    EXPECT_EQ(lookup.error().kind(), ErrorKind::IndexNotFound);
  }
  // The same clash in the older form: node_fts_Old_x_content belongs to node_fts_Old_x but could
  // be read as Old and x_content.
  EXPECT_FALSE(drop_fts_index(conn(), "Old", "x_content"));
  // The refused drops left the index whole, with its auxiliary tables in place.
  EXPECT_EQ(lookup_ids("Doc", "body", "hello"), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(catalogue().size(), 3u);
}

TEST_F(FtsTest, OlderFormBlocksCreation) {
  // An index under the older name already covers the pair. Checking only for the $ name would miss
  // it and create a second one.
  make_fts("node_fts_Doc_title", "content", "unicode61");
  auto again = create_fts_index(conn(), "Doc", "title", FulltextKind::Word);
  ASSERT_FALSE(again);
  EXPECT_EQ(*again.error().hint(), "a fulltext index on this (label, property) already exists");
}

TEST_F(FtsTest, MultiPropertyIndexes) {
  testing::put_node(conn(), 1, {"Post"}, {{"title", Value("graph databases")}, {"n", Value(1)}});
  testing::put_node(conn(), 2, {"Post"}, {{"body", Value("about graphs")}, {"title", Value(3)}});
  testing::put_node(conn(), 3, {"Post"}, {{"n", Value(1)}});
  Names title_body{"title", "body"};
  ASSERT_TRUE(create_fts_multi_index(conn(), "Post", title_body));
  // Node 2 has an integer title, stored as NULL beside its body. Node 3 has neither text and gets
  // no row.
  EXPECT_EQ(rows("node_fts_multi_Post_1", title_body),
            (Names{"1:graph databases|NULL", "2:NULL|about graphs"}));
  EXPECT_EQ(catalogue(), (std::vector<FulltextIndexInfo>{fts(
                             "Post", title_body, "node_fts_multi_Post_1", FulltextKind::Word)}));
  EXPECT_EQ(*fts_kind_for(conn(), "Post", "body"), FulltextKind::Word);

  // numbering takes the smallest free number
  Names a{"a"}, b{"b"}, c{"c"};
  // Number 1 is taken by the index above, so a gets 2 and b gets 3.
  ASSERT_TRUE(create_fts_multi_index(conn(), "Post", a));
  ASSERT_TRUE(create_fts_multi_index(conn(), "Post", b));
  // In a LIKE pattern an underscore stands for any one character, so a pattern for Post also finds
  // PostX. Its number 2 must not count as taken for Post, as the index on c below needs it.
  make_fts("node_fts_multi_PostX_2", "\"z\"", "unicode61");  // matched by the LIKE too
  ASSERT_TRUE(conn().execute_batch("DROP TABLE node_fts_multi_Post_2"));
  ASSERT_TRUE(create_fts_multi_index(conn(), "Post", c));
  Names tables;
  for (const FulltextIndexInfo& i : catalogue()) tables.push_back(i.table);
  // Number 2 was freed by the drop and used again. It is listed last because its table was made
  // last.
  EXPECT_EQ(tables, (Names{"node_fts_multi_Post_1", "node_fts_multi_Post_3",
                           "node_fts_multi_PostX_2", "node_fts_multi_Post_2"}));

  struct Case {
    std::string label;
    Names props;
    std::string error;
  };
  // The cases also fix which error wins: with both names bad, the property is reported before the
  // label. A single covered property, here body, is enough to refuse the whole index.
  const Case cases[] = {
      {"Post",
       {},
       "invalid index definition: create_fulltext_index_word_multi requires at least one property"},
      {"Post",
       {"x", "y", "x"},
       "invalid index definition: duplicate property in multi-prop index list"},
      {"Post",
       {"x", "body"},
       "index already exists: :Post(body)\n  hint: another fulltext index already covers (label, "
       "property)"},
      {"Bad-Label",
       {"x-y", "z"},
       "invalid name 'x-y': must contain only ASCII letters, digits, or underscores"},
      {"Bad-Label",
       {"z"},
       "invalid name 'Bad-Label': must contain only ASCII letters, digits, or underscores"},
  };
  for (const Case& k : cases) {
    auto r = create_fts_multi_index(conn(), k.label, k.props);
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().to_string(), k.error);
  }
  // FTS5 reserves the column name rank. It passes the rule for names, so the refusal comes from
  // SQLite when the table is made and is a storage error.
  Names reserved{"rank"};
  auto r = create_fts_multi_index(conn(), "Post", reserved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Storage);

  // a single-property index on a covered pair is refused; dropping it finds nothing
  auto covered = create_fts_index(conn(), "Post", "title", FulltextKind::Trigram);
  ASSERT_FALSE(covered);
  EXPECT_EQ(*covered.error().hint(),
            "a multi-property fulltext index already covers this (label, property)");
  // drop_fts_index looks for single-property indexes only. Dropping by one property must not take
  // away an index that serves body as well.
  auto drop = drop_fts_index(conn(), "Post", "title");
  ASSERT_FALSE(drop);
  EXPECT_EQ(*drop.error().hint(), "no fulltext index on this (label, property)");
}

}  // namespace
}  // namespace tessaryn

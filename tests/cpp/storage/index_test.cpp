/*
 * Exercises property indexes kept as SQLite tables whose names encode a label and its properties,
 * in a current form, `node_idx$Label$prop`, and an older one, `node_idx_Label_prop`. Plain tests
 * check name building and key bytes; the fixture tests run against a fresh graph database. One
 * fixture covers the catalogue, creation and dropping; a second, built on it, starts with three
 * empty index tables, writes node properties through the upkeep calls and reads the ids back. An
 * entry's key holds the encoded values followed by the node id, so lookups are searches by key
 * prefix.
 */
#include "storage/index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/graph_db.h"
#include "storage/index_test_nodes.h"
#include "types.h"

namespace tessaryn {
namespace {

using Names = std::vector<std::string>;

class IndexTest : public testing::GraphDbTest {
 protected:
  // Creates an index table directly, not through `create_property_index`, so a test can set up
  // older-form and malformed names. Nothing is filled in from existing nodes: the table starts
  // empty.
  void make_table(const std::string& name) {
    // Quoting is needed because one test passes a name that contains a double quote and SQL text.
    // With the key as primary key and no rowid, rows are stored in key order.
    auto r = conn().execute_batch("CREATE TABLE " + quote_identifier(name) +
                                  " (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    ASSERT_TRUE(r) << r.error().to_string();
  }

  bool exists(const std::string& name) { return *index_table_exists(conn(), name); }

  std::vector<IndexInfo> for_label(std::string_view label) {
    auto r = property_indexes_for_label(conn(), label);
    // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed call is therefore recorded and yields an empty list.
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<IndexInfo>{};
  }
};

// Builds the expected catalogue entry. The tests compare whole `IndexInfo` values, so the "btree"
// kind is checked along with label and properties.
IndexInfo info(std::string label, Names props) { return IndexInfo{label, props, "btree"}; }

TEST(IndexNamesTest, CompositeNameAndItsErrors) {
  // One string holds either outcome, so the loop below can compare a success and an error in the
  // same way.
  struct Case {
    std::string label;
    Names props;
    std::string expected;  // the name, or the printed error
  };
  // Property order is part of the name, so (name, age) and (age, name) are two indexes. An empty
  // property list is reported ahead of a bad label: the empty label with no properties gives the
  // list error, and the same label with one property gives the name error.
  const Case cases[] = {
      {"Person", {"name"}, "node_idx$Person$name"},
      {"Person", {"name", "age"}, "node_idx$Person$name$age"},
      {"Person", {"age", "name"}, "node_idx$Person$age$name"},
      {"Person", {}, "invalid index definition: property list cannot be empty"},
      {"", {}, "invalid index definition: property list cannot be empty"},
      {"Person",
       {"name", "name"},
       "invalid index definition: duplicate property in composite index: name"},
      {"Per son",
       {"name"},
       "invalid name 'Per son': must contain only ASCII letters, digits, or underscores"},
      {"", {"name"}, "invalid name '': must contain only ASCII letters, digits, or underscores"},
      {"Person",
       {"na-me"},
       "invalid name 'na-me': must contain only ASCII letters, digits, or underscores"},
      {"Person",
       {"x", ""},
       "invalid name '': must contain only ASCII letters, digits, or underscores"},
      {"P$", {"x"}, "invalid name 'P$': must contain only ASCII letters, digits, or underscores"},
      {"P",
       {"a\"b"},
       "invalid name 'a\"b': must contain only ASCII letters, digits, or underscores"},
      // the name rule is walked in list order, ahead of a later duplicate
      {"P",
       {"a", "a", "b-c"},
       "invalid index definition: duplicate property in composite index: a"},
      {"P",
       {"b-c", "a", "a"},
       "invalid name 'b-c': must contain only ASCII letters, digits, or underscores"},
  };
  for (const Case& c : cases) {
    auto r = composite_index_table_name(c.label, c.props);
    std::string got = r ? *r : r.error().to_string();
    EXPECT_EQ(got, c.expected) << "label '" << c.label << "'";
  }
}

TEST_F(IndexTest, CatalogueListsBothFormsInSchemaOrderAndSkipsForeignTables) {
  make_table("node_idx$Person$name");
  // Placed between the two Person tables to show that the result follows creation order. Sorted by
  // table name, both Person entries would come before City, as "$" sorts before "_".
  make_table("node_idx_City_zip");
  make_table("node_idx$Person$name$age");
  make_table("node_idx$Lonely");           // no property
  make_table("node_idx_nounderscore");     // older form without property
  make_table("node_idx$A$$b");             // empty property
  make_table("node_idx$A$x$x");            // duplicate property
  make_table("node_idx$Bad-Label$x");      // outside the name rule
  make_table("node_idx_Q_x\" OR 1=1 --");  // crafted older-form name
  // Shares the leading text but has neither separator after it, so it belongs to neither form.
  make_table("node_idxfoo");
  make_table("other");
  auto all = list_property_indexes(conn());
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, (std::vector<IndexInfo>{info("Person", {"name"}), info("City", {"zip"}),
                                          info("Person", {"name", "age"})}));
  EXPECT_EQ(for_label("Person"),
            (std::vector<IndexInfo>{info("Person", {"name"}), info("Person", {"name", "age"})}));
  EXPECT_EQ(for_label("City"), (std::vector<IndexInfo>{info("City", {"zip"})}));
  // LIKE ignores case and takes "_" as a wildcard; only exact labels count
  EXPECT_TRUE(for_label("person").empty());
  // Q is the label part of the crafted name above; its property part breaks the name rule, so the
  // label has no index.
  EXPECT_TRUE(for_label("Q").empty());
  // A label outside the name rule gives an empty list here and not an error, which `for_label`
  // would report.
  EXPECT_TRUE(for_label("Per son").empty());
  EXPECT_TRUE(for_label("").empty());
}

// Upkeep reads a label's indexes on every node write: the statement must stay prepared.
TEST_F(IndexTest, LabelCatalogueKeepsItsPreparedStatement) {
  // The table is made before the lookups because a schema change makes SQLite prepare a statement
  // again, which would raise the counter read below.
  make_table("node_idx$Person$name");
  // The labels vary, and one returns after another, because binding a new value can also make
  // SQLite prepare again when the query plan depends on that value.
  for (const char* label : {"Person", "City", "Person", "My_Label"}) for_label(label);
  int reprepared = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn().raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn().raw(), s)) {
    // Walks the statements still open on the connection and counts those that read the schema
    // table. The final 0 reads the counter without resetting it.
    if (std::string_view(sqlite3_sql(s)).find("sqlite_master") != std::string_view::npos)
      reprepared += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  }
  EXPECT_EQ(reprepared, 0);
}

TEST_F(IndexTest, EmptyFileHasNoIndexes) {
  auto all = list_property_indexes(conn());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(IndexTest, OlderFormIsFoundUsedAndDropped) {
  make_table("node_idx_Person_name");
  Names name{"name"};
  // No current-form table exists, so the name resolves to the older table. Creation below is
  // refused for the same reason: either form counts as the index.
  EXPECT_EQ(*resolve_index_table_name(conn(), "Person", name), "node_idx_Person_name");
  EXPECT_EQ(for_label("Person"), (std::vector<IndexInfo>{info("Person", {"name"})}));

  auto again = create_property_index(conn(), "Person", name);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "index already exists: :Person(name)");

  ASSERT_TRUE(drop_property_index(conn(), "Person", name));
  EXPECT_FALSE(exists("node_idx_Person_name"));
  auto dropped = drop_property_index(conn(), "Person", name);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().to_string(), "index not found: :Person(name)");
}

// "node_idx_My_Label_name" could have been made for (My_Label, name) or for (My, Label_name).
// It has one owner, read as the catalogue reads it: the label before the first "_".
TEST_F(IndexTest, AmbiguousOlderNameHasOneOwner) {
  make_table("node_idx_My_Label_name");
  auto all = list_property_indexes(conn());
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<IndexInfo>{info("My", {"Label_name"})}));
  EXPECT_EQ(for_label("My"), (std::vector<IndexInfo>{info("My", {"Label_name"})}));
  EXPECT_TRUE(for_label("My_Label").empty());

  Names name{"name"};
  // The older-form name for (My_Label, name) is the very table that exists, yet it belongs to My.
  // The answer is thus the current-form name, although no such table has been made yet.
  EXPECT_EQ(*resolve_index_table_name(conn(), "My_Label", name), "node_idx$My_Label$name");
  Names label_name{"Label_name"};
  EXPECT_EQ(*resolve_index_table_name(conn(), "My", label_name), "node_idx_My_Label_name");

  // My_Label gets an index of its own; dropping it leaves My's table alone
  ASSERT_TRUE(create_property_index(conn(), "My_Label", name));
  EXPECT_TRUE(exists("node_idx$My_Label$name"));
  ASSERT_TRUE(drop_property_index(conn(), "My_Label", name));
  EXPECT_TRUE(exists("node_idx_My_Label_name"));
  // With its own table gone, a second drop must fail and not fall back to the older table that My
  // owns.
  EXPECT_FALSE(drop_property_index(conn(), "My_Label", name));
}

TEST_F(IndexTest, CreateAndDropCurrentForm) {
  Names props{"name", "age"};
  ASSERT_TRUE(create_property_index(conn(), "Person", props));
  EXPECT_TRUE(exists("node_idx$Person$name$age"));
  auto again = create_property_index(conn(), "Person", props);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "index already exists: :Person(name, age)");
  // The same properties in another order make a separate index, which must survive when (name,
  // age) is dropped below.
  Names other{"age", "name"};
  ASSERT_TRUE(create_property_index(conn(), "Person", other));

  // the existence test is exact, SQLite's table names are not
  Names name{"name"};
  ASSERT_TRUE(create_property_index(conn(), "Person", name));
  // The exact test finds no index for PERSON, so creation goes on to make the table. SQLite
  // compares table names without regard to case and refuses, so the error is a storage error and
  // not "index already exists".
  auto clash = create_property_index(conn(), "PERSON", name);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), ErrorKind::Storage);

  ASSERT_TRUE(drop_property_index(conn(), "Person", props));
  EXPECT_FALSE(exists("node_idx$Person$name$age"));
  EXPECT_TRUE(exists("node_idx$Person$age$name"));
  auto missing = drop_property_index(conn(), "Person", props);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "index not found: :Person(name, age)");
}

// Two uppercase digits for each byte, high half first: 0x6E gives 6 and 14, hence "6E".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(IndexKeyTest, EntryKeyIsEncodedValuesThenBigEndianId) {
  std::vector<Value> ann{Value("Ann")};
  EXPECT_EQ(hex(*index_entry_key(ann, NodeId(7))), "81A6537472696E67A3416E6E0000000000000007");
  // Eight different id bytes show the byte order, which an id such as 7 could not do in full. Null
  // adds bytes of its own to the key.
  std::vector<Value> two{Value(1), Value(Null{})};
  EXPECT_EQ(hex(*index_entry_key(two, NodeId(0x0102030405060708))),
            "81A349363401A44E756C6C0102030405060708");
  // With no values the key is the eight id bytes alone.
  EXPECT_EQ(hex(*index_entry_key(std::vector<Value>{}, NodeId(1))), "0000000000000001");

  PropertyMap props{{"name", Value("Ann")}, {"age", Value(30)}};
  // Values come out in the order of the requested names, not that of the map. One missing
  // property, or an empty list of names, gives no values at all.
  EXPECT_EQ(collect_index_values(props, Names{"age", "name"}),
            (std::vector<Value>{Value(30), Value("Ann")}));
  EXPECT_EQ(collect_index_values(props, Names{"name", "city"}), std::nullopt);
  EXPECT_EQ(collect_index_values(PropertyMap{}, Names{}), std::nullopt);
}

class IndexEntryTest : public IndexTest {
 protected:
  void SetUp() override {
    // The base set-up must run first: it opens the connection that `make_table` uses.
    IndexTest::SetUp();
    make_table("node_idx$Person$name$age");
    make_table("node_idx$Person$name");
    make_table("node_idx$Thing$v");
  }

  // `old_props` is null for a node's first write and otherwise the map from its previous write.
  // Values are part of the entry key, so the old map is what identifies the entry to remove.
  void write(std::uint64_t id, const Names& labels, const PropertyMap* old_props,
             const PropertyMap& new_props) {
    auto r = update_index_entries(conn(), NodeId(id), labels, old_props, new_props);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // Each lookup runs twice, making its statement text and given the text `index_range_sql`
  // makes, as a plan keeps it: both find the same nodes.
  std::vector<std::uint64_t> range(std::string_view label, const Names& props,
                                   std::vector<Value> values) {
    auto r = lookup_index_range(conn(), label, props, values);
    EXPECT_TRUE(r) << r.error().to_string();
    // The text depends on label and properties, not on the values, so one text serves lookups that
    // give none, some or all of the values.
    const std::string sql = *index_range_sql(label, props);
    auto given = lookup_index_range(conn(), label, props, values, sql);
    EXPECT_TRUE(given) << given.error().to_string();
    if (r && given) {
      EXPECT_EQ(*r, *given) << sql;
    }
    std::vector<std::uint64_t> ids;
    if (r)
      for (NodeId id : *r) ids.push_back(id.value);
    return ids;
  }

  std::vector<std::uint64_t> single(std::string_view label, std::string_view prop, Value v) {
    auto r = lookup_single_property_index(conn(), label, prop, v);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::uint64_t> ids;
    if (r)
      for (NodeId id : *r) ids.push_back(id.value);
    return ids;
  }

  using Ids = std::vector<std::uint64_t>;
  const Names person_{"Person"};
  const Names name_age_{"name", "age"};
};

TEST_F(IndexEntryTest, CompositeEntriesFollowTheNode) {
  PropertyMap v1{{"name", Value("Ann")}};
  write(1, person_, nullptr, v1);
  EXPECT_EQ(range("Person", name_age_, {}), Ids{});  // no age, no composite entry
  EXPECT_EQ(single("Person", "name", Value("Ann")), Ids{1});

  // Copying before the change keeps `v1` as it was stored, ready to be passed as the old map.
  PropertyMap v2 = v1;
  v2.insert("age", Value(30));
  write(1, person_, &v1, v2);
  EXPECT_EQ(range("Person", name_age_, {Value("Ann"), Value(30)}), Ids{1});

  PropertyMap v3 = v2;
  v3.insert("name", Value("Bea"));
  write(1, person_, &v2, v3);
  // Changing the name must move the entry in both indexes: the composite lookup and the single one
  // below no longer find Ann.
  EXPECT_EQ(range("Person", name_age_, {Value("Ann")}), Ids{});
  EXPECT_EQ(range("Person", name_age_, {Value("Bea")}), Ids{1});
  EXPECT_EQ(single("Person", "name", Value("Ann")), Ids{});

  PropertyMap v4 = v3;
  v4.remove("age");
  // Without an age the node leaves the composite index but stays in the one on name alone.
  write(1, person_, &v3, v4);
  EXPECT_EQ(range("Person", name_age_, {}), Ids{});
  EXPECT_EQ(single("Person", "name", Value("Bea")), Ids{1});

  ASSERT_TRUE(remove_index_entries(conn(), NodeId(1), "Person", v4));
  EXPECT_EQ(single("Person", "name", Value("Bea")), Ids{});
}

TEST_F(IndexEntryTest, RangeLookupMatchesEncodingsByPrefix) {
  write(1, person_, nullptr, PropertyMap{{"name", Value("Ann")}, {"age", Value(30)}});
  write(2, person_, nullptr, PropertyMap{{"name", Value("Ann")}, {"age", Value(41)}});
  // "Annabel" starts with "Ann", yet the lookup for Ann must not return node 3. The encoding puts
  // a text's length ahead of its bytes, so the two differ before the letters begin.
  write(3, person_, nullptr, PropertyMap{{"name", Value("Annabel")}, {"age", Value(30)}});
  write(4, person_, nullptr, PropertyMap{{"name", Value(Null{})}, {"age", Value(1)}});
  EXPECT_EQ(range("Person", name_age_, {Value("Ann")}), (Ids{1, 2}));
  EXPECT_EQ(range("Person", name_age_, {Value("Ann"), Value(41)}), Ids{2});
  EXPECT_EQ(range("Person", name_age_, {Value(Null{})}), Ids{4});  // Null is a stored value
  EXPECT_EQ(range("Person", name_age_, {}).size(), 4u);
  // More values than the index has properties raises an exception instead of returning an error.
  EXPECT_THROW(range("Person", name_age_, {Value(1), Value(2), Value(3)}), InternalError);

  // Integer 1, Float 1.0 and the text "1" are three different keys
  Names thing{"Thing"};
  Names v{"v"};
  write(10, thing, nullptr, PropertyMap{{"v", Value(1)}});
  write(11, thing, nullptr, PropertyMap{{"v", Value(1.0)}});
  write(12, thing, nullptr, PropertyMap{{"v", Value("1")}});
  EXPECT_EQ(range("Thing", v, {Value(1)}), Ids{10});
  EXPECT_EQ(range("Thing", v, {Value(1.0)}), Ids{11});
  EXPECT_EQ(single("Thing", "v", Value("1")), Ids{12});

  // -1 encodes as ... 0xFF: the bound drops the trailing 0xFF and raises the byte before it
  write(13, thing, nullptr, PropertyMap{{"v", Value(-1)}});
  // The neighbour just below -1. The encoding of 1 ends in bytes 34 01, so that of -1 ends in 34
  // FF and its upper bound in 35; -2, ending in 34 FE, lies under the lower bound.
  write(14, thing, nullptr, PropertyMap{{"v", Value(-2)}});
  EXPECT_EQ(range("Thing", v, {Value(-1)}), Ids{13});
  EXPECT_EQ(single("Thing", "v", Value(-1)), Ids{13});

  // the same bound on a composite prefix: name -1 matches whatever the age
  write(15, person_, nullptr, PropertyMap{{"name", Value(-1)}, {"age", Value(2)}});
  write(16, person_, nullptr, PropertyMap{{"name", Value(0)}, {"age", Value(2)}});
  EXPECT_EQ(range("Person", name_age_, {Value(-1)}), Ids{15});

  // a stray key shorter than a node id yields nothing and no error
  ASSERT_TRUE(conn().execute_batch("INSERT INTO \"node_idx$Thing$v\" VALUES (x'01', x'')"));
  // Nodes 10 to 14 make the five; the one-byte key adds none.
  EXPECT_EQ(range("Thing", v, {}).size(), 5u);
}

TEST_F(IndexEntryTest, LabelsDecideWhichIndexesFollow) {
  // Person is named twice, yet the node is found once. Having no age, it gets no entry in the
  // composite index.
  Names both{"Person", "Thing", "Person"};
  PropertyMap props{{"name", Value("Cy")}, {"v", Value(true)}};
  write(5, both, nullptr, props);
  EXPECT_EQ(single("Person", "name", Value("Cy")), Ids{5});
  EXPECT_EQ(single("Thing", "v", Value(true)), Ids{5});
  ASSERT_TRUE(remove_index_entries(conn(), NodeId(5), "Thing", props));
  EXPECT_EQ(single("Thing", "v", Value(true)), Ids{});
  EXPECT_EQ(single("Person", "name", Value("Cy")), Ids{5});
  // labels without indexes, or outside the name rule, write nothing and fail nothing
  write(6, Names{"Nobody", "Bad-Label"}, nullptr, props);
}

TEST_F(IndexEntryTest, LookupsOnMissingIndexes) {
  // The set-up has tables for (name) and (name, age); neither serves as an index on age alone.
  auto single_missing = lookup_single_property_index(conn(), "Person", "age", Value(1));
  ASSERT_FALSE(single_missing);
  EXPECT_EQ(single_missing.error().to_string(), "index not found: :Person(age)");
  Names age{"age"};
  auto range_missing = lookup_index_range(conn(), "Person", age, std::vector<Value>{Value(1)});
  ASSERT_FALSE(range_missing);
  EXPECT_EQ(range_missing.error().kind(), ErrorKind::Storage);
  auto given_missing = lookup_index_range(conn(), "Person", age, std::vector<Value>{Value(1)},
                                          *index_range_sql("Person", age));
  ASSERT_FALSE(given_missing);
  EXPECT_EQ(given_missing.error().to_string(), range_missing.error().to_string());
  auto bad = lookup_single_property_index(conn(), "Per son", "age", Value(1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidName);
}

// An older-form table stays in step with writes; once the current form also exists, the
// current one serves the index, and the older one, which serves it again when the current one
// is dropped, is kept in step as well.
TEST_F(IndexEntryTest, OlderFormTablesAreKeptUpToDate) {
  make_table("node_idx_City_zip");
  Names city{"City"};
  PropertyMap zip{{"zip", Value("9000")}};
  write(7, city, nullptr, zip);
  Names zip_name{"zip"};
  EXPECT_EQ(single("City", "zip", Value("9000")), Ids{7});
  EXPECT_EQ(range("City", zip_name, {Value("9000")}), Ids{7});
  // Made directly, so it starts without node 7. From here lookups read this table, which is why 7
  // is absent from the results below although the older table still holds it.
  make_table("node_idx$City$zip");
  write(8, city, nullptr, zip);
  write(9, city, nullptr, zip);
  EXPECT_EQ(single("City", "zip", Value("9000")), (Ids{8, 9}));
  EXPECT_EQ(range("City", zip_name, {Value("9000")}), (Ids{8, 9}));
  // The current table never held node 7, so this matters for the older one: left there, 7 would
  // reappear once the current table is dropped.
  ASSERT_TRUE(remove_index_entries(conn(), NodeId(7), "City", zip));
  PropertyMap moved{{"zip", Value("1000")}};
  // Moves node 9 in both tables. If the older one were missed, the lookups after the drop would
  // find 9 under 9000 and not under 1000.
  write(9, city, &zip, moved);

  ASSERT_TRUE(drop_property_index(conn(), "City", zip_name));
  EXPECT_EQ(*resolve_index_table_name(conn(), "City", zip_name), "node_idx_City_zip");
  EXPECT_EQ(single("City", "zip", Value("9000")), Ids{8});
  // The range statement on the dropped table is still cached; the older table serves.
  EXPECT_EQ(range("City", zip_name, {Value("9000")}), Ids{8});
  EXPECT_EQ(single("City", "zip", Value("1000")), Ids{9});
}

TEST_F(IndexEntryTest, CreationFillsFromTheNodesOfTheLabel) {
  // Stores nodes without index upkeep, so the entries found below come from index creation.
  testing::put_node(conn(), 1, {"Person"}, {{"name", Value("Ann")}, {"age", Value(30)}});
  testing::put_node(conn(), 2, {"Person"}, {{"name", Value("Bob")}});
  testing::put_node(conn(), 3, {"PERSON"}, {{"name", Value("Ann")}, {"age", Value(30)}});
  testing::put_node(conn(), 4, {"Admin", "Person", "Zed"},
                    {{"age", Value(5)}, {"name", Value("Cy")}});
  testing::put_node(conn(), 5, {"Person"}, {});
  testing::put_node(conn(), 6, {"Person_x"}, {{"name", Value("Ann")}, {"age", Value(30)}});
  Names age_name{"age", "name"};
  // Of the six nodes, 1 and 4 qualify. Node 2 has no age, 5 has no properties, and PERSON and
  // Person_x are other labels. Node 4 shows that the label may stand anywhere among several.
  ASSERT_TRUE(create_property_index(conn(), "Person", age_name));
  EXPECT_EQ(range("Person", age_name, {}), (Ids{4, 1}));  // key order: age 5 before age 30
  Names age{"age"};
  ASSERT_TRUE(create_property_index(conn(), "Person", age));
  EXPECT_EQ(range("Person", age, {Value(30)}), Ids{1});
  EXPECT_EQ(single("Person", "name", Value("Ann")), Ids{});  // made before the nodes existed
}

}  // namespace
}  // namespace tessaryn

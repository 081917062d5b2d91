#include "storage/index.h"

#include <gtest/gtest.h>

#include "schema.h"
#include "storage/temp_dir.h"
#include "types.h"

namespace tessaryn {
namespace {

using Names = std::vector<std::string>;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(
        dir_.file("idx.db"), sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex);
    ASSERT_TRUE(opened);
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(ensure_schema(*conn_));
  }

  sqlite::Connection& conn() { return *conn_; }

  void make_table(const std::string& name) {
    auto r = conn().execute_batch("CREATE TABLE " + quote_identifier(name) +
                                  " (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    ASSERT_TRUE(r) << r.error().to_string();
  }

  bool exists(const std::string& name) { return *index_table_exists(conn(), name); }

  std::vector<IndexInfo> for_label(std::string_view label) {
    auto r = property_indexes_for_label(conn(), label);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<IndexInfo>{};
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

IndexInfo info(std::string label, Names props) { return IndexInfo{label, props, "btree"}; }

TEST(IndexNamesTest, CompositeNameAndItsErrors) {
  struct Case {
    std::string label;
    Names props;
    std::string expected;  // the name, or the printed error
  };
  const Case cases[] = {
      {"Person", {"name"}, "node_idx$Person$name"},
      {"Person", {"name", "age"}, "node_idx$Person$name$age"},
      {"Person", {"age", "name"}, "node_idx$Person$age$name"},
      {"Person", {}, "invalid index definition: property list cannot be empty"},
      {"", {}, "invalid index definition: property list cannot be empty"},
      {"Person", {"name", "name"},
       "invalid index definition: duplicate property in composite index: name"},
      {"Per son", {"name"},
       "invalid name 'Per son': must contain only ASCII letters, digits, or underscores"},
      {"", {"name"}, "invalid name '': must contain only ASCII letters, digits, or underscores"},
      {"Person", {"na-me"},
       "invalid name 'na-me': must contain only ASCII letters, digits, or underscores"},
      {"Person", {"x", ""}, "invalid name '': must contain only ASCII letters, digits, or underscores"},
      {"P$", {"x"}, "invalid name 'P$': must contain only ASCII letters, digits, or underscores"},
      {"P", {"a\"b"}, "invalid name 'a\"b': must contain only ASCII letters, digits, or underscores"},
      // the name rule is walked in list order, ahead of a later duplicate
      {"P", {"a", "a", "b-c"}, "invalid index definition: duplicate property in composite index: a"},
      {"P", {"b-c", "a", "a"},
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
  make_table("node_idx_City_zip");
  make_table("node_idx$Person$name$age");
  make_table("node_idx$Lonely");              // no property
  make_table("node_idx_nounderscore");        // older form without property
  make_table("node_idx$A$$b");                // empty property
  make_table("node_idx$A$x$x");               // duplicate property
  make_table("node_idx$Bad-Label$x");         // outside the name rule
  make_table("node_idx_Q_x\" OR 1=1 --");     // crafted older-form name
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
  EXPECT_TRUE(for_label("Q").empty());
  EXPECT_TRUE(for_label("Per son").empty());
  EXPECT_TRUE(for_label("").empty());
}

TEST_F(IndexTest, EmptyFileHasNoIndexes) {
  auto all = list_property_indexes(conn());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(IndexTest, OlderFormIsFoundUsedAndDropped) {
  make_table("node_idx_Person_name");
  Names name{"name"};
  EXPECT_EQ(*resolve_index_table_name(conn(), "Person", name), "node_idx_Person_name");
  EXPECT_EQ(for_label("Person"), (std::vector<IndexInfo>{info("Person", {"name"})}));


  ASSERT_TRUE(drop_property_index(conn(), "Person", name));
  EXPECT_FALSE(exists("node_idx_Person_name"));
  auto dropped = drop_property_index(conn(), "Person", name);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().to_string(), "index not found: :Person(name)");
}

}  // namespace
}  // namespace tessaryn

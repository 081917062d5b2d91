// Fixture of the write operator tests: a fresh graph file, operators run with a parameter map,
// nodes seeded through storage, and what storage holds read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/executor/write.h"
#include "executor/plan_builders.h"
#include "stats.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher::testing {

using Names = std::vector<std::string>;

// Seeds and reads through the one connection that operators run on, so a test sees what its writes
// left in storage. The wrappers around Result record a failure without ending the test, then hand
// back an empty value or id 0, so later checks may fail as a consequence.
inline Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

class WriteOperatorTest : public tessaryn::testing::GraphDbTest {
 protected:
  Result<std::vector<Row>> run(const PlanOp& op, const Params& params = {}) {
    // Passes the map by address; the default one lives only until the end of the caller's full
    // expression.
    return run_operator(conn(), op, &params);
  }
  std::vector<Row> rows_of(const PlanOp& op, const Params& params = {}) {
    auto rows = run(op, params);
    EXPECT_TRUE(rows) << error_text(rows);
    return rows ? std::move(*rows) : std::vector<Row>();
  }
  NodeId node(Names labels, PropertyMap properties = {}) {
    auto id = create_node(conn(), labels, properties);
    EXPECT_TRUE(id) << error_text(id);
    return id ? *id : NodeId(0);
  }
  Node stored(NodeId id) {
    auto n = get_node(conn(), id);
    EXPECT_TRUE(n) << error_text(n);
    return n ? *n : Node{};
  }
  std::vector<Node> all_nodes() {
    auto nodes = scan_nodes(conn(), "");
    EXPECT_TRUE(nodes) << error_text(nodes);
    return nodes ? std::move(*nodes) : std::vector<Node>();
  }
  // Reads column 0 of the first row only, so the query must give a row with an integer there, as a
  // count does.
  std::int64_t count_sql(const std::string& sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
  }
  std::uint64_t label_count(std::string_view label) { return *get_label_count(conn(), label); }
  // Keeps the order storage returned; no relationships and a failed read both give an empty list.
  std::vector<std::uint64_t> seqs(NodeId s, NodeId d, std::string_view type) {
    auto entries = get_edges_between(conn(), s, d, type);
    EXPECT_TRUE(entries) << error_text(entries);
    std::vector<std::uint64_t> out;
    if (entries)
      for (const EdgeEntry& e : *entries) out.push_back(e.seq);
    return out;
  }
  // UNWIND $name AS variable over stored nodes: binds each as MATCH would.
  static PlanOp unwind_nodes(std::string variable) {
    // The parameter and the row variable share one name, so nodes_param must be given that same
    // name.
    return unwind(param(variable), variable, single_row());
  }
  Params nodes_param(std::string name, std::vector<NodeId> ids) {
    ValueList list;
    // Each node is read here, so the parameter holds its labels and properties as of this call,
    // not after later writes.
    for (NodeId id : ids) list.emplace_back(stored(id));
    return Params{{std::move(name), Value(std::move(list))}};
  }
};

}  // namespace tessaryn::cypher::testing

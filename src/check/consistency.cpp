// The graph consistency checker (see consistency.h). Everything is read into memory first and
// compared afterwards, so a damaged row is reported and skipped instead of ending the check;
// the expected index contents are built with the same key and text routines the upkeep uses.
#include "check/consistency.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "encoding/value_codec.h"
#include "stats.h"
#include "storage/adjacency.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "types.h"

namespace tessaryn {
namespace {

// (source, edge type, target) of one adjacency link or of the triple of an edge_props row.
using Link = std::tuple<std::uint64_t, std::string, std::uint64_t>;

// Two lower-case digits per byte with no separator, so the bytes 0x0a 0xff print as 0aff. Used for
// keys that may be too damaged to print in any other form.
std::string hex(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

// Prints a link in pattern form, for example (3)-[:KNOWS]->(7).
std::string link_text(const Link& link) {
  return fmt::format("({})-[:{}]->({})", std::get<0>(link), std::get<1>(link), std::get<2>(link));
}

// A cell that may hold a text, as a full-text row stores it.
using Texts = std::vector<std::optional<std::string>>;

// An absent cell prints as null without quotes, which keeps it apart from an empty text, printed
// as "".
std::string texts_text(const Texts& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i] ? fmt::format("\"{}\"", *texts[i]) : "null";
  }
  return out + "]";
}

// Runs one check over one connection. Each reading step compares what it can at once and leaves
// sets, counts and decoded records in the fields, which later steps compare with each other.
// Disagreements go to the report through problem() and the walk goes on; an Error returned through
// TRY ends the run. The fields only grow, so an instance is good for a single run().
class Checker {
 public:
  Checker(sqlite::Connection& conn, ConsistencyReport& report) : conn_(conn), report_(report) {}

  // The order matters. The metadata must be loaded before any counter is looked up, the nodes
  // before the endpoint, index and full-text checks, and both adjacency tables before the edge
  // rows, which look for their links in them. The edge rows in turn fill the triples that
  // check_links needs to tell seq-0 links and the counts that the edge-type counters are held
  // against.
  Result<void> run() {
    TRY(check_integrity());
    TRY(read_metadata());
    TRY(check_nodes());
    check_counters(kLabelCountPrefix, label_counts_, "label");
    TRY(read_adjacency("adj_out", false));
    TRY(read_adjacency("adj_in", true));
    TRY(check_edge_rows());
    check_links();
    check_counters(kEdgeTypeCountPrefix, type_counts_, "edge type");
    TRY(check_property_indexes());
    TRY(check_fulltext_indexes());
    return {};
  }

 private:
  // Adds one line to the report and returns to the caller, which decides whether the rest of the
  // row can still be used.
  template <class... Args>
  void problem(fmt::format_string<Args...> format, Args&&... args) {
    report_.problems.push_back(fmt::format(format, std::forward<Args>(args)...));
  }

  // ---- the file ----

  Result<void> check_integrity() {
    auto stmt = TRY(conn_.prepare("PRAGMA integrity_check"));
    std::vector<std::string> lines;
    while (TRY(stmt.step())) lines.emplace_back(TRY(stmt.column_text(0)));
    // A sound database answers with the single row "ok". Anything else is a list of findings, each
    // copied as a problem, and no row at all is a problem too.
    if (lines.size() == 1 && lines[0] == "ok") return {};
    for (const std::string& line : lines) problem("integrity_check: {}", line);
    if (lines.empty()) problem("integrity_check: no answer");
    return {};
  }

  // Keeps the raw bytes of every well-formed row. Sizes are not judged here, because only the
  // counters are known to need 8 bytes; counter() and check_counters look at them later.
  Result<void> read_metadata() {
    auto stmt = TRY(conn_.prepare("SELECT key, value FROM metadata ORDER BY key"));
    while (TRY(stmt.step())) {
      auto key = stmt.column_text(0);
      auto value = stmt.column_blob(1);
      if (!key || !value) {
        problem("metadata: a row that is not a text key with a blob value");
        continue;
      }
      metadata_.emplace(std::string(*key), to_bytes(*value));
    }
    return {};
  }

  // The 8-byte counter stored under `key`, or none (reported) when it is absent or malformed.
  std::optional<std::uint64_t> counter(std::string_view key) {
    auto it = metadata_.find(std::string(key));
    if (it == metadata_.end()) {
      problem("metadata: {} is missing", key);
      return std::nullopt;
    }
    if (it->second.size() != 8) {
      problem("metadata: {} holds {} bytes, not 8", key, it->second.size());
      return std::nullopt;
    }
    return be_to_u64(it->second);
  }

  // ---- nodes ----

  Result<void> check_nodes() {
    auto stmt = TRY(conn_.prepare("SELECT key, label, value FROM nodes ORDER BY key"));
    std::uint64_t max_id = 0;
    while (TRY(stmt.step())) {
      auto key = stmt.column_blob(0);
      if (!key) {
        problem("node row: the key is not a blob");
        continue;
      }
      if (key->size() != 8) {
        problem("node row {}: the key is not 8 bytes", hex(*key));
        continue;
      }
      std::uint64_t id = be_to_u64(*key);
      // The id is recorded before the record is decoded. A node whose record is damaged therefore
      // still exists for the endpoint checks and for next_node_id, and its edges are not reported
      // as dangling.
      max_id = std::max(max_id, id);
      node_ids_.insert(id);
      ++report_.nodes;
      auto label_text = stmt.column_text(1);
      auto value = stmt.column_blob(2);
      if (!value) {
        problem("node {}: the record is not a blob", id);
        continue;
      }
      auto record = decode_node_record(*value);
      if (!record) {
        problem("node {}: the record does not decode: {}", id, record.error().to_string());
        continue;
      }
      // is_sorted accepts equal neighbours, so this test is about order and not about a label held
      // twice.
      if (!std::is_sorted(record->labels.begin(), record->labels.end()))
        problem("node {}: labels not in ascending order", id);
      // The label column duplicates the record's labels, joined in the order the record holds
      // them.
      std::string joined = join_labels(record->labels);
      if (!label_text || *label_text != joined)
        problem("node {}: label column is {:?}, the record's labels are {:?}", id,
                label_text ? std::string(*label_text) : std::string("(not text)"), joined);
      // Only records that decode reach this point. A damaged one is missing from the recount and
      // from records_, so it can also show up as a counter that is too high or as stray index
      // entries.
      for (const std::string& label : record->labels) ++label_counts_[label];
      records_.emplace(id, std::move(*record));
    }
    // counter() runs even when there are no nodes, so a missing next_node_id is reported for an
    // empty graph as well. With 7 as the highest id, the stored value must be at least 8.
    if (auto next = counter("next_node_id"); next && !node_ids_.empty() && *next <= max_id)
      problem("metadata: next_node_id is {}, but node {} exists", *next, max_id);
    return {};
  }

  // The counters of one kind against a recount: every counted name has its counter with the
  // count, and no other counter of the kind exists (a zero count is stored as no row).
  void check_counters(std::string_view prefix, const std::map<std::string, std::uint64_t>& counts,
                      std::string_view kind) {
    std::map<std::string, std::uint64_t> stored;
    for (const auto& [key, value] : metadata_) {
      // One metadata table holds every kind of counter, and the prefix selects the kind; what
      // follows it is the label or edge type.
      if (!key.starts_with(prefix)) continue;
      std::string name = key.substr(prefix.size());
      // A counter of the wrong size does not enter `stored`, so the next loop takes it as 0 and
      // reports its name again if the recount found that name.
      if (value.size() != 8) {
        problem("{} counter of `{}` holds {} bytes, not 8", kind, name, value.size());
        continue;
      }
      stored.emplace(std::move(name), be_to_u64(value));
    }
    for (const auto& [name, count] : counts) {
      auto it = stored.find(name);
      // An absent counter is read as 0. Names in `counts` have at least one occurrence, so an
      // absent counter for one of them always differs.
      std::uint64_t have = it == stored.end() ? 0 : it->second;
      if (have != count)
        problem("{} counter of `{}` is {}, a recount gives {}", kind, name, have, count);
    }
    // Finds counters for names that the recount never met. A stored 0 is reported here too, since
    // a zero count must have no row.
    for (const auto& [name, count] : stored) {
      if (!counts.contains(name))
        problem("{} counter of `{}` is {}, a recount gives 0", kind, name, count);
    }
  }

  // ---- edges ----

  // Reads one adjacency table into its link set, keyed (source, type, target) either way.
  Result<void> read_adjacency(std::string_view table, bool incoming) {
    // The table name goes into the statement unquoted; run() passes only the two fixed names.
    auto stmt = TRY(conn_.prepare(fmt::format("SELECT key, value FROM {} ORDER BY key", table)));
    std::set<Link>& links = incoming ? links_in_ : links_out_;
    while (TRY(stmt.step())) {
      auto key = stmt.column_blob(0);
      auto value = stmt.column_blob(1);
      if (!key || !value) {
        problem("{}: a row that is not a blob key with a blob value", table);
        continue;
      }
      // The key is the 8-byte node id followed directly by the edge type, so 8 bytes or fewer
      // leave no type.
      if (key->size() <= 8) {
        problem("{} {}: the key holds no edge type", table, hex(*key));
        continue;
      }
      std::uint64_t node = be_to_u64(*key);
      std::string type(key->begin() + 8, key->end());
      if (!check_name(type)) {
        problem("{} of node {}: invalid edge type {:?}", table, node, type);
        continue;
      }
      std::vector<NodeId> ids = decode_id_set(*value);
      // An empty set is reported but does not skip the row; the tests below still run and the loop
      // adds no link.
      if (ids.empty()) problem("{} of node {} type {}: an empty set is stored", table, node, type);
      bool ascending = true;
      // Strictly ascending also rules out an id held twice: 3, 5, 5 fails at the last pair.
      for (size_t i = 1; i < ids.size(); ++i) ascending = ascending && ids[i - 1] < ids[i];
      if (!ascending)
        problem("{} of node {} type {}: ids not strictly ascending", table, node, type);
      // decode_id_set returns plain ids with no error, so damage is found by encoding the ids
      // again and comparing the bytes with the stored ones.
      if (encode_id_set(ids) != to_bytes(*value))
        problem("{} of node {} type {}: the set's bytes are damaged", table, node, type);
      for (NodeId other : ids) {
        // In adj_in the key holds the target and the set holds the sources. Swapping them here
        // gives both tables the same (source, type, target) form, so check_links can compare the
        // sets directly.
        if (incoming) {
          links.emplace(other.value, type, node);
        } else {
          links.emplace(node, type, other.value);
        }
      }
    }
    return {};
  }

  Result<void> check_edge_rows() {
    // When the counter is missing or malformed it is reported once here, and the upper bound on
    // seq is then not tested for any row.
    std::optional<std::uint64_t> next_seq = counter("next_edge_seq");
    auto stmt = TRY(conn_.prepare("SELECT key, value FROM edge_props ORDER BY key"));
    while (TRY(stmt.step())) {
      auto key = stmt.column_blob(0);
      auto value = stmt.column_blob(1);
      if (!key || !value) {
        problem("edge_props: a row that is not a blob key with a blob value");
        continue;
      }
      // Counted before the key is examined, so the report's number of edges includes rows with a
      // malformed key.
      ++report_.edges;
      // source (8), target (8), type, 0x00, seq (8)
      if (key->size() < 26 || (*key)[key->size() - 9] != 0) {
        problem("edge_props {}: malformed key", hex(*key));
        continue;
      }
      std::uint64_t src = be_to_u64(*key);
      std::uint64_t dst = be_to_u64(key->subspan(8));
      // Type KNOWS makes a key of 8 + 8 + 5 + 1 + 8 = 30 bytes: the type fills bytes 16 to 20, the
      // 0x00 is byte 21 and the seq starts at 22. The least length of 26 leaves room for a type of
      // one byte.
      std::string type(key->begin() + 16, key->end() - 9);
      std::uint64_t seq = be_to_u64(key->last(8));
      Link link{src, type, dst};
      if (!check_name(type)) {
        problem("edge_props {}: invalid edge type {:?}", hex(*key), type);
        continue;
      }
      // The row counts for its type even if its properties fail to decode below; only a bad key or
      // type keeps it out of the recount.
      ++type_counts_[type];
      // Several edges between the same nodes with the same type collapse into one triple here, as
      // they share a single adjacency link.
      rows_.insert(link);
      if (auto props = decode_properties(*value); !props)
        problem("edge {} seq {}: properties do not decode: {}", link_text(link), seq,
                props.error().to_string());
      if (next_seq && seq >= *next_seq)
        problem("edge {} seq {}: next_edge_seq is {}", link_text(link), seq, *next_seq);
      // Seqs come from one counter for every relationship: a seq held twice was handed out
      // while the counter was behind, and the pair may share one identity in a pattern.
      if (auto [held, fresh] = seq_holders_.try_emplace(seq, link); !fresh)
        problem("edge {} seq {}: the seq is held by edge {} too", link_text(link), seq,
                link_text(held->second));
      // Each of these tests stands alone, so one row can give up to four lines and each missing
      // piece is named.
      if (!links_out_.contains(link))
        problem("edge {} seq {}: no link in adj_out", link_text(link), seq);
      if (!links_in_.contains(link))
        problem("edge {} seq {}: no link in adj_in", link_text(link), seq);
      if (!node_ids_.contains(src))
        problem("edge {} seq {}: source node missing", link_text(link), seq);
      if (!node_ids_.contains(dst))
        problem("edge {} seq {}: target node missing", link_text(link), seq);
    }
    return {};
  }

  // Compares the two link sets in both directions. It must follow check_edge_rows, or rows_ would
  // be empty and every link would count as seq 0.
  void check_links() {
    for (const Link& link : links_out_) {
      ++report_.links;
      if (!links_in_.contains(link)) problem("link {}: in adj_out only", link_text(link));
      if (!rows_.contains(link)) ++report_.seq0_links;
      check_endpoints(link);
    }
    for (const Link& link : links_in_) {
      // Links present in both sets had their endpoints checked by the first loop; skipping them
      // avoids reporting the same missing node twice.
      if (links_out_.contains(link)) continue;
      problem("link {}: in adj_in only", link_text(link));
      check_endpoints(link);
    }
  }

  void check_endpoints(const Link& link) {
    if (!node_ids_.contains(std::get<0>(link)))
      problem("link {}: source node missing", link_text(link));
    if (!node_ids_.contains(std::get<2>(link)))
      problem("link {}: target node missing", link_text(link));
  }

  // ---- index tables ----

  bool has_label(const NodeRecord& record, std::string_view label) const {
    return std::find(record.labels.begin(), record.labels.end(), label) != record.labels.end();
  }

  Result<void> check_property_indexes() {
    // Labels pass through a set so that each is asked for its tables once. A label listed for two
    // indexes would otherwise have its tables checked, and their entries counted, twice.
    std::set<std::string> labels;
    for (IndexInfo& info : TRY(list_property_indexes(conn_))) labels.insert(std::move(info.label));
    for (const std::string& label : labels) {
      for (const IndexTable& t : TRY(label_index_tables(conn_, label))) TRY(check_index_table(t));
    }
    return {};
  }

  // Entry keys are kept as strings: ordered sets of byte vectors trip a false overread warning
  // of GCC 12.
  static std::string key_string(ByteView key) { return std::string(key.begin(), key.end()); }

  // Builds the keys the table should hold from the decoded records, reads the keys it does hold,
  // and reports the difference both ways: an expected key not stored is missing, a stored key not
  // expected is stray. An entry with an outdated value therefore gives two lines, one of each
  // sort.
  Result<void> check_index_table(const IndexTable& t) {
    std::set<std::string> expected;
    for (const auto& [id, record] : records_) {
      if (!has_label(record, t.info.label)) continue;
      auto values = collect_index_values(record.properties, t.info.properties);
      // A node for which no values are collected is expected to have no entry in this index, so it
      // is passed over without a problem.
      if (!values) continue;
      auto key = index_entry_key(*values, NodeId(id));
      if (!key) {
        problem("index {}: node {} has no entry key: {}", t.table, id, key.error().to_string());
        continue;
      }
      expected.insert(key_string(*key));
    }
    std::set<std::string> stored;
    auto stmt = TRY(conn_.prepare(fmt::format("SELECT key FROM {}", quote_identifier(t.table))));
    while (TRY(stmt.step())) {
      auto key = stmt.column_blob(0);
      if (!key) {
        problem("index {}: a key that is not a blob", t.table);
        continue;
      }
      stored.insert(key_string(*key));
    }
    report_.index_entries += stored.size();
    auto bytes = [](const std::string& key) {
      return ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    };
    // An entry key ends with the 8-byte node id, which lets even a stray entry be traced to its
    // node. A stored key shorter than 8 bytes is shown as node 0, with its bytes in hex beside it.
    auto node_of = [&](const std::string& key) {
      return key.size() >= 8 ? be_to_u64(bytes(key).last(8)) : 0;
    };
    for (const std::string& key : expected)
      if (!stored.contains(key))
        problem("index {}: entry of node {} missing ({})", t.table, node_of(key), hex(bytes(key)));
    for (const std::string& key : stored)
      if (!expected.contains(key))
        problem("index {}: stray entry of node {} ({})", t.table, node_of(key), hex(bytes(key)));
    return {};
  }

  Result<void> check_fulltext_indexes() {
    for (const FulltextIndexInfo& info : TRY(list_fts_indexes(conn_))) TRY(check_fts_table(info));
    return {};
  }

  // Rebuilds the expected rows from the decoded records, keyed by node id as rowid, compares them
  // with the stored texts, and then has FTS5 compare its token index with those same texts.
  Result<void> check_fts_table(const FulltextIndexInfo& info) {
    // A single-property table keeps its text in the column `content`.
    bool multi = info.table.starts_with("node_fts_multi_");
    std::map<std::int64_t, Texts> expected;
    for (const auto& [id, record] : records_) {
      if (!has_label(record, info.label)) continue;
      Texts texts;
      bool any = false;
      for (const std::string& p : info.properties) {
        const Value* v = record.properties.get(p);
        // Only string values are indexed. A property that is absent and one of another type both
        // become an empty cell: a title "x" with a body of 5 gives ["x", null].
        const std::string* s = v == nullptr ? nullptr : v->get_if<std::string>();
        texts.push_back(s ? std::optional<std::string>(*s) : std::nullopt);
        any = any || s != nullptr;
      }
      // A node with no text in any of the properties must have no row at all, so a stored row for
      // it is reported as stray.
      if (any) expected.emplace(static_cast<std::int64_t>(id), std::move(texts));
    }

    // Columns are selected in the order of info.properties, the order in which the expected cells
    // were pushed, so whole rows can be compared cell by cell.
    std::string columns = "content";
    if (multi) {
      columns.clear();
      for (const std::string& p : info.properties) {
        if (!columns.empty()) columns += ", ";
        columns += quote_identifier(p);
      }
    }
    std::map<std::int64_t, Texts> stored;
    auto stmt = TRY(conn_.prepare(fmt::format("SELECT rowid, {} FROM {} ORDER BY rowid", columns,
                                              quote_identifier(info.table))));
    // Text columns start at 1, because column 0 of the query is the rowid.
    int width = multi ? static_cast<int>(info.properties.size()) : 1;
    while (TRY(stmt.step())) {
      std::int64_t rowid = TRY(stmt.column_int64(0));
      Texts texts;
      for (int i = 1; i <= width; ++i) {
        if (stmt.column_type(i) == sqlite::StorageClass::Null) {
          texts.emplace_back();
          continue;
        }
        auto text = stmt.column_text(i);
        // The bad value is reported and then kept as an empty cell, so the row keeps its width and
        // the later comparison still covers its other cells.
        if (!text) {
          problem("full-text {}: row {} holds a value that is not text", info.table, rowid);
          texts.emplace_back();
          continue;
        }
        texts.emplace_back(std::string(*text));
      }
      stored.emplace(rowid, std::move(texts));
    }
    report_.fulltext_rows += stored.size();
    for (const auto& [rowid, texts] : expected) {
      auto it = stored.find(rowid);
      if (it == stored.end()) {
        problem("full-text {}: row of node {} missing", info.table, rowid);
      } else if (it->second != texts) {
        problem("full-text {}: row of node {} holds {}, the node {}", info.table, rowid,
                texts_text(it->second), texts_text(texts));
      }
    }
    for (const auto& [rowid, texts] : stored)
      if (!expected.contains(rowid))
        problem("full-text {}: stray row of node {}", info.table, rowid);

    // FTS5's own check of its token index against the stored texts. It is written as an insert
    // but changes nothing; the savepoint around the whole check is rolled back anyway.
    std::string quoted = quote_identifier(info.table);
    auto integrity =
        TRY(conn_.prepare(fmt::format("INSERT INTO {0}({0}) VALUES('integrity-check')", quoted)));
    // A failure while running is a finding about this table and becomes a problem. A failure to
    // prepare the statement, in contrast, ends the check with an Error.
    if (auto ran = integrity.execute(); !ran)
      problem("full-text {}: FTS5 integrity check: {}", info.table, ran.error().to_string());
    return {};
  }

  sqlite::Connection& conn_;
  ConsistencyReport& report_;
  // Raw metadata values by key, filled by read_metadata and only read afterwards.
  std::map<std::string, Bytes> metadata_;
  // Ids of all node rows with a well-formed key, including nodes whose record does not decode.
  std::set<std::uint64_t> node_ids_;
  // Decoded records only, so this may hold fewer nodes than node_ids_. Both index checks build
  // their expected contents from it.
  std::map<std::uint64_t, NodeRecord> records_;
  std::map<std::string, std::uint64_t> label_counts_;
  std::map<std::string, std::uint64_t> type_counts_;
  // Both link sets hold (source, type, target), whichever table they were read from.
  std::set<Link> links_out_;
  std::set<Link> links_in_;
  std::set<Link> rows_;                        // triples that have at least one edge_props row
  std::map<std::uint64_t, Link> seq_holders_;  // each seq with the first edge_props row holding it
};

}  // namespace

// Runs a Checker inside a savepoint and returns its report. If the savepoint cannot be opened
// there is nothing to undo, and the error is returned at once.
Result<ConsistencyReport> check_consistency(sqlite::Connection& conn) {
  // One savepoint gives every read the same snapshot, inside or outside a caller's transaction.
  TRY(conn.execute_batch("SAVEPOINT check_consistency"));
  ConsistencyReport report;
  Result<void> ran = Checker(conn, report).run();
  // Runs whether or not the check succeeded. ROLLBACK TO undoes the work but leaves the savepoint
  // open, so RELEASE is needed to remove it; without that, a caller's transaction would keep it
  // and a connection without one would stay inside a transaction.
  auto undone = conn.execute_batch("ROLLBACK TO check_consistency; RELEASE check_consistency");
  // The error of the check comes before an error of the rollback, as it is the earlier cause.
  if (!ran) return tl::unexpected(std::move(ran.error()));
  if (!undone) return tl::unexpected(std::move(undone.error()));
  return report;
}

}  // namespace tessaryn

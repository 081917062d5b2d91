// Full-text index tables, their upkeep and lookup (see fts.h).
//
// Table names: "node_fts${label}${property}" (current single-property form), the older
// "node_fts_{label}_{property}", and "node_fts_multi_{label}_{N}" for word indexes over several
// properties. As with property indexes, an older-form table has one owner: the label before the
// first "_" after "node_fts_". The catalogue is read back from sqlite_master; every table and
// column name taken from there is checked against the name rules and quoted before use.
#include "storage/fts.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "storage/connection_state.h"
#include "storage/fts_fold.h"
#include "storage/fts_whole_rank.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "types.h"

namespace tessaryn {
namespace {

constexpr std::string_view kCurrentPrefix = "node_fts$";
constexpr std::string_view kOlderPrefix = "node_fts_";
constexpr std::string_view kMultiPrefix = "node_fts_multi_";

Error already_exists(std::string_view label, std::string_view property, std::string hint) {
  return Error::index_already_exists(std::string(label), {std::string(property)})
      .with_hint(std::move(hint));
}

Error not_found(std::string_view label, std::string_view property, std::string hint) {
  return Error::index_not_found(std::string(label), {std::string(property)})
      .with_hint(std::move(hint));
}

// The older-form name of (label, property) when `label` would own it when read back: a label
// without "_" that does not make the name look like a multi-property table.
std::optional<std::string> owned_older_name(std::string_view label, std::string_view property) {
  if (label.find('_') != std::string_view::npos || label == "multi") return std::nullopt;
  return fmt::format("node_fts_{}_{}", label, property);
}

// An unsigned decimal number: an optional "+", then digits only, without overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string_view trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

constexpr std::string_view kSpace = " \t\n\r\f\v";

// The column names of a stored "CREATE VIRTUAL TABLE ... USING fts5(...)" statement.
std::vector<std::string> parse_columns(std::string_view sql) {
  std::vector<std::string> cols;
  size_t open = sql.find('(');
  if (open == std::string_view::npos) return cols;
  std::string_view rest = sql.substr(open + 1);
  if (size_t t = rest.find("tokenize="); t != std::string_view::npos) {
    rest = rest.substr(0, t);
  } else if (size_t close = rest.rfind(')'); close != std::string_view::npos) {
    rest = rest.substr(0, close);
  }
  rest = trim(rest, kSpace);
  while (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
  rest = trim(rest, kSpace);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    std::string_view piece =
        rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start);
    piece = trim(trim(trim(piece, kSpace), "\""), "'");
    if (!piece.empty()) cols.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cols;
}

// The kind, read from the tokenize option; only a statement without one is read as a whole.
// The table name and the columns stand before the option, so a label or property named
// unicode61 cannot make a trigram table read as a word table.
FulltextKind parse_kind(std::string_view sql) {
  if (size_t t = sql.find("tokenize="); t != std::string_view::npos) sql.remove_prefix(t);
  if (sql.find("unicode61") != std::string_view::npos) return FulltextKind::Word;
  if (sql.find("case_sensitive 0") != std::string_view::npos) return FulltextKind::TrigramCi;
  return FulltextKind::Trigram;
}

bool all_names(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!is_index_name(n)) return false;
  return !names.empty();
}

// Reads one schema row as a full-text index, or none when it is not one of ours. Only names
// that pass the name rules survive, so whatever the file holds, no text from it can change the
// shape of the statements built from the catalogue.
std::optional<FulltextIndexInfo> parse_fts_row(std::string_view name, std::string_view sql) {
  if (name.size() < 9 || !is_index_table_name(name)) return std::nullopt;
  FulltextIndexInfo info;
  info.table = std::string(name);
  info.kind = parse_kind(sql);
  if (name.starts_with(kCurrentPrefix)) {
    std::string_view rest = name.substr(kCurrentPrefix.size());
    size_t cut = rest.find('$');
    if (cut == std::string_view::npos) return std::nullopt;
    info.label = std::string(rest.substr(0, cut));
    info.properties.emplace_back(rest.substr(cut + 1));
  } else if (name.starts_with(kMultiPrefix)) {
    std::string_view rest = name.substr(kMultiPrefix.size());
    size_t cut = rest.rfind('_');
    if (cut == std::string_view::npos) return std::nullopt;
    info.label = std::string(rest.substr(0, cut));
    info.properties = parse_columns(sql);
  } else if (name.starts_with(kOlderPrefix)) {
    std::string_view rest = name.substr(kOlderPrefix.size());
    size_t cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    info.label = std::string(rest.substr(0, cut));
    info.properties.emplace_back(rest.substr(cut + 1));
  } else {
    return std::nullopt;
  }
  if (!is_index_name(info.label) || !all_names(info.properties)) return std::nullopt;
  return info;
}

// The indexed text of one property: its String value, or none for anything else.
const std::string* text_of(const PropertyMap* properties, std::string_view name) {
  if (properties == nullptr) return nullptr;
  const Value* v = properties->get(name);
  return v == nullptr ? nullptr : v->get_if<std::string>();
}

bool is_multi_table(std::string_view table) { return table.starts_with(kMultiPrefix); }

// The names quoted and joined with ", ": the column list of a multi-property table.
std::string quoted_columns(std::span<const std::string> properties) {
  std::string columns;
  for (size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) columns += ", ";
    columns += quote_identifier(properties[i]);
  }
  return columns;
}

// "INSERT INTO "t" (rowid, "a", "b") VALUES (?1, ?2, ?3)" for a multi-property table.
std::string multi_insert_sql(std::string_view table, std::span<const std::string> properties) {
  std::string params;
  for (size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) params += ", ";
    params += fmt::format("?{}", i + 2);
  }
  return fmt::format("INSERT INTO {} (rowid, {}) VALUES (?1, {})", quote_identifier(table),
                     quoted_columns(properties), params);
}

std::string single_insert_sql(std::string_view table) {
  return fmt::format("INSERT INTO {} (rowid, content) VALUES (?1, ?2)", quote_identifier(table));
}

std::int64_t rowid_of(NodeId id) { return static_cast<std::int64_t>(id.value); }

// FTS5's trigram tokenizer reads a text only up to its first NUL, so a trigram table is handed
// each NUL of a text as this stand-in: the four bytes that would encode U+110000, one past the
// last code point. The tokenizer reads them as one character and writes them back unchanged
// (case folding leaves it alone), so every trigram of the text is indexed; and as no valid UTF-8
// text holds these bytes, no search text (nor a query of fts.search) matches a trigram that
// holds one. A trigram search thus finds exactly the pieces of a text that hold no NUL, as the
// stored text holds them. The word tokenizer reads a NUL as it reads a space: it gets the text
// as stored.
constexpr std::string_view kNulStandIn = "\xF4\x90\x80\x80";

// The text as a table of `kind` is handed it: `text` itself, or its copy in `held` with each NUL
// replaced by the stand-in.
std::string_view indexed_text(FulltextKind kind, const std::string& text, std::string& held) {
  if (kind == FulltextKind::Word || text.find('\0') == std::string::npos) return text;
  held.clear();
  for (char c : text) {
    if (c == '\0') {
      held += kNulStandIn;
    } else {
      held += c;
    }
  }
  return held;
}

// The metadata key that says every trigram row of the file holds its text whole: written by
// `index_cut_texts_whole` once it has indexed again the rows an earlier build cut at a NUL.
constexpr std::string_view kTextsWholeKey = "fts_texts_whole";

// A trigram row that an earlier build may have cut: its indexed content holds a NUL, where a row
// written now holds the stand-in.
constexpr std::string_view kCutRow = "instr(CAST(content AS BLOB), x'00') > 0";

// The re-index at open works in pieces of at most so many rows, stopping after the first row
// that brings a piece's texts to so many bytes, each piece a transaction of its own, so that
// neither the memory it holds nor the wait of another writer grows with the file; and it takes
// new pieces only for so long, leaving the rest to a later open. A piece's rows are found
// beforehand without the write lock, so many rows read to a statement, so that the lock is held
// while a piece's own rows are read and written, however far apart cut rows stand.
constexpr std::size_t kReindexPieceRows = 64;
constexpr int kReindexScanRows = 4096;
constexpr std::size_t kReindexPieceBytes = std::size_t{1} << 18;
constexpr std::chrono::milliseconds kReindexTime{500};

// The tables of `copy_cut_rows_whole` are named so, followed by their table's name.
constexpr std::string_view kWholeRowsPrefix = "fts_whole_";

Result<void> mark_texts_whole(sqlite::Connection& conn) {
  auto mark = TRY(conn.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, x'01')"));
  TRY(mark.bind_text(1, kTextsWholeKey));
  TRY(mark.execute());
  conn.state().fts_texts_whole = true;
  return {};
}

bool is_trigram(const FulltextIndexInfo& index) { return index.kind != FulltextKind::Word; }

Result<std::optional<FulltextIndexInfo>> catalogued(sqlite::Connection& conn,
                                                    std::string_view table) {
  std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));
  for (FulltextIndexInfo& index : catalogue)
    if (index.table == table) return std::optional<FulltextIndexInfo>(std::move(index));
  return std::optional<FulltextIndexInfo>();
}

// Binds ?2.. to the texts (NULL where absent), as a table of `kind` takes them, and runs the
// insert.
Result<void> insert_row(sqlite::Statement& stmt, FulltextKind kind, NodeId id,
                        std::span<const std::string* const> texts) {
  TRY(stmt.bind_int64(1, rowid_of(id)));
  std::string held;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] != nullptr) {
      TRY(stmt.bind_text(static_cast<int>(i + 2), indexed_text(kind, *texts[i], held)));
    } else {
      TRY(stmt.bind_null(static_cast<int>(i + 2)));
    }
  }
  TRY(stmt.execute());
  stmt.reset();
  return {};
}

// A row this connection deletes may be one kept as cut: the table's cut rows are forgotten, so
// that neither they nor their whole copy hold a text that is gone (see `fts_cut_rows`).
void row_deleted(sqlite::Connection& conn, std::string_view table, NodeId id) {
  std::erase_if(conn.state().catalogue.cut_rows, [&](const auto& cut) {
    return cut->table == table && std::binary_search(cut->rows.begin(), cut->rows.end(), id);
  });
}

Result<void> delete_row(sqlite::Connection& conn, std::string_view table, NodeId id) {
  row_deleted(conn, table, id);
  auto stmt = TRY(
      conn.prepare_cached(fmt::format("DELETE FROM {} WHERE rowid=?1", quote_identifier(table))));
  TRY(stmt->bind_int64(1, rowid_of(id)));
  TRY(stmt->execute());
  return {};
}

bool any_text(std::span<const std::string* const> texts) {
  for (const std::string* t : texts)
    if (t != nullptr) return true;
  return false;
}

bool same_texts(std::span<const std::string* const> a, std::span<const std::string* const> b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == nullptr) != (b[i] == nullptr)) return false;
    if (a[i] != nullptr && *a[i] != *b[i]) return false;
  }
  return true;
}

void gather_texts(const PropertyMap* properties, std::span<const std::string> names,
                  std::vector<const std::string*>& out) {
  out.clear();
  for (const std::string& name : names) out.push_back(text_of(properties, name));
}

}  // namespace

std::string_view fts_tokenizer(FulltextKind kind) {
  switch (kind) {
    case FulltextKind::Trigram:
      return "trigram case_sensitive 1";
    case FulltextKind::TrigramCi:
      return "trigram case_sensitive 0";
    case FulltextKind::Word:
      return "unicode61";
  }
  throw_internal_error("unknown full-text kind");
}

std::string_view fts_kind_text(FulltextKind kind) {
  switch (kind) {
    case FulltextKind::Trigram:
      return "fulltext";
    case FulltextKind::TrigramCi:
      return "fulltext_ci";
    case FulltextKind::Word:
      return "fulltext_word";
  }
  throw_internal_error("unknown full-text kind");
}

// Only virtual tables count: FTS5 keeps ordinary tables beside each of its tables, named after
// it with "_data", "_idx" and so on, and those can look like the name of another pair
// ("node_fts$Doc$body_data" for the property body_data). Taking one for an index would let
// drop_fts_index remove part of another index.
Result<bool> fts_table_exists(sqlite::Connection& conn, std::string_view name) {
  auto stmt = TRY(conn.prepare_cached(
      "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name=?1 AND "
      "sql LIKE 'CREATE VIRTUAL TABLE%'"));
  TRY(stmt->bind_text(1, name));
  if (!TRY(stmt->step())) return false;
  return TRY(stmt->column_int64(0)) != 0;
}

Result<std::string> resolve_fts_table_name(sqlite::Connection& conn, std::string_view label,
                                           std::string_view property) {
  TRY(check_name(label));
  TRY(check_name(property));
  std::string current = fmt::format("node_fts${}${}", label, property);
  if (TRY(fts_table_exists(conn, current))) return current;
  if (auto older = owned_older_name(label, property)) {
    if (TRY(fts_table_exists(conn, *older))) return std::move(*older);
  }
  return current;
}

Result<void> create_fts_index(sqlite::Connection& conn, std::string_view label,
                              std::string_view property, FulltextKind kind) {
  TRY(check_name(label));
  TRY(check_name(property));
  std::string table = fmt::format("node_fts${}${}", label, property);
  bool exists = TRY(fts_table_exists(conn, table));
  if (!exists) {
    if (auto older = owned_older_name(label, property))
      exists = TRY(fts_table_exists(conn, *older));
  }
  if (exists)
    return tl::unexpected(already_exists(
        label, property, "a fulltext index on this (label, property) already exists"));
  if (fts_kind_for(conn, label, property))
    return tl::unexpected(already_exists(
        label, property, "a multi-property fulltext index already covers this (label, property)"));
  const std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));

  // The file's first trigram table holds only whole rows, and says so: no open needs to look.
  const bool first_trigram =
      kind != FulltextKind::Word && std::none_of(catalogue.begin(), catalogue.end(), is_trigram);
  auto create =
      TRY(conn.prepare(fmt::format("CREATE VIRTUAL TABLE {} USING fts5(content, tokenize='{}')",
                                   quote_identifier(table), fts_tokenizer(kind))));
  TRY(create.execute());
  forget_catalogue(conn);
  if (first_trigram) TRY(mark_texts_whole(conn));

  std::vector<Node> nodes = TRY(scan_nodes(conn, label));
  auto insert = TRY(conn.prepare(single_insert_sql(table)));
  for (const Node& node : nodes) {
    const std::string* text = text_of(&node.properties, property);
    if (text == nullptr) continue;
    TRY(insert_row(insert, kind, node.id, std::span(&text, 1)));
  }
  return {};
}

Result<void> create_fts_multi_index(sqlite::Connection& conn, std::string_view label,
                                    std::span<const std::string> properties) {
  if (properties.empty())
    return tl::unexpected(Error::invalid_index_definition(
        "create_fulltext_index_word_multi requires at least one property"));
  for (size_t i = 0; i < properties.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (properties[i] == properties[j])
        return tl::unexpected(
            Error::invalid_index_definition("duplicate property in multi-prop index list"));
  for (const std::string& p : properties)
    if (fts_kind_for(conn, label, p))
      return tl::unexpected(
          already_exists(label, p, "another fulltext index already covers (label, property)"));
  for (const std::string& p : properties) TRY(check_name(p));
  TRY(check_name(label));

  // The smallest positive number not yet used by a multi-property table of this label.
  std::string prefix = fmt::format("node_fts_multi_{}_", label);
  std::vector<std::uint64_t> used;
  {
    auto stmt =
        TRY(conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE ?1"));
    TRY(stmt.bind_text(1, prefix + "%"));
    while (TRY(stmt.step())) {
      std::string_view name = TRY(stmt.column_text(0));
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      if (auto n = parse_u64(name.substr(prefix.size()))) used.push_back(*n);
    }
  }
  std::uint64_t number = 1;
  while (std::find(used.begin(), used.end(), number) != used.end()) ++number;
  std::string table = prefix + std::to_string(number);

  auto create = TRY(conn.prepare(
      fmt::format("CREATE VIRTUAL TABLE {} USING fts5({}, tokenize='{}')", quote_identifier(table),
                  quoted_columns(properties), fts_tokenizer(FulltextKind::Word))));
  TRY(create.execute());
  forget_catalogue(conn);

  std::vector<Node> nodes = TRY(scan_nodes(conn, label));
  auto insert = TRY(conn.prepare(multi_insert_sql(table, properties)));
  std::vector<const std::string*> texts;
  for (const Node& node : nodes) {
    if (node.properties.empty()) continue;
    gather_texts(&node.properties, properties, texts);
    if (!any_text(texts)) continue;
    TRY(insert_row(insert, FulltextKind::Word, node.id, texts));
  }
  return {};
}

Result<void> drop_fts_index(sqlite::Connection& conn, std::string_view label,
                            std::string_view property) {
  std::string table = TRY(resolve_fts_table_name(conn, label, property));
  if (!TRY(fts_table_exists(conn, table)))
    return tl::unexpected(
        not_found(label, property, "no fulltext index on this (label, property)"));
  auto stmt = TRY(conn.prepare(fmt::format("DROP TABLE {}", quote_identifier(table))));
  TRY(stmt.execute());
  forget_catalogue(conn);
  return {};
}

Result<std::vector<FulltextIndexInfo>> list_fts_indexes(sqlite::Connection& conn) {
  CatalogueCache& cache = *TRY(current_catalogue(conn));
  if (cache.fulltext) return *cache.fulltext;
  auto stmt = TRY(conn.prepare_cached(
      "SELECT name, sql FROM sqlite_master WHERE type='table' AND (name LIKE 'node_fts_%') AND "
      "sql LIKE 'CREATE VIRTUAL TABLE%'"));
  std::vector<FulltextIndexInfo> out;
  while (TRY(stmt->step())) {
    std::string_view name = TRY(stmt->column_text(0));
    std::string_view sql = TRY(stmt->column_text(1));
    if (auto info = parse_fts_row(name, sql)) out.push_back(std::move(*info));
  }
  cache.fulltext = out;
  return out;
}

Result<FulltextKind> fts_kind_for(sqlite::Connection& conn, std::string_view label,
                                  std::string_view property) {
  std::vector<FulltextIndexInfo> indexes = TRY(list_fts_indexes(conn));
  for (const FulltextIndexInfo& info : indexes) {
    if (info.label != label) continue;
    for (const std::string& p : info.properties)
      if (p == property) return info.kind;
  }
  return tl::unexpected(
      not_found(label, property, "no fulltext index covers this (label, property)"));
}

Result<void> sync_fts_rows(sqlite::Connection& conn, NodeId node_id,
                           std::span<const std::string> labels, const PropertyMap* old_properties,
                           const PropertyMap& new_properties) {
  if (labels.empty()) return {};
  // One catalogue read serves every label of the call: nothing here changes the catalogue.
  std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));
  return sync_fts_rows_in(conn, catalogue, node_id, labels, old_properties, new_properties);
}

Result<void> remove_fts_rows(sqlite::Connection& conn, NodeId node_id, std::string_view label,
                             const PropertyMap& properties) {
  std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));
  return remove_fts_rows_in(conn, catalogue, node_id, label, properties);
}

Result<void> sync_fts_rows_in(sqlite::Connection& conn,
                              std::span<const FulltextIndexInfo> catalogue, NodeId node_id,
                              std::span<const std::string> labels,
                              const PropertyMap* old_properties,
                              const PropertyMap& new_properties) {
  std::vector<const std::string*> before;
  std::vector<const std::string*> after;
  for (size_t i = 0; i < labels.size(); ++i) {
    // A label given twice must not insert the node's row twice.
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || labels[j] == labels[i];
    if (repeated) continue;
    for (const FulltextIndexInfo& index : catalogue) {
      if (index.label != labels[i]) continue;
      gather_texts(old_properties, index.properties, before);
      gather_texts(&new_properties, index.properties, after);
      if (same_texts(before, after)) continue;
      if (any_text(before)) TRY(delete_row(conn, index.table, node_id));
      if (!any_text(after)) continue;
      std::string sql = is_multi_table(index.table)
                            ? multi_insert_sql(index.table, index.properties)
                            : single_insert_sql(index.table);
      auto insert = TRY(conn.prepare_cached(sql));
      TRY(insert_row(*insert, index.kind, node_id, after));
    }
  }
  return {};
}

Result<void> remove_fts_rows_in(sqlite::Connection& conn,
                                std::span<const FulltextIndexInfo> catalogue, NodeId node_id,
                                std::string_view label, const PropertyMap& properties) {
  for (const FulltextIndexInfo& index : catalogue) {
    if (index.label != label || properties.empty()) continue;
    bool has_text = false;
    for (const std::string& p : index.properties)
      has_text = has_text || text_of(&properties, p) != nullptr;
    if (has_text) TRY(delete_row(conn, index.table, node_id));
  }
  return {};
}

FtsRowWriter::FtsRowWriter(sqlite::Connection& conn, std::span<const FulltextIndexInfo> catalogue,
                           std::string_view label)
    : conn_(&conn) {
  for (const FulltextIndexInfo& index : catalogue) {
    if (index.label == label) targets_.push_back(Target{index, std::nullopt});
  }
}

Result<void> FtsRowWriter::add(NodeId node_id, const PropertyMap& properties) {
  for (Target& target : targets_) {
    gather_texts(&properties, target.index.properties, texts_);
    if (!any_text(texts_)) continue;
    if (!target.insert) {
      const std::string sql = is_multi_table(target.index.table)
                                  ? multi_insert_sql(target.index.table, target.index.properties)
                                  : single_insert_sql(target.index.table);
      TRY_ASSIGN(auto insert, conn_->prepare_cached(sql));
      target.insert.emplace(std::move(insert));
    }
    TRY(insert_row(**target.insert, target.index.kind, node_id, texts_));
  }
  return {};
}

Result<std::optional<std::vector<FtsHit>>> fts_lookup(sqlite::Connection& conn,
                                                      std::string_view label,
                                                      std::string_view property,
                                                      std::string_view term) {
  size_t chars = 0;
  for (char c : term)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars < 3) return std::optional<std::vector<FtsHit>>();
  // The label's nodes are read instead, and each text tested as it is stored.
  if (fts_query_nul(term)) return std::optional<std::vector<FtsHit>>();

  std::string table = TRY(resolve_fts_table_name(conn, label, property));
  if (!TRY(fts_table_exists(conn, table)))
    return tl::unexpected(
        not_found(label, property, "no fulltext index on this (label, property)"));

  // The whole term is one FTS5 phrase: operators, column filters and quotes inside it are text.
  // A phrase is quoted as an SQL identifier is: in double quotes, each '"' doubled. A
  // case-insensitive index is searched for any of the phrases that find every text whose
  // lower-case form holds the term's (see fts_fold.h).
  std::string phrase;
  const std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));
  const bool folded = std::any_of(catalogue.begin(), catalogue.end(), [&](const auto& index) {
    return index.table == table && index.kind == FulltextKind::TrigramCi;
  });
  if (folded) {
    const auto phrases = TRY(case_insensitive_phrases(conn, term));
    if (!phrases) return std::optional<std::vector<FtsHit>>();
    for (const std::string& p : *phrases) {
      phrase += (phrase.empty() ? "" : " OR ") + quote_identifier(p);
    }
  } else {
    phrase = quote_identifier(term);
  }

  std::string quoted = quote_identifier(table);
  auto stmt = TRY(conn.prepare_cached(fmt::format(
      "SELECT rowid, bm25({}) AS rank FROM {} WHERE content MATCH ?1", quoted, quoted)));
  TRY(stmt->bind_text(1, phrase));
  std::vector<FtsHit> hits;
  while (TRY(stmt->step())) {
    std::int64_t id = TRY(stmt->column_int64(0));
    double rank = TRY(stmt->column_double(1));
    hits.push_back(FtsHit{NodeId(static_cast<std::uint64_t>(id)), rank});
  }
  const std::shared_ptr<FtsCutRows> cut = TRY(fts_cut_rows(conn, table));
  if (cut && !cut->rows.empty()) {
    const auto is_cut = [&cut](const FtsHit& hit) {
      return std::binary_search(cut->rows.begin(), cut->rows.end(), hit.node_id);
    };
    std::erase_if(hits, is_cut);
    std::vector<FtsHit> found;
    if (copy_cut_rows_whole(conn, *cut)) {
      // The cut rows are found in their whole copy, as the table would find them whole.
      auto whole = TRY(cut->copy->prepare_cached(
          fmt::format("SELECT rowid, bm25({0}) AS rank FROM {0} WHERE content MATCH ?1",
                      quote_identifier(cut->whole_table))));
      TRY(whole->bind_text(1, phrase));
      while (TRY(whole->step())) {
        std::int64_t id = TRY(whole->column_int64(0));
        double rank = TRY(whole->column_double(1));
        found.push_back(FtsHit{NodeId(static_cast<std::uint64_t>(id)), rank});
      }
    } else {
      // Without the copy each cut row is a candidate whatever the index found in it; like every
      // match, the caller's test of the stored text decides.
      for (NodeId id : cut->rows) found.push_back(FtsHit{id, 0});
    }
    // Both lists are in id order.
    std::vector<FtsHit> merged;
    merged.reserve(hits.size() + found.size());
    std::merge(hits.begin(), hits.end(), found.begin(), found.end(), std::back_inserter(merged),
               [](const FtsHit& a, const FtsHit& b) { return a.node_id < b.node_id; });
    hits = std::move(merged);
  }
  return std::optional<std::vector<FtsHit>>(std::move(hits));
}

Result<bool> fts_texts_whole(sqlite::Connection& conn) {
  bool& known = conn.state().fts_texts_whole;
  if (known) return true;
  auto read = TRY(conn.prepare_cached("SELECT 1 FROM metadata WHERE key = ?1"));
  TRY(read->bind_text(1, kTextsWholeKey));
  known = TRY(read->step());
  return known;
}

Result<std::shared_ptr<FtsCutRows>> fts_cut_rows(sqlite::Connection& conn, std::string_view table) {
  const std::optional<FulltextIndexInfo> index = TRY(catalogued(conn, table));
  if (!index || !is_trigram(*index) || TRY(fts_texts_whole(conn)))
    return std::shared_ptr<FtsCutRows>();
  CatalogueCache& cache = *TRY(current_catalogue(conn));
  std::int64_t version = 0;
  {
    auto read = TRY(conn.prepare_cached("PRAGMA data_version"));
    if (TRY(read->step())) version = TRY(read->column_int64(0));
  }
  auto& kept = cache.cut_rows;
  const auto known =
      std::find_if(kept.begin(), kept.end(), [&](const auto& cut) { return cut->table == table; });
  if (known != kept.end()) {
    if ((*known)->data_version == version) return *known;
    kept.erase(known);
  }
  auto cut = std::make_shared<FtsCutRows>();
  cut->table = std::string(table);
  cut->data_version = version;
  cut->whole_table = fmt::format("{}{}", kWholeRowsPrefix, table);
  auto select = TRY(conn.prepare(fmt::format("SELECT rowid FROM {} WHERE {} ORDER BY rowid",
                                             quote_identifier(table), kCutRow)));
  while (TRY(select.step()))
    cut->rows.push_back(NodeId(static_cast<std::uint64_t>(TRY(select.column_int64(0)))));
  kept.push_back(cut);
  return cut;
}

namespace {

Result<void> fill_whole_copy(sqlite::Connection& conn, const FulltextIndexInfo& index,
                             FtsCutRows& cut, sqlite::Connection& whole) {
  const std::string copy = quote_identifier(cut.whole_table);
  TRY(whole.execute_batch(
      fmt::format("DROP TABLE IF EXISTS {0}; CREATE VIRTUAL TABLE {0} USING fts5(content, "
                  "tokenize='{1}'); BEGIN",
                  copy, fts_tokenizer(index.kind))));
  auto select = TRY(conn.prepare(fmt::format(
      "SELECT CAST(content AS BLOB) FROM {} WHERE rowid = ?1", quote_identifier(cut.table))));
  auto insert = TRY(whole.prepare(single_insert_sql(cut.whole_table)));
  std::string text;
  cut.cut_tokens = 0;
  for (NodeId id : cut.rows) {
    cut.cut_tokens += TRY(fts_row_tokens(conn, cut.table, id));
    TRY(select.bind_int64(1, rowid_of(id)));
    const bool found = TRY(select.step());
    if (found) {
      const ByteView stored = TRY(select.column_blob(0));
      text.assign(reinterpret_cast<const char*>(stored.data()), stored.size());
    }
    select.reset();
    if (!found) continue;
    const std::string* whole_text = &text;
    TRY(insert_row(insert, index.kind, id, std::span(&whole_text, 1)));
  }
  TRY(whole.execute_batch("COMMIT"));
  return {};
}

Result<sqlite::Connection*> whole_copies(sqlite::Connection& conn) {
  std::unique_ptr<sqlite::Connection>& kept = conn.state().whole_copies;
  if (!kept) {
    // An empty name opens a private database in a temporary file, which SQLite deletes on close.
    sqlite::Connection opened =
        TRY(sqlite::Connection::open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    kept = std::make_unique<sqlite::Connection>(std::move(opened));
  }
  return kept.get();
}

}  // namespace

Result<void> copy_cut_rows_whole(sqlite::Connection& conn, FtsCutRows& cut) {
  if (cut.copy != nullptr) return {};
  if (cut.copy_refused) return tl::unexpected(*cut.copy_refused);
  const std::optional<FulltextIndexInfo> index = TRY(catalogued(conn, cut.table));
  if (!index) throw_internal_error("a whole copy of a table not catalogued");
  sqlite::Connection& whole = *TRY(whole_copies(conn));
  if (Result<void> filled = fill_whole_copy(conn, *index, cut, whole); !filled) {
    if (!whole.is_autocommit()) (void)whole.execute_batch("ROLLBACK");
    (void)whole.execute_batch(
        fmt::format("DROP TABLE IF EXISTS {}", quote_identifier(cut.whole_table)));
    // Room refused stays refused until the rows change; anything else (an interrupt, say) is
    // tried again at the next call.
    const auto* storage = filled.error().get_if<err::Storage>();
    const int code = storage != nullptr ? storage->source.code & 0xFF : 0;
    if (code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN)
      cut.copy_refused = filled.error();
    return filled;
  }
  cut.copy = &whole;
  return {};
}

namespace {

// The next rows after `after` whose text holds a NUL, found without the write lock: at most
// `kReindexPieceRows` of them or about `kReindexPieceBytes` of text, read `kReindexScanRows`
// rows to a statement. `last` is the last row read; `end` says the table has no more.
struct CutRowsAhead {
  std::vector<NodeId> rows;
  std::int64_t last = 0;
  bool end = false;
};

Result<CutRowsAhead> find_cut_rows(sqlite::Connection& conn, const FulltextIndexInfo& index,
                                   std::int64_t after) {
  CutRowsAhead ahead;
  ahead.last = after;
  std::size_t bytes = 0;
  auto select = TRY(conn.prepare(fmt::format(
      "SELECT rowid, {1}, length(CAST(content AS BLOB)) FROM {0} WHERE rowid > ?1 ORDER BY rowid "
      "LIMIT {2}",
      quote_identifier(index.table), kCutRow, kReindexScanRows)));
  while (true) {
    TRY(select.bind_int64(1, ahead.last));
    int read = 0;
    while (TRY(select.step())) {
      ++read;
      ahead.last = TRY(select.column_int64(0));
      if (TRY(select.column_int64(1)) == 0) continue;
      ahead.rows.push_back(NodeId(static_cast<std::uint64_t>(ahead.last)));
      bytes += static_cast<std::size_t>(TRY(select.column_int64(2)));
      if (ahead.rows.size() >= kReindexPieceRows || bytes >= kReindexPieceBytes) return ahead;
    }
    select.reset();
    if (read < kReindexScanRows) {
      ahead.end = true;
      return ahead;
    }
  }
}

// One piece of the re-index of `index`: the rows found by `find_cut_rows`, each read again and,
// when still cut, indexed again, in a transaction of their own. Only these rows are read while
// the write lock is held.
Result<void> index_cut_piece(sqlite::Connection& conn, const FulltextIndexInfo& index,
                             std::span<const NodeId> rows) {
  TRY(conn.execute_batch("BEGIN IMMEDIATE"));
  auto select =
      TRY(conn.prepare(fmt::format("SELECT CAST(content AS BLOB) FROM {} WHERE rowid = ?1 AND {}",
                                   quote_identifier(index.table), kCutRow)));
  auto insert = TRY(conn.prepare(single_insert_sql(index.table)));
  std::string text;
  for (NodeId id : rows) {
    TRY(select.bind_int64(1, rowid_of(id)));
    const bool cut = TRY(select.step());
    if (cut) {
      const ByteView stored = TRY(select.column_blob(0));
      text.assign(reinterpret_cast<const char*>(stored.data()), stored.size());
    }
    select.reset();
    if (!cut) continue;
    TRY(delete_row(conn, index.table, id));
    const std::string* whole = &text;
    TRY(insert_row(insert, index.kind, id, std::span(&whole, 1)));
  }
  TRY(conn.execute_batch("COMMIT"));
  return {};
}

// Each trigram table's cut rows in pieces, then the key; stops short, leaving the rest to a
// later call, when the time given runs out. Whether it finished.
Result<bool> index_cut_pieces(sqlite::Connection& conn,
                              std::span<const FulltextIndexInfo> catalogue) {
  const auto deadline = std::chrono::steady_clock::now() + kReindexTime;
  for (const FulltextIndexInfo& index : catalogue) {
    if (!is_trigram(index)) continue;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (true) {
      const CutRowsAhead ahead = TRY(find_cut_rows(conn, index, after));
      if (!ahead.rows.empty()) TRY(index_cut_piece(conn, index, ahead.rows));
      if (ahead.end) break;
      after = ahead.last;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
  TRY(conn.execute_batch("BEGIN IMMEDIATE"));
  TRY(mark_texts_whole(conn));
  TRY(conn.execute_batch("COMMIT"));
  return true;
}

}  // namespace

Result<void> index_cut_texts_whole(sqlite::Connection& conn) {
  const std::vector<FulltextIndexInfo> catalogue = TRY(list_fts_indexes(conn));
  if (std::none_of(catalogue.begin(), catalogue.end(), is_trigram)) return {};
  if (TRY(fts_texts_whole(conn))) return {};
  // The write lock is taken without waiting for it: a connection that holds it leaves the rows
  // to a later call. And the file is read through a small cache, unmapped, so that the pages the
  // pieces pass over do not stay in memory.
  std::vector<std::pair<std::string_view, std::int64_t>> settings = {
      {"busy_timeout", 0}, {"cache_size", -2000}, {"mmap_size", 0}};
  for (auto& [name, value] : settings) {
    auto read = TRY(conn.prepare(fmt::format("PRAGMA {}", name)));
    const std::int64_t kept = TRY(read.step()) ? TRY(read.column_int64(0)) : 0;
    TRY(conn.execute_batch(fmt::format("PRAGMA {}={}", name, std::exchange(value, kept))));
  }
  // Whatever stops it (the write refused, the disk full, a damaged table) takes back only the
  // piece under way; the rows left stay for a later call, and a lookup reads them as stored.
  if (!index_cut_pieces(conn, catalogue) && !conn.is_autocommit())
    (void)conn.execute_batch("ROLLBACK");
  for (const auto& [name, value] : settings)
    TRY(conn.execute_batch(fmt::format("PRAGMA {}={}", name, value)));
  return {};
}

std::optional<std::size_t> fts_query_nul(std::string_view query) {
  const std::size_t at = query.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string fts_search_sql(std::string_view table, std::optional<std::string_view> column) {
  std::string quoted = quote_identifier(table);
  return fmt::format(
      "SELECT rowid, bm25({0}) AS rank FROM {0} WHERE {1} MATCH ?1 ORDER BY rank ASC", quoted,
      column ? quote_identifier(*column) : quoted);
}

}  // namespace tessaryn

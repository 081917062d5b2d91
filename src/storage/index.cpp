// Property and composite index tables (see index.h).
//
// Table names: "node_idx$" + label + "$" + each property (current form), or for a single
// property the older "node_idx_{label}_{property}". The older form is ambiguous when names hold
// "_", so it has exactly one owner: the label before its first "_" after "node_idx_", the same
// reading the catalogue listing makes. A label that itself holds "_" never owns an older table.
// Every name read back from the schema is checked and re-built before it reaches SQL.
#include "storage/index.h"

#include <fmt/format.h>

namespace tessaryn {
namespace {

constexpr std::string_view kCurrentPrefix = "node_idx$";
constexpr std::string_view kOlderPrefix = "node_idx_";

Error not_built(std::string_view what) {
  return Error::invalid_index_definition(fmt::format("{} is not built yet", what));
}

// The older-form name of (label, property) when `label` would own it, else none.
std::optional<std::string> owned_older_name(std::string_view label, std::string_view property) {
  if (label.find('_') != std::string_view::npos) return std::nullopt;
  return fmt::format("node_idx_{}_{}", label, property);
}

// A catalogue row: the index and the table it was read from.
struct IndexTable {
  IndexInfo info;
  std::string table;
  bool older = false;
};

// Splits `rest` at every '$'.
std::vector<std::string> split_dollar(std::string_view rest) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = rest.find('$', start);
    parts.emplace_back(rest.substr(start, pos == std::string_view::npos ? rest.npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Reads one schema name as an index table, or none. A name is kept only when it is exactly
// the name this code would build for the (label, properties) read from it, so a crafted or
// foreign table can neither inject SQL nor stand for an index we would not have made.
std::optional<IndexTable> parse_index_table(std::string_view name) {
  if (name.size() <= 8) return std::nullopt;
  if (name.starts_with(kCurrentPrefix)) {
    std::vector<std::string> parts = split_dollar(name.substr(kCurrentPrefix.size()));
    if (parts.size() < 2) return std::nullopt;
    IndexTable t;
    t.info.label = std::move(parts.front());
    t.info.properties.assign(std::make_move_iterator(parts.begin() + 1),
                             std::make_move_iterator(parts.end()));
    auto rebuilt = composite_index_table_name(t.info.label, t.info.properties);
    if (!rebuilt || *rebuilt != name) return std::nullopt;
    t.table = std::string(name);
    return t;
  }
  if (name.starts_with(kOlderPrefix)) {
    std::string_view rest = name.substr(kOlderPrefix.size());
    size_t cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    std::string_view label = rest.substr(0, cut);
    std::string_view property = rest.substr(cut + 1);
    if (!is_index_name(label) || !is_index_name(property)) return std::nullopt;
    IndexTable t;
    t.info.label = std::string(label);
    t.info.properties.emplace_back(property);
    t.table = std::string(name);
    t.older = true;
    return t;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> read_names(sqlite::Statement& stmt) {
  std::vector<std::string> names;
  while (TRY(stmt.step())) names.emplace_back(TRY(stmt.column_text(0)));
  return names;
}

// The index tables of one label, both forms, in schema order.
Result<std::vector<IndexTable>> label_index_tables(sqlite::Connection& conn,
                                                   std::string_view label) {
  std::vector<IndexTable> out;
  if (!is_index_name(label)) return out;
  std::vector<std::string> names;
  {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT name FROM sqlite_master WHERE type='table' AND (name LIKE ?1 OR name LIKE ?2)"));
    TRY(stmt->bind_text(1, fmt::format("node_idx_{}_%", label)));
    TRY(stmt->bind_text(2, fmt::format("node_idx${}$%", label)));
    names = TRY(read_names(*stmt));
  }
  for (const std::string& name : names) {
    std::optional<IndexTable> t = parse_index_table(name);
    if (t && t->info.label == label) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

bool is_index_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_index_table_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Result<std::string> composite_index_table_name(std::string_view label,
                                               std::span<const std::string> properties) {
  if (properties.empty())
    return tl::unexpected(Error::invalid_index_definition("property list cannot be empty"));
  if (!is_index_name(label)) return tl::unexpected(Error::invalid_name(std::string(label)));
  std::string name = fmt::format("node_idx${}", label);
  for (size_t i = 0; i < properties.size(); ++i) {
    const std::string& p = properties[i];
    if (!is_index_name(p)) return tl::unexpected(Error::invalid_name(p));
    for (size_t j = 0; j < i; ++j) {
      if (properties[j] == p)
        return tl::unexpected(Error::invalid_index_definition(
            fmt::format("duplicate property in composite index: {}", p)));
    }
    name.push_back('$');
    name += p;
  }
  return name;
}

Result<bool> index_table_exists(sqlite::Connection& conn, std::string_view name) {
  auto stmt = TRY(conn.prepare_cached(
      "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name=?1"));
  TRY(stmt->bind_text(1, name));
  if (!TRY(stmt->step())) return false;
  return TRY(stmt->column_int64(0)) != 0;
}

Result<std::string> resolve_index_table_name(sqlite::Connection& conn, std::string_view label,
                                             std::span<const std::string> properties) {
  std::string current = TRY(composite_index_table_name(label, properties));
  if (properties.size() != 1 || TRY(index_table_exists(conn, current))) return current;
  if (auto older = owned_older_name(label, properties[0])) {
    if (TRY(index_table_exists(conn, *older))) return std::move(*older);
  }
  return current;
}

Result<void> create_property_index(sqlite::Connection& conn, std::string_view label,
                                   std::span<const std::string> properties) {
  (void)conn;
  (void)label;
  (void)properties;
  return tl::unexpected(not_built("create_property_index"));
}

Result<void> drop_property_index(sqlite::Connection& conn, std::string_view label,
                                 std::span<const std::string> properties) {
  std::string table = TRY(resolve_index_table_name(conn, label, properties));
  if (!TRY(index_table_exists(conn, table)))
    return tl::unexpected(Error::index_not_found(
        std::string(label), std::vector<std::string>(properties.begin(), properties.end())));
  auto stmt = TRY(conn.prepare(fmt::format("DROP TABLE {}", quote_identifier(table))));
  TRY(stmt.execute());
  return {};
}

Result<std::vector<IndexInfo>> list_property_indexes(sqlite::Connection& conn) {
  std::vector<std::string> names;
  {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT name FROM sqlite_master WHERE type='table' AND (name LIKE 'node_idx\\_%' "
        "ESCAPE '\\' OR name LIKE 'node_idx$%')"));
    names = TRY(read_names(*stmt));
  }
  std::vector<IndexInfo> out;
  for (const std::string& name : names) {
    if (auto t = parse_index_table(name)) out.push_back(std::move(t->info));
  }
  return out;
}

Result<std::vector<IndexInfo>> property_indexes_for_label(sqlite::Connection& conn,
                                                          std::string_view label) {
  std::vector<IndexTable> tables = TRY(label_index_tables(conn, label));
  std::vector<IndexInfo> out;
  out.reserve(tables.size());
  for (IndexTable& t : tables) out.push_back(std::move(t.info));
  return out;
}

Result<void> update_index_entries(sqlite::Connection& conn, NodeId node_id,
                                  std::span<const std::string> labels,
                                  const PropertyMap* old_properties,
                                  const PropertyMap& new_properties) {
  (void)conn;
  (void)node_id;
  (void)labels;
  (void)old_properties;
  (void)new_properties;
  return tl::unexpected(not_built("update_index_entries"));
}

Result<void> remove_index_entries(sqlite::Connection& conn, NodeId node_id,
                                  std::string_view label, const PropertyMap& properties) {
  (void)conn;
  (void)node_id;
  (void)label;
  (void)properties;
  return tl::unexpected(not_built("remove_index_entries"));
}

}  // namespace tessaryn

// Patterns: arrows to directions, de-duplicated relationship types, hop bounds, property maps.
#include "cypher/parser/pattern.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "cypher/parser/expr.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// The eight arrow rules are consecutive: both, right, left, undirected, then the bare forms.
Direction arrow_direction(Rule arrow) {
  // Indexed by the distance from `rel_both`, so the table and the order of the arrow rules must
  // change together. The second half does not repeat the first: the bare forms begin with right,
  // so offset 4 is Outgoing where offset 0 is Undirected.
  constexpr Direction kByOffset[] = {
      Direction::Undirected, Direction::Outgoing, Direction::Incoming,   Direction::Undirected,
      Direction::Outgoing,   Direction::Incoming, Direction::Undirected, Direction::Undirected};
  auto offset = static_cast<int>(arrow) - static_cast<int>(Rule::rel_both);
  // Must come before the table is read: a rule declared before `rel_both` gives a negative offset,
  // one after the eight arrows an offset of 8 or more.
  TESSARYN_CHECK(offset >= 0 && offset < 8, "rel_pattern without an arrow");
  return kByOffset[offset];
}

// Writes entries into a property map: a key written again replaces the value in the place of its
// first entry. Small maps are searched linearly; from kLinear entries on, a hash index keeps a
// map of many keys linear in time to build.
class PropertyMapWriter {
 public:
  // Keeps a reference, so the map must outlive the writer. Once the index exists, entries must be
  // added only through the writer, or the stored positions no longer match.
  explicit PropertyMapWriter(PropertyExprMap& map) : map_(map) {}

  // With 20 different keys, the first 16 go through `map_.set`; the 17th finds 16 entries, indexes
  // them at positions 0 to 15 and is itself stored at position 16. The remaining keys use the
  // index straight away.
  void set(std::string key, Expr value) {
    if (index_.empty() && map_.entries.size() < kLinear) {
      map_.set(std::move(key), std::move(value));
      return;
    }
    if (index_.empty()) {
      index_.reserve(2 * map_.entries.size());
      for (size_t i = 0; i < map_.entries.size(); ++i) index_.emplace(map_.entries[i].first, i);
    }
    // `key` is passed as an lvalue, so the index takes a copy and the original can still be moved
    // into the entries below. The size before the append is the position the new entry will get.
    auto [at, inserted] = index_.try_emplace(key, map_.entries.size());
    if (inserted)
      map_.entries.emplace_back(std::move(key), std::move(value));
    else
      map_.entries[at->second].second = std::move(value);
  }

 private:
  static constexpr size_t kLinear = 16;
  PropertyExprMap& map_;
  std::unordered_map<std::string, size_t> index_;
};

// Returns a view into the same text, empty when `s` is all whitespace. The casts are needed
// because `std::isspace` is undefined for negative values, which bytes outside ASCII have where
// `char` is signed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Result<VarLength> parse_var_length(const Pair& pair, PropertyExprMap& extra_props) {
  // The result when no length is written. The third field is set to true here and below exactly
  // where the upper bound is `kDefaultMaxHops` and not a number from the query.
  VarLength bounds{kDefaultMinHops, kDefaultMaxHops, true};
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::fixed_length: {
        uint32_t n = TRY(parse_u32(child.child(0).text()));
        bounds = VarLength{n, n};
        break;
      }
      case Rule::int_range: {
        // `1..3` yields two numbers and the bounds {1, 3}. With no number at all, the defaults
        // from above stay.
        std::vector<uint32_t> values;
        for (Pair n : child.children()) values.push_back(TRY(parse_u32(n.text())));
        if (values.size() >= 2) {
          bounds = VarLength{values[0], values[1]};
        } else if (values.size() == 1) {
          // A single number does not tell which side it was on, so the text of the range decides:
          // `..5` is an upper bound, `2..` a lower one. Trimming keeps leading whitespace from
          // hiding the dots.
          if (trim(child.text()).starts_with(".."))
            bounds = VarLength{kDefaultMinHops, values[0]};
          else
            bounds = VarLength{values[0], kDefaultMaxHops, true};
        }
        break;
      }
      case Rule::property_map:
        // Handed out through the parameter, since the bounds have no place for properties;
        // `parse_rel_pattern` merges them into the relationship's own.
        extra_props = TRY(parse_property_map(child));
        break;
      default:
        break;
    }
  }
  return bounds;
}

Result<RelPattern> parse_rel_pattern(const Pair& pair) {
  RelPattern rel;
  Pair arrow = pair.child(0);
  rel.direction = arrow_direction(arrow.rule());
  // A bare arrow carries nothing but its direction; reading `child(0)` below relies on this
  // return.
  if (!arrow.has_children()) return rel;
  for (Pair child : arrow.child(0).children()) {
    switch (child.rule()) {
      case Rule::ident:
        rel.variable = variable_name(child.text());
        break;
      case Rule::rel_type_spec:
        for (Pair name : child.children()) {
          // `[:A|B|A]` gives A, B: the first mention fixes the place.
          std::string type(name.text());
          if (std::find(rel.rel_types.begin(), rel.rel_types.end(), type) == rel.rel_types.end())
            rel.rel_types.push_back(std::move(type));
        }
        break;
      case Rule::property_map:
        rel.properties = TRY(parse_property_map(child));
        break;
      case Rule::var_length: {
        PropertyExprMap extra;
        rel.var_length = TRY(parse_var_length(child, extra));
        // Merged and not assigned, so properties already read from a map beside the length are
        // kept. For a key in both, the value from inside the length wins.
        PropertyMapWriter writer(rel.properties);
        for (auto& [key, value] : extra.entries) writer.set(std::move(key), std::move(value));
        break;
      }
      default:
        break;
    }
  }
  return rel;
}

Result<NodePattern> parse_node_pattern(const Pair& pair) {
  NodePattern node;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::ident:
        node.variable = variable_name(child.text());
        break;
      case Rule::label_spec:
        // Labels are kept in order with any repeats, unlike relationship types.
        for (Pair label : child.children()) node.labels.emplace_back(label.text());
        break;
      case Rule::property_map:
        node.properties = TRY(parse_property_map(child));
        break;
      default:
        break;
    }
  }
  return node;
}

}  // namespace

// Accepts one leading `+`; an empty text or a lone `+` fails with the same error as a number that
// is too large.
Result<uint32_t> parse_u32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint64_t value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    // Testing the value before each further digit keeps it at or below `UINT32_MAX` when it is
    // multiplied, so the 64-bit sum cannot overflow however long the text is.
    if (c < '0' || c > '9' || value > UINT32_MAX) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // The loop tests only before a digit, so an excess caused by the last one shows up here:
  // 4294967295 passes, 4294967296 does not.
  if (!ok || value > UINT32_MAX)
    return tl::make_unexpected(QueryError::new_owned(
        ErrorPhase::Parse, QueryErrorCode::NumberOutOfRange,
        "var-length hop count `" + std::string(text) + "` is out of range (must fit in u32)"));
  return static_cast<uint32_t>(value);
}

Result<PropertyExprMap> parse_property_map(const Pair& pair) {
  PropertyExprMap map;
  PropertyMapWriter writer(map);
  for (Pair entry : pair.children()) {
    if (entry.rule() != Rule::property_pair) continue;
    // Backticks are taken off before the key is stored, so a quoted and a bare spelling of one
    // name are the same key.
    std::string key = strip_backticks(entry.child(0).text());
    TRY_ASSIGN(Expr value, parse_expr(entry.child(1)));
    // `{a: 1, b: 2, a: 3}` becomes a: 3, b: 2.
    writer.set(std::move(key), std::move(value));
  }
  return map;
}

// Nodes and relationships go into one list in text order, so an element's neighbours in the list
// are its neighbours in the path.
Result<Pattern> parse_pattern(const Pair& pair) {
  Pattern pattern;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::node_pattern) {
      pattern.elements.emplace_back(TRY(parse_node_pattern(child)));
    } else if (child.rule() == Rule::rel_pattern) {
      pattern.elements.emplace_back(TRY(parse_rel_pattern(child)));
    }
  }
  return pattern;
}

Result<Pattern> parse_pattern_item(const Pair& pair) {
  Pair first = pair.child(0);
  // A plain pattern has neither a path variable nor a shortest-path mode, so it needs none of the
  // steps below.
  if (first.rule() == Rule::pattern) return parse_pattern(first);
  if (first.rule() != Rule::path_pattern)
    return tl::make_unexpected(QueryError::syntax_error(
        "unexpected pattern item: " + std::string(grammar::rule_debug_name(first.rule()))));
  std::optional<std::string> path_variable;
  std::optional<Pattern> pattern;
  ShortestPathMode mode = ShortestPathMode::None;
  for (Pair child : first.children()) {
    switch (child.rule()) {
      case Rule::ident:
        path_variable = variable_name(child.text());
        break;
      case Rule::pattern:
        pattern = TRY(parse_pattern(child));
        break;
      case Rule::shortest_path_fn:
      case Rule::all_shortest_paths_fn:
        // The function's pattern lies one level deeper than that of a plain path assignment, hence
        // the inner loop.
        for (Pair inner : child.children()) {
          if (inner.rule() == Rule::pattern) pattern = TRY(parse_pattern(inner));
        }
        mode = child.rule() == Rule::shortest_path_fn ? ShortestPathMode::Single
                                                      : ShortestPathMode::All;
        break;
      default:
        break;
    }
  }
  if (!pattern)
    return tl::make_unexpected(QueryError::syntax_error("missing pattern in path assignment"));
  // Set only after the loop: assigning `pattern` in there replaces the whole object and would wipe
  // a variable stored on it earlier.
  pattern->path_variable = std::move(path_variable);
  pattern->shortest_path_mode = mode;
  return std::move(*pattern);
}

// The first item that fails ends the list, and the patterns built before it are discarded.
Result<std::vector<Pattern>> parse_pattern_list(const Pair& pair) {
  std::vector<Pattern> patterns;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::pattern_item) continue;
    patterns.push_back(TRY(parse_pattern_item(child)));
  }
  return patterns;
}

}  // namespace tessaryn::cypher

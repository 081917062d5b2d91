// Statements that write and read the same few nodes and relationships from several rows and
// through several variables, against a plain model of the graph in which a row refers to its
// entities instead of holding copies of them. A seeded generator binds a few :N nodes and :R
// relationships (UNWIND over a MATCH, pairs of one label, relationships with their ends, each
// with an added alias now and then, a relationship's at times holding it as a value, the names
// beside it listed or passed on by `*`), writes them (SET of a property, =, += and labels,
// REMOVE, MERGE of a relationship between two of them or of one :Z node, with ON CREATE and ON
// MATCH items on the merged element and on the others), may delete some of them (DETACH DELETE
// of nodes, DELETE of relationships), then reads them back (RETURN of properties with or without
// labels, and of whole entities, DISTINCT, grouping, a label filter, a fresh MATCH, the bound
// relationship matched again). A read of a property or of
// the labels of an entity the statement deleted fails, through whichever variable binds it; the
// graph gets new nodes and relationships for the deleted ones after each statement. Every statement
// runs on two databases, one with the pipeline the engine chooses and one with the row executor
// forced and every row a write reads held compactly; each must return the model's rows, in the
// model's order, or fail where the model does, and then hold the model's graph. A second test
// does the same for a CREATE whose values read the elements it made before them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "seeded_choices.h"

namespace tessaryn {
namespace {

using tessaryn::testing::Choices;
using tessaryn::testing::execute;

constexpr std::int64_t kNodes = 4;
constexpr std::int64_t kRelationships = 5;
const std::vector<std::string> kLabels{"A", "B"};
const std::vector<std::string> kKeys{"x", "y"};

// ---- the model

// A node is known by its key k, a relationship by its id: neither is ever written. One deleted
// by the statement keeps what it held, which whole reads still return, until the statement ends.
struct ModelNode {
  std::set<std::string> labels;
  std::map<std::string, Value> properties;
  bool deleted = false;
};
struct ModelRelationship {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  std::string type;
  std::map<std::string, Value> properties;
  bool deleted = false;
};
struct Model {
  std::map<std::int64_t, ModelNode> nodes;
  std::vector<ModelRelationship> relationships;
};

// What a variable of a model row refers to.
struct Ref {
  bool relationship = false;
  std::int64_t at = 0;  // the node's key, or the relationship's position
};
struct ModelRow {
  std::int64_t i = 0;  // the UNWIND variable, when the statement has one
  std::map<std::string, Ref> vars;
};

bool deleted(const Model& model, const Ref& ref) {
  return ref.relationship ? model.relationships[static_cast<std::size_t>(ref.at)].deleted
                          : model.nodes.at(ref.at).deleted;
}

// Whether some row binds `var` to an entity the statement deleted.
bool binds_deleted(const Model& model, const std::vector<ModelRow>& rows, const std::string& var) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const ModelRow& row) { return deleted(model, row.vars.at(var)); });
}

std::map<std::string, Value>& properties_of(Model& model, const Ref& ref) {
  return ref.relationship ? model.relationships[static_cast<std::size_t>(ref.at)].properties
                          : model.nodes.at(ref.at).properties;
}

Value map_value(const std::map<std::string, Value>& properties) {
  ValueMap map(properties.begin(), properties.end());
  return Value(std::move(map));
}

Value labels_value(const std::set<std::string>& labels) {
  ValueList list;
  for (const std::string& label : labels) list.emplace_back(label);
  return Value(std::move(list));
}

// A whole node or relationship as `comparable` makes of the engine's.
Value whole_value(Model& model, const Ref& ref) {
  ValueMap map;
  if (ref.relationship) {
    map.emplace("type", Value(model.relationships[static_cast<std::size_t>(ref.at)].type));
  } else {
    map.emplace("labels", labels_value(model.nodes.at(ref.at).labels));
  }
  map.emplace("properties", map_value(properties_of(model, ref)));
  return Value(std::move(map));
}

// A Node or relationship value as a map of what the model knows of it; any other value as is.
Value comparable(const Value& value) {
  ValueMap map;
  if (const Node* node = value.get_if<Node>()) {
    std::set<std::string> labels(node->labels.begin(), node->labels.end());
    map.emplace("labels", labels_value(labels));
    map.emplace("properties", map_value({node->properties.begin(), node->properties.end()}));
    return Value(std::move(map));
  }
  if (const Edge* edge = value.get_if<Edge>()) {
    map.emplace("type", Value(edge->label));
    map.emplace("properties", map_value({edge->properties.begin(), edge->properties.end()}));
    return Value(std::move(map));
  }
  return value;
}

// ---- expressions and writes

// A number to write: `coalesce(v.key, 0) + add`, `CASE WHEN v:label THEN 1 ELSE 0 END + add`,
// or `add` alone (no variable); `v.key` as it is when `plain` (Null when missing). `add` is the
// UNWIND variable when `plus_i`.
struct Num {
  std::string var;
  std::string key;
  std::string label;
  bool plain = false;
  std::int64_t add = 0;
  bool plus_i = false;

  std::string text() const {
    if (plain) return var + "." + key;
    std::string base = "0";
    if (!label.empty()) {
      base = "CASE WHEN " + var + ":" + label + " THEN 1 ELSE 0 END";
    } else if (!var.empty()) {
      base = "coalesce(" + var + "." + key + ", 0)";
    }
    return base + " + " + (plus_i ? std::string("i") : std::to_string(add));
  }

  Value eval(Model& model, const ModelRow& row) const {
    if (plain) {
      const auto& properties = properties_of(model, row.vars.at(var));
      const auto found = properties.find(key);
      return found == properties.end() ? Value() : found->second;
    }
    std::int64_t base = 0;
    if (!label.empty()) {
      base = model.nodes.at(row.vars.at(var).at).labels.contains(label) ? 1 : 0;
    } else if (!var.empty()) {
      const auto& properties = properties_of(model, row.vars.at(var));
      const auto found = properties.find(key);
      if (found != properties.end()) base = found->second.as<std::int64_t>();
    }
    return Value(base + (plus_i ? row.i : add));
  }
};

struct Item {
  enum class Kind : std::uint8_t {
    SetProperty,
    SetMerge,
    SetReplace,
    SetLabel,
    RemoveLabel,
    RemoveProperty,
    SetEndsId,  // id = 100 + 10 * the first end's k + the last end's: what tells a merged one
  };
  Kind kind = Kind::SetProperty;
  std::string var;
  bool relationship = false;
  std::string key;                                   // SetProperty, RemoveProperty
  std::string label;                                 // SetLabel, RemoveLabel
  std::vector<std::pair<std::string, Num>> entries;  // SetProperty (one), SetMerge, SetReplace
  std::pair<std::string, std::string> ends;          // SetEndsId

  // The key an `=` must keep: k of a node, id of a relationship.
  std::string identity() const { return relationship ? "id" : "k"; }

  std::string text() const {
    auto map = [&](bool with_identity) {
      std::string text = "{";
      if (with_identity) text += identity() + ": " + var + "." + identity();
      for (const auto& [key, num] : entries) {
        if (text.size() > 1) text += ", ";
        text += key + ": " + num.text();
      }
      return text + "}";
    };
    switch (kind) {
      case Kind::SetProperty:
        return var + "." + key + " = " + entries[0].second.text();
      case Kind::SetMerge:
        return var + " += " + map(false);
      case Kind::SetReplace:
        return var + " = " + map(true);
      case Kind::SetLabel:
      case Kind::RemoveLabel:
        return var + ":" + label;
      case Kind::RemoveProperty:
        return var + "." + key;
      case Kind::SetEndsId:
        return fmt::format("{}.id = 100 + 10 * {}.k + {}.k", var, ends.first, ends.second);
    }
    return {};
  }

  void apply(Model& model, const ModelRow& row) const {
    const Ref& ref = row.vars.at(var);
    auto& properties = properties_of(model, ref);
    auto assign = [&](std::map<std::string, Value>& into, const std::string& k, Value value) {
      if (value.is_null()) {
        into.erase(k);
      } else {
        into[k] = std::move(value);
      }
    };
    switch (kind) {
      case Kind::SetProperty:
        assign(properties, key, entries[0].second.eval(model, row));
        return;
      case Kind::SetMerge: {
        std::vector<std::pair<std::string, Value>> values;
        for (const auto& [k, num] : entries) values.emplace_back(k, num.eval(model, row));
        for (auto& [k, value] : values) assign(properties, k, std::move(value));
        return;
      }
      case Kind::SetReplace: {
        std::map<std::string, Value> after{{identity(), properties.at(identity())}};
        for (const auto& [k, num] : entries) assign(after, k, num.eval(model, row));
        properties = std::move(after);
        return;
      }
      case Kind::SetLabel:
        model.nodes.at(ref.at).labels.insert(label);
        return;
      case Kind::RemoveLabel:
        model.nodes.at(ref.at).labels.erase(label);
        return;
      case Kind::RemoveProperty:
        properties.erase(key);
        return;
      case Kind::SetEndsId:
        properties["id"] =
            Value(100 + 10 * row.vars.at(ends.first).at + row.vars.at(ends.second).at);
        return;
    }
  }
};

// One pass over every row: the items of a REMOVE (or the one item of a SET) per row, a MERGE
// between two bound nodes (`ends`) or of the one :Z node, binding `merged` and running its
// ON CREATE or ON MATCH items, or a DELETE of the entities of `deletes`, a node with its
// relationships.
struct Pass {
  std::vector<Item> items;
  std::optional<std::pair<std::string, std::string>> ends;
  std::string merged;
  std::vector<Item> on_create;
  std::vector<Item> on_match;
  std::vector<std::string> deletes;

  void apply(Model& model, ModelRow& row) const {
    for (const std::string& var : deletes) {
      const Ref& ref = row.vars.at(var);
      if (ref.relationship) {
        model.relationships[static_cast<std::size_t>(ref.at)].deleted = true;
        continue;
      }
      model.nodes.at(ref.at).deleted = true;
      for (ModelRelationship& r : model.relationships) {
        if (r.src == ref.at || r.dst == ref.at) r.deleted = true;
      }
    }
    if (!deletes.empty()) return;
    if (merged.empty()) {
      for (const Item& item : items) item.apply(model, row);
      return;
    }
    bool found = false;
    if (ends) {
      const std::int64_t src = row.vars.at(ends->first).at;
      const std::int64_t dst = row.vars.at(ends->second).at;
      auto& all = model.relationships;
      std::size_t at = 0;
      while (at < all.size() && !(all[at].type == "M" && all[at].src == src && all[at].dst == dst))
        ++at;
      found = at < all.size();
      if (!found) all.push_back(ModelRelationship{src, dst, "M", {}});
      row.vars[merged] = Ref{true, static_cast<std::int64_t>(at)};
    } else {
      found = model.nodes.contains(kMergedKey);
      if (!found) model.nodes.emplace(kMergedKey, ModelNode{{"Z"}, {{"k", Value(kMergedKey)}}});
      row.vars[merged] = Ref{false, kMergedKey};
    }
    for (const Item& item : found ? on_match : on_create) item.apply(model, row);
  }

  // The key of the node MERGE finds or creates.
  static constexpr std::int64_t kMergedKey = 100;
};

// ---- one generated statement

struct Var {
  std::string name;
  bool relationship = false;
};

// What a statement gives: its rows, or a failure whose message holds `error`.
struct Outcome {
  std::vector<std::vector<Value>> rows;
  std::string error;
};

// A statement and what the model makes of it: its outcome, the graph changed.
struct Statement {
  std::string text;
  std::function<Outcome(Model&)> run;
};

class Generator {
 public:
  explicit Generator(Choices& c) : c_(c) {}

  Statement next() {
    vars_.clear();
    has_i_ = false;
    std::string text = binding();
    // Rows are bound from the graph as it is when the statement starts.
    auto bind = bind_;
    std::vector<Pass> passes;
    const std::size_t count = 1 + c_.below(3);
    bool merged = false;
    for (std::size_t p = 0; p < count; ++p) {
      Pass pass;
      if (!merged && c_.chance(25)) {
        merged = true;
        text += merge(pass);
      } else if (c_.chance(25)) {
        // REMOVE of several items runs them per row in one pass.
        const std::size_t items = 1 + c_.below(2);
        for (std::size_t n = 0; n < items; ++n) pass.items.push_back(remove_item());
        text += " REMOVE ";
        for (std::size_t n = 0; n < pass.items.size(); ++n) {
          text += (n ? ", " : "") + pass.items[n].text();
        }
      } else {
        // Each item of a SET is a pass of its own over every row.
        const std::size_t items = 1 + c_.below(2);
        text += " SET ";
        for (std::size_t n = 0; n < items; ++n) {
          Item item = set_item();
          text += (n ? ", " : "") + item.text();
          passes.emplace_back().items.push_back(std::move(item));
        }
        continue;
      }
      passes.push_back(std::move(pass));
    }
    deletes_ = c_.chance(30);
    if (deletes_) text += remove(passes.emplace_back());
    auto [tail_text, tail] = this->tail();
    text += tail_text;
    return Statement{text, [bind, passes, tail](Model& model) {
                       std::vector<ModelRow> rows = bind(model);
                       for (const Pass& pass : passes) {
                         for (ModelRow& row : rows) pass.apply(model, row);
                       }
                       return tail(model, rows);
                     }};
  }

 private:
  using Bind = std::function<std::vector<ModelRow>(Model&)>;
  using Tail = std::function<Outcome(Model&, const std::vector<ModelRow>&)>;

  std::string binding() {
    const std::int64_t m = 1 + static_cast<std::int64_t>(c_.below(3));
    std::string text;
    switch (c_.below(5)) {
      case 0: {  // each node once
        vars_ = {{"a"}};
        text = "MATCH (a:N) WITH a ORDER BY a.k";
        bind_ = [](Model& model) {
          std::vector<ModelRow> rows;
          for (const auto& [k, node] : model.nodes) {
            if (node.labels.contains("N")) rows.push_back(ModelRow{0, {{"a", Ref{false, k}}}});
          }
          return rows;
        };
        break;
      }
      case 1: {  // one node in every row
        const auto k = static_cast<std::int64_t>(c_.below(kNodes));
        vars_ = {{"a"}};
        has_i_ = true;
        text = fmt::format("UNWIND range(1, {}) AS i MATCH (a:N {{k: {}}})", m, k);
        bind_ = [m, k](Model&) {
          std::vector<ModelRow> rows;
          for (std::int64_t i = 1; i <= m; ++i) rows.push_back(ModelRow{i, {{"a", Ref{false, k}}}});
          return rows;
        };
        break;
      }
      case 2: {  // every node in every row
        vars_ = {{"a"}};
        has_i_ = true;
        text = fmt::format("UNWIND range(1, {}) AS i MATCH (a:N) WITH i, a ORDER BY i, a.k", m);
        bind_ = [m](Model& model) {
          std::vector<ModelRow> rows;
          for (std::int64_t i = 1; i <= m; ++i) {
            for (const auto& [k, node] : model.nodes) {
              if (node.labels.contains("N")) rows.push_back(ModelRow{i, {{"a", {false, k}}}});
            }
          }
          return rows;
        };
        break;
      }
      case 3: {  // every pair of nodes
        vars_ = {{"a"}, {"b"}};
        text = "MATCH (a:N), (b:N) WITH a, b ORDER BY a.k, b.k";
        bind_ = [](Model& model) {
          std::vector<ModelRow> rows;
          for (const auto& [ka, a] : model.nodes) {
            for (const auto& [kb, b] : model.nodes) {
              if (a.labels.contains("N") && b.labels.contains("N"))
                rows.push_back(ModelRow{0, {{"a", {false, ka}}, {"b", {false, kb}}}});
            }
          }
          return rows;
        };
        break;
      }
      default: {  // every relationship with its ends, maybe several times
        vars_ = {{"a"}, {"r", true}, {"b"}};
        const bool unwind = c_.chance(50);
        has_i_ = unwind;
        text = unwind ? fmt::format(
                            "UNWIND range(1, {}) AS i MATCH (a:N)-[r:R]->(b:N) "
                            "WITH i, a, r, b ORDER BY i, r.id",
                            m)
                      : "MATCH (a:N)-[r:R]->(b:N) WITH a, r, b ORDER BY r.id";
        const std::int64_t times = unwind ? m : 1;
        bind_ = [times, unwind](Model& model) {
          std::vector<ModelRow> rows;
          for (std::int64_t i = 1; i <= times; ++i) {
            for (std::size_t at = 0; at < model.relationships.size(); ++at) {
              const ModelRelationship& r = model.relationships[at];
              if (r.type != "R") continue;
              rows.push_back(ModelRow{unwind ? i : 0,
                                      {{"a", {false, r.src}},
                                       {"r", {true, static_cast<std::int64_t>(at)}},
                                       {"b", {false, r.dst}}}});
            }
          }
          return rows;
        };
        break;
      }
    }
    if (c_.chance(40)) {
      // A second variable for one of the entities.
      const Var& of = c_.pick(vars_);
      const Var alias{of.relationship ? "s" : "c", of.relationship};
      // A relationship's alias may hold it as a value, which a parallel one must not be taken
      // for. The names passed on are listed, or stood for by `*` before or after the alias.
      const bool held = of.relationship && c_.chance(50);
      const std::string renamed =
          (held ? "head([" + of.name + "])" : of.name) + " AS " + alias.name;
      switch (c_.below(3)) {
        case 0:
          text += " WITH ";
          if (has_i_) text += "i, ";
          for (const Var& var : vars_) text += var.name + ", ";
          text += renamed;
          break;
        case 1:
          text += " WITH *, " + renamed;
          break;
        default:
          text += " WITH " + renamed + ", *";
          break;
      }
      bind_ = [bind = bind_, from = of.name, to = alias.name](Model& model) {
        std::vector<ModelRow> rows = bind(model);
        for (ModelRow& row : rows) row.vars[to] = row.vars.at(from);
        return rows;
      };
      vars_.push_back(alias);
    }
    return text;
  }

  // MERGE of a relationship between two bound nodes, which takes an id from its ends when made,
  // or of the one :Z node; each counts its matches in x, and may run one more item.
  std::string merge(Pass& pass) {
    std::vector<std::string> nodes;
    for (const Var& var : vars_) {
      if (!var.relationship) nodes.push_back(var.name);
    }
    std::string text;
    if (c_.chance(50)) {
      pass.ends.emplace(c_.pick(nodes), c_.pick(nodes));
      pass.merged = "m";
      text = fmt::format(" MERGE ({})-[m:M]->({})", pass.ends->first, pass.ends->second);
      vars_.push_back(Var{"m", true});
      Item id = item_on(vars_.back());
      id.kind = Item::Kind::SetEndsId;
      id.ends = *pass.ends;
      pass.on_create.push_back(id);
    } else {
      pass.merged = "z";
      text = fmt::format(" MERGE (z:Z {{k: {}}})", Pass::kMergedKey);
      vars_.push_back(Var{"z"});
    }
    const Var& merged = vars_.back();
    Item count = item_on(merged);
    count.key = "x";
    Item first = count;
    Num one;
    one.add = 1;
    first.entries.emplace_back("x", one);
    one.var = merged.name;
    one.key = "x";
    count.entries.emplace_back("x", one);
    pass.on_create.push_back(first);
    pass.on_match.push_back(count);
    for (std::vector<Item>* items : {&pass.on_create, &pass.on_match}) {
      if (c_.chance(50)) items->push_back(set_item());
    }
    auto list = [](const std::vector<Item>& items, std::string prefix) {
      std::string out;
      for (const Item& item : items) out += (out.empty() ? "" : ", ") + item.text();
      return prefix + out;
    };
    return text + list(pass.on_create, " ON CREATE SET ") + list(pass.on_match, " ON MATCH SET ");
  }

  // DELETE of one or two of the variables, DETACH when one is a node.
  std::string remove(Pass& pass) {
    bool nodes = false;
    const std::size_t count = 1 + c_.below(2);
    for (std::size_t n = 0; n < count; ++n) {
      const Var& var = c_.pick(vars_);
      if (std::find(pass.deletes.begin(), pass.deletes.end(), var.name) != pass.deletes.end()) {
        continue;
      }
      pass.deletes.push_back(var.name);
      nodes = nodes || !var.relationship;
    }
    std::string text = nodes ? " DETACH DELETE " : " DELETE ";
    for (std::size_t n = 0; n < pass.deletes.size(); ++n) {
      text += (n ? ", " : "") + pass.deletes[n];
    }
    return text;
  }

  const Var& pick_var(bool nodes_only) {
    while (true) {
      const Var& var = c_.pick(vars_);
      if (!nodes_only || !var.relationship) return var;
    }
  }

  Num num() {
    Num n;
    n.add = 1 + static_cast<std::int64_t>(c_.below(3));
    n.plus_i = has_i_ && c_.chance(30);
    switch (c_.below(5)) {
      case 0:
        return n;
      case 1:
        n.var = pick_var(true).name;
        n.label = c_.pick(kLabels);
        return n;
      case 2:
        n.var = pick_var(false).name;
        n.key = c_.pick(kKeys);
        n.plain = true;
        return n;
      default:
        n.var = pick_var(false).name;
        n.key = c_.pick(kKeys);
        return n;
    }
  }

  // An item on `var`, of no kind yet.
  static Item item_on(const Var& var) {
    Item item;
    item.var = var.name;
    item.relationship = var.relationship;
    return item;
  }

  Item set_item() {
    const Var& var = pick_var(false);
    Item item = item_on(var);
    const std::size_t kinds = var.relationship ? 3 : 4;
    switch (c_.below(kinds)) {
      case 0:
      case 1:
        item.kind = Item::Kind::SetProperty;
        item.key = c_.pick(kKeys);
        item.entries.emplace_back(item.key, num());
        break;
      case 2: {
        item.kind = c_.chance(50) ? Item::Kind::SetMerge : Item::Kind::SetReplace;
        const std::size_t entries = 1 + c_.below(2);
        for (std::size_t e = 0; e < entries && e < kKeys.size(); ++e) {
          item.entries.emplace_back(kKeys[e], num());
        }
        break;
      }
      default:
        item.kind = Item::Kind::SetLabel;
        item.label = c_.pick(kLabels);
        break;
    }
    return item;
  }

  Item remove_item() {
    const Var& var = pick_var(false);
    Item item = item_on(var);
    if (!var.relationship && c_.chance(50)) {
      item.kind = Item::Kind::RemoveLabel;
      item.label = c_.pick(kLabels);
    } else {
      item.kind = Item::Kind::RemoveProperty;
      item.key = c_.pick(kKeys);
    }
    return item;
  }

  // What a variable's columns read: its identity, its properties, and labels of a node unless
  // not `labels` (reads of properties alone keep a plan in the slot pipeline).
  static std::string reads(const Var& var, bool labels = true) {
    const std::string& v = var.name;
    if (var.relationship) return fmt::format("{0}.id AS {0}_id, {0}.x AS {0}_x, {0}.y AS {0}_y", v);
    return fmt::format("{0}.k AS {0}_k, {0}.x AS {0}_x, {0}.y AS {0}_y", v) +
           (labels ? fmt::format(", labels({0}) AS {0}_l", v) : "");
  }
  static void read(Model& model, const Ref& ref, std::vector<Value>& out, bool labels = true) {
    const auto& properties = properties_of(model, ref);
    for (const char* key : {ref.relationship ? "id" : "k", "x", "y"}) {
      const auto found = properties.find(key);
      out.push_back(found == properties.end() ? Value() : found->second);
    }
    if (labels && !ref.relationship) out.push_back(labels_value(model.nodes.at(ref.at).labels));
  }

  std::pair<std::string, Tail> tail() {
    const Var var = c_.pick(vars_);
    const std::string identity = var.relationship ? "id" : "k";
    // Only the relationship binding has `r`, which it matches again often. A fresh MATCH tested
    // against a deleted node fails or not as the plan reads it: not after a DELETE.
    const bool binds_r = vars_.size() > 1 && vars_[1].name == "r";
    std::size_t kind = 7;
    if (!binds_r || !c_.chance(30)) {
      do {
        kind = c_.below(7);
      } while (kind == 6 && deletes_);
    }
    switch (kind) {
      case 0:
        return {"", [](Model&, const std::vector<ModelRow>&) { return Outcome(); }};
      case 1: {  // every variable of every row
        const bool labels = c_.chance(50);
        std::string text = " RETURN ";
        if (has_i_) text += "i, ";
        for (std::size_t n = 0; n < vars_.size(); ++n) {
          text += (n ? ", " : "") + reads(vars_[n], labels);
        }
        return {text, [vars = vars_, has_i = has_i_, labels](Model& model,
                                                             const std::vector<ModelRow>& rows) {
                  Outcome out;
                  for (const Var& v : vars) {
                    if (binds_deleted(model, rows, v.name)) return refused();
                  }
                  for (const ModelRow& row : rows) {
                    std::vector<Value>& values = out.rows.emplace_back();
                    if (has_i) values.emplace_back(row.i);
                    for (const Var& v : vars) read(model, row.vars.at(v.name), values, labels);
                  }
                  return out;
                }};
      }
      case 2: {  // whole entities of every row, deleted ones as they were
        std::string text = " RETURN ";
        for (std::size_t n = 0; n < vars_.size(); ++n) text += (n ? ", " : "") + vars_[n].name;
        return {text, [vars = vars_](Model& model, const std::vector<ModelRow>& rows) {
                  Outcome out;
                  for (const ModelRow& row : rows) {
                    std::vector<Value>& values = out.rows.emplace_back();
                    for (const Var& v : vars)
                      values.push_back(whole_value(model, row.vars.at(v.name)));
                  }
                  return out;
                }};
      }
      case 3:  // DISTINCT
        return {fmt::format(" WITH DISTINCT {0} RETURN {1} ORDER BY {0}_{2}", var.name, reads(var),
                            identity),
                [var](Model& model, const std::vector<ModelRow>& rows) {
                  if (binds_deleted(model, rows, var.name)) return refused();
                  std::map<std::int64_t, Ref> seen;
                  for (const ModelRow& row : rows) {
                    const Ref& ref = row.vars.at(var.name);
                    seen.emplace(identity_of(model, ref), ref);
                  }
                  Outcome out;
                  for (const auto& [id, ref] : seen) read(model, ref, out.rows.emplace_back());
                  return out;
                }};
      case 4: {  // grouping, with a sum over another variable
        const Var other = c_.pick(vars_);
        return {
            fmt::format(" WITH {0}, count(*) AS n, sum({1}.x) AS total RETURN {2}, n, total "
                        "ORDER BY {0}_{3}",
                        var.name, other.name, reads(var), identity),
            [var, other](Model& model, const std::vector<ModelRow>& rows) {
              if (binds_deleted(model, rows, var.name) || binds_deleted(model, rows, other.name)) {
                return refused();
              }
              std::map<std::int64_t, std::pair<Ref, std::pair<std::int64_t, std::int64_t>>> groups;
              for (const ModelRow& row : rows) {
                const Ref& ref = row.vars.at(var.name);
                auto& group = groups.try_emplace(identity_of(model, ref), ref, std::pair{0, 0})
                                  .first->second.second;
                ++group.first;
                const auto& properties = properties_of(model, row.vars.at(other.name));
                if (const auto x = properties.find("x"); x != properties.end()) {
                  group.second += x->second.as<std::int64_t>();
                }
              }
              Outcome out;
              for (const auto& [id, group] : groups) {
                std::vector<Value>& values = out.rows.emplace_back();
                read(model, group.first, values);
                values.emplace_back(group.second.first);
                values.emplace_back(group.second.second);
              }
              return out;
            }};
      }
      case 5: {  // the rows whose node has a label (a deleted one's as it was)
        const Var node = pick_var(true);
        const std::string label = c_.pick(kLabels);
        std::string names;
        if (has_i_) names += "i, ";
        for (std::size_t n = 0; n < vars_.size(); ++n) names += (n ? ", " : "") + vars_[n].name;
        return {fmt::format(" WITH {} WHERE {}:{} RETURN count(*) AS n", names, node.name, label),
                [node, label](Model& model, const std::vector<ModelRow>& rows) {
                  std::int64_t n = 0;
                  for (const ModelRow& row : rows) {
                    n += model.nodes.at(row.vars.at(node.name).at).labels.contains(label) ? 1 : 0;
                  }
                  return Outcome{{{Value(n)}}, {}};
                }};
      }
      case 6: {  // the node matched again
        const Var node = pick_var(true);
        return {fmt::format(" WITH DISTINCT {0} MATCH (w:N) WHERE w.k = {0}.k "
                            "RETURN w.k AS k, w.x AS x, labels(w) AS l ORDER BY k",
                            node.name),
                [node](Model& model, const std::vector<ModelRow>& rows) {
                  std::set<std::int64_t> keys;
                  for (const ModelRow& row : rows) {
                    const std::int64_t k = row.vars.at(node.name).at;
                    if (model.nodes.at(k).labels.contains("N")) keys.insert(k);
                  }
                  Outcome out;
                  for (const std::int64_t k : keys) {
                    std::vector<Value> values;
                    read(model, Ref{false, k}, values);
                    out.rows.push_back({values[0], values[1], values[3]});
                  }
                  return out;
                }};
      }
      default:  // the bound relationship matched again from its bound source, unless either
                // was deleted: a pattern from a deleted node matches nothing
        return {" WITH a, r MATCH (a)-[r]->(x) RETURN count(*) AS n",
                [](Model& model, const std::vector<ModelRow>& rows) {
                  std::int64_t n = 0;
                  for (const ModelRow& row : rows) {
                    const bool gone =
                        deleted(model, row.vars.at("a")) || deleted(model, row.vars.at("r"));
                    n += gone ? 0 : 1;
                  }
                  return Outcome{{{Value(n)}}, {}};
                }};
    }
  }

  static Outcome refused() { return Outcome{{}, "DeletedEntityAccess"}; }

  static std::int64_t identity_of(Model& model, const Ref& ref) {
    return ref.relationship ? properties_of(model, ref).at("id").as<std::int64_t>() : ref.at;
  }

  Choices& c_;
  std::vector<Var> vars_;
  bool has_i_ = false;
  bool deletes_ = false;
  Bind bind_;
};

// ---- the engine

class WrittenEntitiesDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& db : dbs_) {
      auto opened = Database::open_memory();
      ASSERT_TRUE(opened);
      db = std::move(*opened);
    }
    dbs_[1]->force_row_executor(true);
    dbs_[1]->spool_compactly(true);
    on_both("CREATE INDEX ON :N(k)");
  }

  void on_both(const std::string& text) {
    for (auto& db : dbs_) {
      const auto done = execute(*db, text);
      ASSERT_TRUE(done) << text << "\n" << done.error().to_string();
    }
  }

  // The same seeded graph in the model and in both databases: kNodes :N nodes and
  // kRelationships :R relationships between them, those the last statement deleted made anew
  // (a relationship with a new id).
  void write_graph(Choices& c) {
    for (std::int64_t k = 0; k < kNodes; ++k) {
      if (model_.nodes.contains(k)) continue;
      ModelNode node{{"N"}, {{"k", Value(k)}}};
      for (const std::string& label : kLabels) {
        if (c.chance(40)) node.labels.insert(label);
      }
      if (c.chance(70)) node.properties["x"] = Value(static_cast<std::int64_t>(c.below(5)));
      std::string labels;
      for (const std::string& label : node.labels) labels += ":" + label;
      std::string properties = "k: " + std::to_string(k);
      if (node.properties.contains("x")) {
        properties += ", x: " + node.properties["x"].to_string();
      }
      on_both(fmt::format("CREATE ({} {{{}}})", labels, properties));
      model_.nodes.emplace(k, std::move(node));
    }
    auto stored = std::count_if(model_.relationships.begin(), model_.relationships.end(),
                                [](const ModelRelationship& r) { return r.type == "R"; });
    for (; stored < kRelationships; ++stored) {
      const auto src = static_cast<std::int64_t>(c.below(kNodes));
      const auto dst = static_cast<std::int64_t>(c.below(kNodes));
      const std::int64_t id = next_id_++;
      on_both(fmt::format("MATCH (a:N {{k: {}}}), (b:N {{k: {}}}) CREATE (a)-[:R {{id: {}}}]->(b)",
                          src, dst, id));
      model_.relationships.push_back(ModelRelationship{src, dst, "R", {{"id", Value(id)}}});
    }
  }

  // What the statement deleted leaves the model.
  static void settle(Model& model) {
    std::erase_if(model.nodes, [](const auto& node) { return node.second.deleted; });
    std::erase_if(model.relationships, [](const ModelRelationship& r) { return r.deleted; });
  }

  // The rows of the graph's nodes and relationships, as the engine and the model hold them.
  static constexpr const char* kNodesRead =
      "MATCH (n) RETURN n.k AS k, labels(n) AS l, properties(n) AS p ORDER BY k";
  static constexpr const char* kRelationshipsRead =
      "MATCH (a)-[r]->(b) RETURN a.k AS a, type(r) AS t, b.k AS b, properties(r) AS p "
      "ORDER BY a, t, b, r.id";
  std::vector<std::vector<Value>> model_nodes() const {
    std::vector<std::vector<Value>> rows;
    for (const auto& [k, node] : model_.nodes) {
      rows.push_back({Value(k), labels_value(node.labels), map_value(node.properties)});
    }
    return rows;
  }
  std::vector<std::vector<Value>> model_relationships() const {
    std::multimap<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>,
                  const ModelRelationship*>
        ordered;
    for (const ModelRelationship& r : model_.relationships) {
      const auto id = r.properties.find("id");
      ordered.emplace(std::tuple(r.src, r.type, r.dst,
                                 id == r.properties.end() ? -1 : id->second.as<std::int64_t>()),
                      &r);
    }
    std::vector<std::vector<Value>> rows;
    for (const auto& [key, r] : ordered) {
      rows.push_back({Value(r->src), Value(r->type), Value(r->dst), map_value(r->properties)});
    }
    return rows;
  }

  static std::string text_of(const std::vector<std::vector<Value>>& rows) {
    std::string text;
    for (const auto& row : rows) {
      text += "\n    ";
      for (const Value& value : row) text += value.to_string() + " | ";
    }
    return text.empty() ? "\n    (none)" : text;
  }

  // The engine's rows as values in column order, whole entities made comparable; or the error.
  static Result<std::vector<std::vector<Value>>> run(Database& db, const std::string& text) {
    TRY_ASSIGN(std::vector<cypher::Row> rows, execute(db, text));
    std::vector<std::vector<Value>> out;
    for (const cypher::Row& row : rows) {
      std::vector<Value>& values = out.emplace_back();
      for (const auto& [name, value] : row.columns()) values.push_back(comparable(value));
    }
    return out;
  }

  std::unique_ptr<Database> dbs_[2];
  Model model_;
  std::int64_t next_id_ = 0;
};

TEST_F(WrittenEntitiesDifferentialTest, RowsAndGraphAreTheModels) {
  Choices c(0x5e1f'0b5e);
  write_graph(c);
  Generator generator(c);
  constexpr int kStatements = 500;
  for (int s = 0; s < kStatements; ++s) {
    const Statement statement = generator.next();
    // A statement that fails changes nothing.
    Model after = model_;
    const Outcome expected = statement.run(after);
    if (expected.error.empty()) {
      settle(after);
      model_ = std::move(after);
    }
    for (std::size_t d = 0; d < 2; ++d) {
      const char* pipeline = d == 0 ? "chosen pipeline" : "row executor";
      const auto rows = run(*dbs_[d], statement.text);
      if (!expected.error.empty()) {
        ASSERT_FALSE(rows) << "statement " << s << " (" << pipeline << "): " << statement.text
                           << "\n  rows:" << text_of(*rows) << "\n  model: " << expected.error;
        ASSERT_NE(rows.error().to_string().find(expected.error), std::string::npos)
            << "statement " << s << " (" << pipeline << "): " << statement.text << "\n  "
            << rows.error().to_string() << "\n  model: " << expected.error;
      } else {
        ASSERT_TRUE(rows) << "statement " << s << " (" << pipeline << "): " << statement.text
                          << "\n  " << rows.error().to_string();
        ASSERT_EQ(*rows, expected.rows)
            << "statement " << s << " (" << pipeline << "): " << statement.text
            << "\n  rows:" << text_of(*rows) << "\n  model:" << text_of(expected.rows);
      }
      for (const auto& [read, model] : {std::pair{kNodesRead, model_nodes()},
                                        std::pair{kRelationshipsRead, model_relationships()}}) {
        const auto graph = run(*dbs_[d], read);
        ASSERT_TRUE(graph) << graph.error().to_string();
        ASSERT_EQ(*graph, model) << "after statement " << s << " (" << pipeline
                                 << "): " << statement.text << "\n  stored:" << text_of(*graph)
                                 << "\n  model:" << text_of(model);
      }
    }
    write_graph(c);
  }
}

// ---- a CREATE whose values read what it made

// A CREATE after each kind of clause (none, UNWIND, MATCH, WITH over either), of lone :C nodes
// and :CR relationships whose ends are new nodes, nodes made earlier in the CREATE or the matched
// node m. Every element made has t (its place in the order the CREATE makes them) and p: a sum
// of literals, input values and values of elements made before it (p, t, p through
// properties(), p with a default), Null when any term is. The model makes the elements row by
// row in that order: a node of a relationship's pattern comes before the relationship, so a node
// that reads the relationship of its own pattern reads Null.
struct MadeTerm {
  enum class Kind : std::uint8_t { Literal, Input, P, PWithDefault, PWhole, T };
  Kind kind = Kind::Literal;
  std::int64_t number = 0;  // Literal, PWithDefault
  std::string input;        // Input: "i", "j", "m.k" or "m.x"
  std::size_t made = 0;     // the element read, by its place

  std::string text(const std::vector<std::string>& names) const {
    switch (kind) {
      case Kind::Literal:
        return std::to_string(number);
      case Kind::Input:
        return input;
      case Kind::P:
        return names[made] + ".p";
      case Kind::PWithDefault:
        return fmt::format("coalesce({}.p, {})", names[made], number);
      case Kind::PWhole:
        return "properties(" + names[made] + ").p";
      case Kind::T:
        return names[made] + ".t";
    }
    return {};
  }
};

struct MadeElement {
  std::string name;
  bool relationship = false;
  std::vector<MadeTerm> p;
  std::string src;  // a relationship's ends: a made node's name or "m"
  std::string dst;
};

// One input row: i, j, m.k and m.x as the clause before binds them (Null where it does not).
using InputRow = std::map<std::string, Value>;

// The p of each element one input row makes, by place (Null when absent).
std::vector<Value> made_values(const std::vector<MadeElement>& made, const InputRow& input) {
  std::vector<Value> p(made.size());
  for (std::size_t e = 0; e < made.size(); ++e) {
    std::int64_t sum = 0;
    bool null = false;
    for (const MadeTerm& term : made[e].p) {
      Value value;
      switch (term.kind) {
        case MadeTerm::Kind::Literal:
          value = Value(term.number);
          break;
        case MadeTerm::Kind::Input:
          value = input.at(term.input);
          break;
        case MadeTerm::Kind::P:
        case MadeTerm::Kind::PWhole:
          value = term.made < e ? p[term.made] : Value();
          break;
        case MadeTerm::Kind::PWithDefault:
          value = term.made < e && !p[term.made].is_null() ? p[term.made] : Value(term.number);
          break;
        case MadeTerm::Kind::T:
          value = term.made < e ? Value(static_cast<std::int64_t>(term.made)) : Value();
          break;
      }
      if (value.is_null()) {
        null = true;
      } else {
        sum += value.as<std::int64_t>();
      }
    }
    if (!null) p[e] = Value(sum);
  }
  return p;
}

class CreateReadsWhatItMadeTest : public WrittenEntitiesDifferentialTest {
 protected:
  static std::string sorted_text(std::vector<std::vector<Value>> rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) {
      std::string line;
      for (const Value& value : row) line += value.to_string() + " | ";
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += "\n    " + line;
    return text.empty() ? "\n    (none)" : text;
  }
};

TEST_F(CreateReadsWhatItMadeTest, ValuesReadTheElementsMadeBefore) {
  Choices c(0xc4ea'7e5e);
  write_graph(c);
  constexpr int kStatements = 300;
  for (int s = 0; s < kStatements; ++s) {
    // The clause before and the rows it binds.
    std::string text;
    std::vector<InputRow> inputs;
    std::vector<std::string> names_in;
    const std::size_t before = c.below(5);
    std::vector<std::int64_t> list;
    for (std::size_t n = 1 + c.below(3); n > 0; --n) list.push_back(c.below(7));
    const std::int64_t bound = 1 + static_cast<std::int64_t>(c.below(kNodes));
    auto unwind = [&] {
      text += "UNWIND [";
      for (std::size_t n = 0; n < list.size(); ++n) {
        text += (n == 0 ? "" : ", ") + std::to_string(list[n]);
      }
      text += "] AS i ";
    };
    auto match = [&] {
      text += fmt::format("MATCH (m:N) WHERE m.k < {} ", bound);
      for (const auto& [k, node] : model_.nodes) {
        if (k >= bound) continue;
        const auto x = node.properties.find("x");
        inputs.push_back(
            {{"m.k", Value(k)}, {"m.x", x == node.properties.end() ? Value() : x->second}});
      }
      names_in = {"m.k", "m.x"};
    };
    switch (before) {
      case 0:
        inputs.emplace_back();
        break;
      case 1:
        unwind();
        for (std::int64_t i : list) inputs.push_back({{"i", Value(i)}});
        names_in = {"i"};
        break;
      case 2:
        match();
        break;
      case 3:
        unwind();
        text += "WITH i * 2 AS j ";
        for (std::int64_t i : list) inputs.push_back({{"j", Value(2 * i)}});
        names_in = {"j"};
        break;
      default:
        match();
        text += "WITH m, m.k + 10 AS j ";
        for (InputRow& row : inputs) row["j"] = Value(row["m.k"].as<std::int64_t>() + 10);
        names_in.push_back("j");
        break;
    }
    const bool has_m = before == 2 || before == 4;

    // The CREATE: its patterns as text, its elements in the order it makes them.
    std::vector<MadeElement> made;
    std::vector<std::string> names;
    std::vector<std::size_t> nodes;  // places of the made nodes
    // `own_relationship`: the relationship of the node's pattern, which it may name; `hidden`:
    // an element made before that the text names after (the far end of a relationship).
    auto terms = [&](std::size_t e, std::optional<std::size_t> own_relationship,
                     std::optional<std::size_t> hidden = std::nullopt) {
      std::vector<MadeTerm> out;
      for (std::size_t n = 1 + c.below(2); n > 0; --n) {
        MadeTerm term;
        const std::size_t kind = c.below(10);
        if (kind == 0 || (e == 0 && names_in.empty())) {
          term.number = static_cast<std::int64_t>(c.below(5));
        } else if (kind <= 2 && !names_in.empty()) {
          term.kind = MadeTerm::Kind::Input;
          term.input = c.pick(names_in);
        } else if (own_relationship && kind == 3) {
          term.kind = MadeTerm::Kind::P;
          term.made = *own_relationship;
        } else if (e > (hidden ? 1 : 0)) {
          do {
            term.made = c.below(e);
          } while (term.made == hidden);
          term.kind =
              c.pick(std::vector{MadeTerm::Kind::P, MadeTerm::Kind::P, MadeTerm::Kind::PWithDefault,
                                 MadeTerm::Kind::PWhole, MadeTerm::Kind::T});
          term.number = 100;
        } else {
          term.number = static_cast<std::int64_t>(c.below(5));
        }
        out.push_back(term);
      }
      return out;
    };
    auto map_text = [&](std::size_t e) {
      std::string p;
      for (const MadeTerm& term : made[e].p) {
        p += (p.empty() ? "" : " + ") + term.text(names);
      }
      return fmt::format("{{t: {}, p: {}}}", e, p);
    };
    // The relationship of a pattern is named before it is made; its place is known ahead.
    std::vector<std::string> patterns;
    for (std::size_t n = 1 + c.below(3); n > 0; --n) {
      if (c.chance(30)) {
        const std::size_t e = made.size();
        names.push_back("c" + std::to_string(e));
        made.push_back({names.back(), false, terms(e, std::nullopt), {}, {}});
        nodes.push_back(e);
        patterns.push_back("(" + names[e] + ":C " + map_text(e) + ")");
        continue;
      }
      // (X)-[r]->(Y): X and Y each a new node, a node made before or m. The new ones are made
      // before the relationship, X first; only Y may read the relationship, named before it.
      std::string ends[2];
      bool fresh[2] = {false, false};
      for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t pick = c.below(4);
        if (pick == 0 && !nodes.empty()) {
          ends[side] = names[c.pick(nodes)];
        } else if (pick == 1 && has_m) {
          ends[side] = "m";
        } else {
          fresh[side] = true;
        }
      }
      const std::size_t relationship = made.size() + (fresh[0] ? 1 : 0) + (fresh[1] ? 1 : 0);
      std::size_t placed[2] = {0, 0};
      for (std::size_t side = 0; side < 2; ++side) {
        if (!fresh[side]) continue;
        const std::size_t e = made.size();
        names.push_back("c" + std::to_string(e));
        made.push_back({names.back(),
                        false,
                        terms(e, side == 1 ? std::optional(relationship) : std::nullopt),
                        {},
                        {}});
        nodes.push_back(e);
        ends[side] = names[e];
        placed[side] = e;
      }
      names.push_back("r" + std::to_string(relationship));
      made.push_back(
          {names.back(), true,
           terms(relationship, std::nullopt, fresh[1] ? std::optional(placed[1]) : std::nullopt),
           ends[0], ends[1]});
      std::string ends_text[2];
      for (std::size_t side = 0; side < 2; ++side) {
        ends_text[side] = fresh[side] ? "(" + ends[side] + ":C " + map_text(placed[side]) + ")"
                                      : "(" + ends[side] + ")";
      }
      patterns.push_back(fmt::format("{}-[{}:CR {}]->{}", ends_text[0], names[relationship],
                                     map_text(relationship), ends_text[1]));
    }
    text += "CREATE ";
    for (std::size_t n = 0; n < patterns.size(); ++n) text += (n == 0 ? "" : ", ") + patterns[n];
    const bool returns = c.chance(50);
    if (returns) {
      text += " RETURN ";
      for (std::size_t e = 0; e < made.size(); ++e) {
        text += fmt::format("{}{}.p AS p{}", e == 0 ? "" : ", ", names[e], e);
      }
    }

    // The model: the rows returned, the :C nodes and the :CR relationships stored.
    std::vector<std::vector<Value>> rows;
    std::vector<std::vector<Value>> stored_nodes;
    std::vector<std::vector<Value>> stored_relationships;
    for (const InputRow& input : inputs) {
      const std::vector<Value> p = made_values(made, input);
      if (returns) rows.push_back(p);
      auto end = [&](const std::string& name) -> std::vector<Value> {
        if (name == "m") return {input.at("m.k"), Value()};
        const auto at = std::find(names.begin(), names.end(), name) - names.begin();
        return {Value(), Value(static_cast<std::int64_t>(at))};
      };
      for (std::size_t e = 0; e < made.size(); ++e) {
        const Value t(static_cast<std::int64_t>(e));
        if (!made[e].relationship) {
          stored_nodes.push_back({t, p[e]});
          continue;
        }
        std::vector<Value> row{t, p[e]};
        for (const std::string& name : {made[e].src, made[e].dst}) {
          for (Value& value : end(name)) row.push_back(std::move(value));
        }
        stored_relationships.push_back(std::move(row));
      }
    }

    for (std::size_t d = 0; d < 2; ++d) {
      const char* pipeline = d == 0 ? "chosen pipeline" : "row executor";
      const auto answer = run(*dbs_[d], text);
      ASSERT_TRUE(answer) << "statement " << s << " (" << pipeline << "): " << text << "\n  "
                          << answer.error().to_string();
      ASSERT_EQ(sorted_text(*answer), sorted_text(rows))
          << "statement " << s << " (" << pipeline << "): " << text;
      const auto nodes_read = run(*dbs_[d], "MATCH (c:C) RETURN c.t AS t, c.p AS p");
      ASSERT_TRUE(nodes_read) << nodes_read.error().to_string();
      ASSERT_EQ(sorted_text(*nodes_read), sorted_text(stored_nodes))
          << "statement " << s << " (" << pipeline << "), :C nodes stored: " << text;
      const auto relationships_read =
          run(*dbs_[d],
              "MATCH (a)-[r:CR]->(b) RETURN r.t AS t, r.p AS p, a.k AS ak, a.t AS at, "
              "b.k AS bk, b.t AS bt");
      ASSERT_TRUE(relationships_read) << relationships_read.error().to_string();
      ASSERT_EQ(sorted_text(*relationships_read), sorted_text(stored_relationships))
          << "statement " << s << " (" << pipeline << "), :CR relationships stored: " << text;
      for (const char* clear : {"MATCH ()-[r:CR]->() DELETE r", "MATCH (c:C) DELETE c"}) {
        const auto cleared = run(*dbs_[d], clear);
        ASSERT_TRUE(cleared) << cleared.error().to_string();
      }
    }
  }
}

}  // namespace
}  // namespace tessaryn

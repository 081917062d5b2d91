// What the operators above an expansion, a node scan or a node lookup read of the node (and the
// relationship of a single hop) it binds, above fts.search of the node it yields and above CREATE
// of the nodes and relationships it creates, so that these read and bind no more, and whether the
// readers of a shortest path take only its length. The test errs towards the whole entity: a reader
// it does not know, or a use of the variable as a value, keeps the binding whole.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/row_names.h"
#include "storage/kv.h"

namespace tessaryn::cypher {

namespace {

struct Reads {
  bool relationship = false;
  bool path = false;
  bool whole = false;
  bool labels = false;
  bool identity = false;
  // A write whose target is the variable is a known reader: it finds the element by its id and
  // changes the columns of what it writes, a reader of a column left out reading storage (a
  // node) or nothing (a relationship), which then agree with the row. Only for elements created
  // in the statement, whose columns are all as stored.
  bool written_by_id = false;
  std::set<std::string, std::less<>> properties;
};

// The variable whose reads are gathered, as the functions below compare names with it. A name
// that none of an operator's comparisons meets is read by the operator as no name is, so a walk
// learns what an operator does to such names once (`Outcome`): the name that is none notes each
// name it is compared with.
class Name {
 public:
  Name(std::string_view text) : text_(text) {}    // NOLINT: a name is its text
  Name(const std::string& text) : text_(text) {}  // NOLINT
  explicit Name(std::vector<std::string_view>& compared) : compared_(&compared) {}

  std::string_view text() const { return text_; }

  friend bool operator==(const Name& name, std::string_view other) {
    if (name.compared_ != nullptr) {
      name.compared_->push_back(other);
      return false;
    }
    return name.text_ == other;
  }

 private:
  std::string_view text_;
  std::vector<std::string_view>* compared_ = nullptr;
};

bool is_variable(const Expr& e, const Name& variable) {
  const auto* v = e.as<VariableExpr>();
  return v != nullptr && v->name == variable;
}

// Whether `e` is `function(variable)`; `function` is in lower case.
bool is_call_on(const Expr& e, std::string_view function, const Name& variable) {
  const auto* call = e.as<FunctionCallExpr>();
  return call != nullptr && call->args.size() == 1 && ascii_lower(call->name) == function &&
         is_variable(call->args[0], variable);
}

// id(v) reads the hidden id column alone.
bool is_id_of(const Expr& e, const Name& variable) { return is_call_on(e, "id", variable); }

// Adds what `root` reads of `variable`. Names are plain text: a comprehension's own variable of
// the same name counts as a read, which only reads more.
void read_expr(const Expr& root, const Name& variable, Reads& reads) {
  walk_expr(root, [&](const Expr& e, ExprChildren& children) {
    if (const auto* p = e.as<PropertyExpr>()) {
      if (p->variable != variable) return true;
      // The planner's own tests read hidden columns by name: the labels, or the id.
      if (p->key == "__labels" || p->key == "__label") {
        reads.labels = true;
        reads.identity = true;
      } else if (is_reserved_property_name(p->key)) {
        reads.whole = p->key != "__id";
        reads.identity = true;
      } else if (p->key == "labels" && !reads.relationship) {
        // A node's "labels" is its property of that name if it has one, else its labels: only a
        // whole binding, which writes a column for each property the node has and no other,
        // tells the two apart.
        reads.whole = true;
      } else {
        reads.properties.emplace(p->key);
      }
      return !reads.whole;
    }
    // A relationship's type and id are read from the columns that tell it apart.
    if (const auto* h = e.as<HasLabelExpr>()) {
      if (h->variable == variable) reads.labels = reads.identity = true;
      return true;
    }
    if (is_id_of(e, variable) || (reads.relationship && is_call_on(e, "type", variable))) {
      reads.identity = true;
      return true;
    }
    // length(p) of a path reads the number of its hops alone.
    if (reads.path && is_call_on(e, "length", variable)) return true;
    if (const auto* v = e.as<VariableExpr>()) {
      if (v->name == variable) reads.whole = true;
      return !reads.whole;
    }
    // Sub-plans see the whole row; `*` is every variable.
    if (e.is<StarExpr>() || e.is<PatternComprehensionExpr>() || e.is<ExistsExpr>() ||
        e.is<ExistsSubqueryExpr>() || e.is<PatternPredicateExpr>()) {
      reads.whole = true;
      return false;
    }
    if (const auto* lc = e.as<ListComprehensionExpr>()) {
      children.push_back(&*lc->list_expr);
      if (lc->filter) children.push_back(&**lc->filter);
      if (lc->map_expr) children.push_back(&**lc->map_expr);
      return true;
    }
    if (const auto* q = e.as<QuantifierExpr>()) {
      children.push_back(&*q->list_expr);
      children.push_back(&*q->predicate);
      return true;
    }
    push_operands(e, children);
    return true;
  });
}

// Adds what one operator above the expansion reads of `variable`; false for an operator whose
// readers are not known (the binding then stays whole). `ends` is set by an operator whose
// output rows are made from expressions alone, so that nothing below it leaves the plan, and
// `last` by one whose rows hold only its keys and aggregates, so that nothing above it reads
// the binding.
bool read_op(const PlanOp& op, const Name& variable, Reads& reads, bool& ends, bool& last) {
  if (const auto* f = op.as<FilterOp>()) {
    read_expr(f->predicate, variable, reads);
  } else if (const auto* p = op.as<ProjectOp>()) {
    for (const ReturnItem& item : p->items) read_expr(item.expr, variable, reads);
    ends = true;
  } else if (const auto* a = op.as<AggregateOp>()) {
    for (const Expr& key : a->group_keys) read_expr(key, variable, reads);
    for (const AggregateItem& item : a->aggregates) {
      // count(v) needs only the row to bind v; count(DISTINCT v) tells nodes apart by their ids,
      // relationships by their properties too.
      const bool counts_variable = item.kind == AggregateFunction::Count &&
                                   is_variable(item.arg, variable) &&
                                   !(item.distinct && reads.relationship);
      if (!item.arg.is<StarExpr>() && !counts_variable) read_expr(item.arg, variable, reads);
      // A relationship counts where its columns are.
      if (counts_variable) reads.identity = true;
      if (item.second_arg) read_expr(*item.second_arg, variable, reads);
    }
    ends = true;
    last = true;
  } else if (const auto* s = op.as<SortOp>()) {
    for (const SortItem& item : s->items) read_expr(item.expr, variable, reads);
  } else if (const auto* u = op.as<UnwindOp>()) {
    read_expr(u->expr, variable, reads);
  } else if (const auto* e = op.as<ExpandOp>()) {
    // A later hop reads its source's and bound target's ids, and relationships' identities.
    for (const auto& entry : e->rel_properties.entries) read_expr(entry.second, variable, reads);
    // A walk test sees the element under its own variable, not a name of the row.
    for (const WalkTest& test : e->walk_tests) {
      if (test.variable != variable) read_expr(test.test, variable, reads);
    }
    reads.identity = true;
  } else if (op.is<DistinctOp>()) {
    // Whole rows compared, the relationship's columns among them, until a projection.
    reads.identity = reads.identity || !ends;
  } else if (!(op.is<SkipOp>() || op.is<LimitOp>())) {
    return false;
  }
  return true;
}

// Adds what SET, REMOVE or DELETE reads of `variable` when one of its items writes the element
// the variable stands for (see `Reads::written_by_id`); false for any other operator or when no
// item targets it.
bool read_targeting_write(const PlanOp& op, const Name& variable, Reads& reads) {
  bool target = false;
  if (const auto* s = op.as<SetPropertyOp>()) {
    for (const Assignment& a : s->assignments) {
      target = target || a.variable == variable;
      read_expr(a.value, variable, reads);
    }
  } else if (const auto* m = op.as<SetPropertiesOp>()) {
    target = m->variable == variable;
    read_expr(m->value, variable, reads);
  } else if (const auto* l = op.as<SetLabelOp>()) {
    target = l->variable == variable;
  } else if (const auto* r = op.as<RemoveOp>()) {
    for (const RemoveItem& item : r->items) {
      target = target || std::visit([&](const auto& i) { return i.variable == variable; },
                                    static_cast<const RemoveItem::variant&>(item));
    }
  } else if (const auto* d = op.as<DeleteOp>()) {
    for (const Expr& e : d->exprs) {
      if (is_variable(e, variable)) {
        target = true;
      } else {
        read_expr(e, variable, reads);
      }
    }
  }
  if (target) reads.identity = true;
  return target;
}

// Adds what a write operator reads of `variable`: the ends of the relationships it creates or
// merges are read by their ids alone, the values it writes as expressions. A write that takes
// the variable itself as its target (whose columns it changes) or binds it anew is not known,
// nor is any other write.
bool read_write_op(const PlanOp& op, const Name& variable, Reads& reads) {
  if (reads.written_by_id && read_targeting_write(op, variable, reads)) return true;
  auto read_items = [&](const std::vector<SetItem>& items) {
    for (const SetItem& item : items) {
      const bool target = std::visit([&](const auto& i) { return i.variable == variable; },
                                     static_cast<const SetItem::variant&>(item));
      if (target) return false;
      if (const auto* a = std::get_if<Assignment>(&item)) read_expr(a->value, variable, reads);
      if (const auto* m = std::get_if<SetMapOverwrite>(&item)) read_expr(m->value, variable, reads);
      if (const auto* m = std::get_if<SetMapMerge>(&item)) read_expr(m->value, variable, reads);
    }
    return true;
  };
  auto read_map = [&](const PropertyExprMap& properties) {
    for (const auto& entry : properties.entries) read_expr(entry.second, variable, reads);
  };
  if (const auto* c = op.as<MatchCreateOp>()) {
    for (const PlanOp& create : c->creates) {
      if (const auto* node = create.as<CreateNodeOp>()) {
        // A node the row binds is passed over, taken by its id.
        if (node->variable == variable) reads.identity = true;
        read_map(node->properties);
      } else if (const auto* edge = create.as<CreateEdgeOp>()) {
        if (edge->variable == variable) return false;
        if (edge->src == variable || edge->dst == variable) reads.identity = true;
        read_map(edge->properties);
      } else {
        return false;
      }
    }
    return true;
  }
  if (const auto* m = op.as<MatchMergeOp>()) {
    if (m->pattern.path_variable ||
        (m->pattern.elements.size() != 1 && m->pattern.elements.size() != 3)) {
      return false;
    }
    for (const PatternElement& element : m->pattern.elements) {
      if (const auto* node = std::get_if<NodePattern>(&element)) {
        if (node->variable == variable) {
          if (!node->labels.empty() || !node->properties.entries.empty()) return false;
          reads.identity = true;
        }
        read_map(node->properties);
      } else {
        const auto& rel = std::get<RelPattern>(element);
        if (rel.variable == variable) return false;
        read_map(rel.properties);
      }
    }
    return read_items(m->on_create) && read_items(m->on_match);
  }
  if (const auto* s = op.as<SetPropertyOp>()) {
    for (const Assignment& a : s->assignments) {
      if (a.variable == variable) return false;
      read_expr(a.value, variable, reads);
    }
    return true;
  }
  if (const auto* s = op.as<SetPropertiesOp>()) {
    if (s->variable == variable) return false;
    read_expr(s->value, variable, reads);
    return true;
  }
  return false;
}

// Adds what the operators of the plan below `root` read of `variable` through the outer row a
// join hands its right side: every operator there sees the left row's columns.
bool read_subtree(const PlanOp& root, const Name& variable, Reads& reads) {
  std::vector<const PlanOp*> pending{&root};
  while (!pending.empty() && !reads.whole) {
    const PlanOp& op = *pending.back();
    pending.pop_back();
    bool ends = false;
    bool last = false;
    if (const auto* scan = op.as<ScanOp>()) {
      // A variable bound outside is taken by its id.
      if (scan->variable == variable) reads.identity = true;
    } else if (const auto* id = op.as<IdLookupOp>()) {
      if (id->variable == variable) reads.identity = true;
      read_expr(id->id_expr, variable, reads);
    } else if (const auto* index = op.as<IndexLookupOp>()) {
      if (index->variable == variable) reads.identity = true;
      if (index->residual) read_expr(*index->residual, variable, reads);
    } else if (const auto* outer = op.as<LeftOuterJoinOp>()) {
      if (outer->predicate) read_expr(*outer->predicate, variable, reads);
    } else if (!(op.is<SingleRowOp>() || op.is<EmptyRowOp>() || op.is<CrossProductOp>() ||
                 op.is<CorrelatedJoinOp>() || read_op(op, variable, reads, ends, last))) {
      return false;
    }
    op.for_each_child([&](const PlanOp& child) { pending.push_back(&child); });
  }
  return true;
}

// Adds what a join reads of `variable` bound below it on the side `from`: a left side is seen
// by the whole right side; combined rows are told apart by their relationships.
bool read_join(const PlanOp& op, const PlanOp* from, const Name& variable, Reads& reads) {
  const PlanOp* left = nullptr;
  const PlanOp* right = nullptr;
  if (const auto* c = op.as<CorrelatedJoinOp>()) {
    left = &*c->left;
    right = &*c->right;
    if (c->check_rel_uniqueness) reads.identity = true;
  } else if (const auto* x = op.as<CrossProductOp>()) {
    left = &*x->left;
    right = &*x->right;
    if (x->check_rel_uniqueness) reads.identity = true;
  } else {
    const auto& o = std::get<LeftOuterJoinOp>(op);
    left = &*o.left;
    right = &*o.right;
    if (o.predicate) read_expr(*o.predicate, variable, reads);
  }
  return from != left || read_subtree(*right, variable, reads);
}

// What one operator above a binding does to the reads of a name that none of its comparisons
// meets (see `Name`), with the walk's state on arrival: whether it lets the walk go on, what it
// reads of any name, and the walk's `ends` and `last` after it.
struct Outcome {
  bool known = false;
  bool whole = false;
  bool labels = false;
  bool identity = false;
  bool ends = false;
  bool last = false;
  std::vector<std::string_view> compared;  // sorted

  bool meets(std::string_view name) const {
    return std::binary_search(compared.begin(), compared.end(), name);
  }
};

// The plan's parents, and what each operator does on the walks up from the bindings, learnt once
// for each state of the walk it is met in. Gathering the reads of every name of a long statement
// walks the operators above each binding: an operator that compares the walked name with nothing
// is passed at the cost of a lookup, and a chain of operators that leave the walk as it is for
// every name they do not compare with (a run) is passed in one step, stopping only at those of
// them that compare with the walked name. So the walks of a statement of N clauses cost about N,
// not N squared.
class Analysis {
 public:
  explicit Analysis(PlanOp& root) {
    std::vector<std::pair<const PlanOp*, std::size_t>> stack{{&root, kNone}};
    while (!stack.empty()) {
      const auto [op, parent] = stack.back();
      stack.pop_back();
      const std::size_t at = ops_.size();
      ops_.push_back(op);
      parent_.push_back(parent);
      depth_.push_back(parent == kNone ? 0 : depth_[parent] + 1);
      children_.push_back(0);
      if (parent != kNone) ++children_[parent];
      index_.emplace(op, at);
      op->for_each_child([&](const PlanOp& child) { stack.emplace_back(&child, at); });
    }
  }

  const PlanOp* parent(const PlanOp* op) const {
    const std::size_t p = parent_[index_.at(op)];
    return p == kNone ? nullptr : ops_[p];
  }

  // What the operators above `op`, which binds `variable`, read of it, added to `reads` (what
  // `op` itself reads); through joins only with `through_joins`. False when the binding must
  // stay whole: the rows leave the plan unless a projection or aggregation ends them, or the
  // root is a write, whose rows the statement drops. With `until_read`, false as soon as
  // anything is read, for a caller that asks only whether nothing is.
  bool gather(std::string_view variable, const PlanOp* op, Reads& reads, bool through_joins,
              bool until_read = false) {
    bool ends = false;
    bool last = false;
    std::size_t at = index_.at(op);
    while (parent_[at] != kNone && !reads.whole && !last) {
      if (until_read && (reads.labels || reads.identity || !reads.properties.empty())) {
        return false;
      }
      const unsigned key = state(reads, ends, through_joins);
      const Segment& segment = segments(key)[at];
      if (segment.run != kNone) {
        // The nearest operator of the run above `op` that compares with the name, if any.
        const auto& meeting = runs_[segment.run];
        if (auto found = meeting.find(variable); found != meeting.end()) {
          const auto& depths = found->second;
          auto above = std::lower_bound(depths.begin(), depths.end(), depth_[at],
                                        [](const auto& d, std::size_t x) { return d.first < x; });
          if (above != depths.begin()) {
            at = (above - 1)->second;
            if (!step(*ops_[at], nullptr, Name(variable), reads, ends, last, through_joins)) {
              return false;
            }
            continue;
          }
        }
      }
      // Past the run, if any: the operator that ends it, reached from its top.
      const PlanOp* from = ops_[segment.from];
      at = segment.end;
      const PlanOp& above = *ops_[at];
      const Outcome& passed = outcome(above, from, key);
      if (passed.meets(variable)) {
        if (!step(above, from, Name(variable), reads, ends, last, through_joins)) return false;
        continue;
      }
      if (!passed.known) return false;
      reads.whole = reads.whole || passed.whole;
      reads.labels = reads.labels || passed.labels;
      reads.identity = reads.identity || passed.identity;
      ends = passed.ends;
      last = passed.last;
    }
    return !reads.whole && ends;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The walk's state that steers an operator's reading: the flags of `reads` that do, `ends`
  // and `through_joins`.
  static unsigned state(const Reads& reads, bool ends, bool through_joins) {
    return (reads.relationship ? 1u : 0u) | (reads.path ? 2u : 0u) |
           (reads.written_by_id ? 4u : 0u) | (ends ? 8u : 0u) | (through_joins ? 16u : 0u);
  }

  static bool is_join(const PlanOp& op) {
    return op.is<CorrelatedJoinOp>() || op.is<CrossProductOp>() || op.is<LeftOuterJoinOp>();
  }

  // One operator `above` of the walk, reached from its child `op` (which only a join reads);
  // false ends the walk with the binding whole.
  bool step(const PlanOp& above, const PlanOp* op, const Name& variable, Reads& reads, bool& ends,
            bool& last, bool through_joins) const {
    // A path bound on a correlated join's right side only passes through the join: its
    // relationship check reads relationship variables, not paths.
    if (const auto* join = above.as<CorrelatedJoinOp>();
        reads.path && join != nullptr && &*join->right == op) {
      return true;
    }
    if (is_join(above)) return through_joins && read_join(above, op, variable, reads);
    if (read_op(above, variable, reads, ends, last)) return true;
    if (!read_write_op(above, variable, reads)) return false;
    // A write's rows leave only through the operators above it.
    if (parent(&above) == nullptr) ends = true;
    return true;
  }

  // The outcome of `above`, reached from `op`, for the names it compares with none, in the
  // walk's state `key`.
  const Outcome& outcome(const PlanOp& above, const PlanOp* op, unsigned key) {
    if (!is_join(above)) op = nullptr;
    auto [at, fresh] = outcomes_.try_emplace(Key{&above, op, key});
    Outcome& out = at->second;
    if (!fresh) return out;
    Reads none;
    none.relationship = (key & 1u) != 0;
    none.path = (key & 2u) != 0;
    none.written_by_id = (key & 4u) != 0;
    out.ends = (key & 8u) != 0;
    out.known = step(above, op, Name(out.compared), none, out.ends, out.last, (key & 16u) != 0);
    TESSARYN_CHECK(none.properties.empty(), "a name that is none reads no property");
    out.whole = none.whole;
    out.labels = none.labels;
    out.identity = none.identity;
    std::sort(out.compared.begin(), out.compared.end());
    out.compared.erase(std::unique(out.compared.begin(), out.compared.end()), out.compared.end());
    return out;
  }

  // Whether the walk passes `op` in state `key` as it stands, whatever name it walks that `op`
  // compares with none. Each such operator has one child, so that a run is a chain.
  bool leaves_as_is(std::size_t op, unsigned key) {
    if (parent_[op] == kNone || children_[op] != 1 || is_join(*ops_[op])) return false;
    const Outcome& o = outcome(*ops_[op], nullptr, key);
    return o.known && !o.whole && !o.labels && !o.identity && !o.last &&
           o.ends == ((key & 8u) != 0);
  }

  // Where the walk from an operator goes in one state: the run above it (kNone: none) and the
  // operator after the run, reached from `from`, the run's top or the operator itself.
  struct Segment {
    std::size_t run = kNone;
    std::size_t end = kNone;
    std::size_t from = kNone;
  };

  // The segments of every operator in state `key`, made once, parents first: an operator's run
  // is its parent's with the parent added where the parent leaves the walk as it is.
  const std::vector<Segment>& segments(unsigned key) {
    auto [at, fresh] = segments_.try_emplace(key);
    std::vector<Segment>& out = at->second;
    if (!fresh) return out;
    out.resize(ops_.size());
    for (std::size_t op = 0; op < ops_.size(); ++op) {
      const std::size_t parent = parent_[op];
      if (parent == kNone) continue;
      if (!leaves_as_is(parent, key)) {
        out[op] = Segment{kNone, parent, op};
        continue;
      }
      Segment segment = out[parent];
      if (segment.run == kNone) {
        segment.run = runs_.size();
        runs_.emplace_back();
        segment.from = parent;
      }
      for (const std::string_view name : outcome(*ops_[parent], nullptr, key).compared) {
        runs_[segment.run][name].emplace_back(depth_[parent], parent);
      }
      out[op] = segment;
    }
    return out;
  }

  struct Key {
    const PlanOp* above;
    const PlanOp* from;
    unsigned state;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const std::size_t h = std::hash<const void*>()(k.above);
      return h ^ (std::hash<const void*>()(k.from) * 31u) ^ (k.state * 0x9e3779b9u);
    }
  };
  // Of each name, the operators of a run that compare with it, by depth, shallowest first.
  using Run =
      std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, std::size_t>>>;

  std::vector<const PlanOp*> ops_;  // parents before children
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> depth_;
  std::vector<std::size_t> children_;
  std::unordered_map<const PlanOp*, std::size_t> index_;
  std::unordered_map<Key, Outcome, KeyHash> outcomes_;
  std::unordered_map<unsigned, std::vector<Segment>> segments_;
  std::vector<Run> runs_;
};

BindingReads binding_reads(std::string_view variable, Reads reads, const PlanOp* op,
                           Analysis& analysis, bool through_joins = false) {
  if (!analysis.gather(variable, op, reads, through_joins)) return BindingReads{};
  return BindingReads{false, reads.labels,
                      std::vector<std::string>(reads.properties.begin(), reads.properties.end()),
                      reads.identity};
}

// Whether the operators above `op` read nothing of the path `variable` it binds but its length.
bool reads_only_length(std::string_view variable, const PlanOp* op, Analysis& analysis) {
  Reads reads;
  reads.path = true;
  return analysis.gather(variable, op, reads, false, true) && !reads.labels && !reads.identity &&
         reads.properties.empty();
}

// Adds what the property map of the creation step `step` reads of `variable`.
void read_step_properties(const PlanOp& step, std::string_view variable, Reads& reads) {
  const PropertyExprMap* properties = nullptr;
  if (const auto* node = step.as<CreateNodeOp>()) properties = &node->properties;
  if (const auto* edge = step.as<CreateEdgeOp>()) properties = &edge->properties;
  if (properties == nullptr) return;
  for (const auto& entry : properties->entries) read_expr(entry.second, variable, reads);
}

// MERGE binds the nodes and relationship it finds or creates as stored, as CREATE binds what it
// creates; its ON CREATE and ON MATCH items read the row with the elements bound, and an item
// that writes one of them changes the columns of what it writes, as SET does (see
// `Reads::written_by_id`). A path keeps them whole.
void mark_merged_reads(MatchMergeOp& merge, const PlanOp* op, Analysis& analysis) {
  merge.reads.clear();
  if (merge.pattern.path_variable) return;
  const bool root = analysis.parent(op) == nullptr;
  for (const PatternElement& element : merge.pattern.elements) {
    const std::optional<std::string>* variable = nullptr;
    Reads own;
    own.written_by_id = true;
    if (const auto* node = std::get_if<NodePattern>(&element)) {
      variable = &node->variable;
    } else {
      variable = &std::get<RelPattern>(element).variable;
      own.relationship = true;
    }
    if (!*variable) {
      merge.reads.emplace_back();
      continue;
    }
    if (root) {
      merge.reads.push_back(BindingReads{false, false, {}, false});
      continue;
    }
    for (const std::vector<SetItem>* items : {&merge.on_create, &merge.on_match}) {
      for (const SetItem& item : *items) {
        if (const auto* a = std::get_if<Assignment>(&item)) read_expr(a->value, **variable, own);
        if (const auto* m = std::get_if<SetMapOverwrite>(&item)) {
          read_expr(m->value, **variable, own);
        }
        if (const auto* m = std::get_if<SetMapMerge>(&item)) read_expr(m->value, **variable, own);
      }
    }
    merge.reads.push_back(binding_reads(**variable, std::move(own), op, analysis, true));
  }
}

// The names the rows of the write `op` hold, `held` (before it drops any), that no operator above
// it reads (see `Analysis::gather`): each but those a reader takes or that the readers are not
// all known for. A name missed here only keeps its columns. A name holds no '.' (see
// row_names.h), so the columns of one are never another's.
std::vector<std::string> unread_names(const ScopeSet& held, const PlanOp& op, Analysis& analysis) {
  std::vector<std::string> unread;
  for (const std::string& name : held) {
    Reads reads;
    if (analysis.gather(name, &op, reads, false, true) && !reads.labels && !reads.identity &&
        reads.properties.empty()) {
      unread.push_back(name);
    }
  }
  return unread;
}

std::vector<std::string>* unread_of(PlanOp& op) {
  return std::visit(
      [](auto& o) -> std::vector<std::string>* {
        if constexpr (requires { o.unread; }) {
          return &o.unread;
        } else {
          return nullptr;
        }
      },
      static_cast<PlanOpVariant&>(op));
}

}  // namespace

void mark_binding_reads(PlanOp& root) {
  std::vector<PlanOp*> expansions;
  std::vector<PlanOp*> lookups;
  std::vector<PlanOp*> scans;
  std::vector<PlanOp*> shortest_paths;
  std::vector<PlanOp*> searches;
  std::vector<PlanOp*> creates;
  std::vector<PlanOp*> writes;
  std::vector<PlanOp*> stack{&root};
  while (!stack.empty()) {
    PlanOp* op = stack.back();
    stack.pop_back();
    if (op->is<ExpandOp>()) expansions.push_back(op);
    if (op->is<ScanOp>()) scans.push_back(op);
    if (op->is<IdLookupOp>() || op->is<IndexLookupOp>()) lookups.push_back(op);
    if (op->is<ShortestPathOp>()) shortest_paths.push_back(op);
    if (const auto* c = op->as<CallOp>(); c != nullptr && c->procedure == "fts.search") {
      searches.push_back(op);
    }
    if (op->is<MatchCreateOp>() || op->is<MatchMergeOp>()) creates.push_back(op);
    if (unread_of(*op) != nullptr) writes.push_back(op);
    op->for_each_child([&](PlanOp& child) { stack.push_back(&child); });
  }
  Analysis analysis(root);
  for (PlanOp* op : expansions) {
    auto& expand = *op->as<ExpandOp>();
    expand.dst_reads = binding_reads(expand.dst, Reads{}, op, analysis, true);
    // A variable-length relationship is bound as its list of relationships, whole.
    if (expand.var_length) continue;
    Reads rel;
    rel.relationship = true;
    expand.rel_reads = expand.rel_variable
                           ? binding_reads(*expand.rel_variable, rel, op, analysis, true)
                           : BindingReads{};
  }
  for (PlanOp* op : scans) {
    auto& scan = *op->as<ScanOp>();
    scan.reads = binding_reads(scan.variable, Reads{}, op, analysis, true);
  }
  for (PlanOp* op : lookups) {
    Reads own;
    if (auto* id = op->as<IdLookupOp>()) {
      read_expr(id->id_expr, id->variable, own);
      id->reads = binding_reads(id->variable, std::move(own), op, analysis, true);
    } else {
      // The residual is tested on the lookup's own row.
      auto& index = *op->as<IndexLookupOp>();
      if (index.residual) read_expr(*index.residual, index.variable, own);
      index.reads = binding_reads(index.variable, std::move(own), op, analysis, true);
    }
  }
  for (PlanOp* op : shortest_paths) {
    auto& shortest = *op->as<ShortestPathOp>();
    shortest.length_only = reads_only_length(shortest.path_variable, op, analysis);
  }
  // The search yields its node under the "node" column's output name.
  for (PlanOp* op : searches) {
    auto& call = *op->as<CallOp>();
    for (const YieldItem& item : call.yield_items) {
      if (item.name != "node") continue;
      call.node_reads = binding_reads(item.alias.value_or(item.name), Reads{}, op, analysis);
    }
  }
  // What a step creates is read by the property maps of the steps after it and by the operators
  // above. At the root the rows are dropped: only what the later steps read is bound, beside the
  // ids of nodes.
  for (PlanOp* op : creates) {
    if (auto* merge = op->as<MatchMergeOp>()) {
      mark_merged_reads(*merge, op, analysis);
      continue;
    }
    auto& create = *op->as<MatchCreateOp>();
    const bool root = analysis.parent(op) == nullptr;
    create.reads.clear();
    for (std::size_t i = 0; i < create.creates.size(); ++i) {
      const PlanOp& step = create.creates[i];
      const std::optional<std::string>* variable = nullptr;
      Reads own;
      own.written_by_id = true;
      if (const auto* node = step.as<CreateNodeOp>()) {
        variable = &node->variable;
      } else if (const auto* edge = step.as<CreateEdgeOp>()) {
        variable = &edge->variable;
        own.relationship = true;
      }
      if (variable == nullptr || !*variable) {
        create.reads.emplace_back();
        continue;
      }
      for (std::size_t later = i + 1; later < create.creates.size(); ++later) {
        read_step_properties(create.creates[later], **variable, own);
      }
      if (!root) {
        create.reads.push_back(binding_reads(**variable, std::move(own), op, analysis, true));
      } else if (own.whole) {
        create.reads.emplace_back();
      } else {
        create.reads.push_back(BindingReads{
            false, own.labels,
            std::vector<std::string>(own.properties.begin(), own.properties.end()), own.identity});
      }
    }
  }
  // At the root the rows go once written: nothing is handed on. The names are made bottom up, so
  // that those the writes below drop are dropped when a write is reached.
  std::unordered_map<const PlanOp*, PlanOp*> written;
  for (PlanOp* op : writes) {
    unread_of(*op)->clear();
    written.emplace(op, op);
  }
  if (writes.empty()) return;
  const auto settle = [&](const PlanOp& write, const ScopeSet& held) {
    if (analysis.parent(&write) == nullptr) return;
    *unread_of(*written.at(&write)) = unread_names(held, write, analysis);
  };
  row_names(root, SettleWrite(settle));
}

}  // namespace tessaryn::cypher

// End-to-end query cases written as data: every `*.cases` file in this folder is read when the
// binary starts, and each case becomes the test QueryCases.<file stem>/<case name>.
//
//   # a comment line
//   === a case name, unique in its file
//   setup:                          optional; one statement per indented line, each executed
//     CREATE (:X {v: 1})            in a write transaction of its own; a line
//     fulltext :X(t)                `fulltext`, `fulltext_ci` or `fulltext_word` :Label(property)
//                                   creates that full-text index instead (Cypher has no form)
//   query:                          a step: the indented lines joined with newlines, executed
//     MATCH (n:X) RETURN n.v AS v   as Database.execute runs it (so it may write)
//   params: {p: [1, 2.0]}           optional; one map literal
//   rows:                           the rows in order, one map literal per indented line (none:
//     {v: 1}                        no rows); or `rows in any order:` (a multiset); or
//                                   `error: <text>`, met by a failure whose message holds <text>
//
// A case has one or more steps, run in order on one database. Every case runs twice, each time on
// a fresh in-memory database with the limits a Database opened from Python has: once with the
// pipeline the engine chooses, once with the row executor forced and every row a write reads
// before its first write held compactly (as rows past the first megabytes are); both runs must
// meet every expectation. Parameters and expected rows are expressions evaluated by the engine (so
// `0.0 / 0.0`, `date('2020-01-01')` work; a written -0.0 is positive zero, `0.0 * -1` is not);
// values compare by kind, floats by their bits except that every NaN equals every NaN, and a row
// must have exactly the expected columns. A file that does not parse registers one failing test,
// QueryCases.<file stem>, naming the line.
//
// Each file also registers ExplainCases.<file stem>: every step that runs (expects rows) is
// explained first, on the database its case has built so far. EXPLAIN must give its plan, unless
// the grammar refuses EXPLAIN before that kind of statement; the plan holds no line of the
// expression tree's debug form, and every string and float literal it prints reads back
// (`RETURN <literal>`) as a value that a literal of the query or a parameter holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db.h"

namespace tessaryn {
namespace {

namespace fs = std::filesystem;

enum class Expect : std::uint8_t { Rows, RowsAnyOrder, Error };

struct Literal {
  int line = 0;
  std::string text;
};

struct Step {
  int line = 0;  // of its "query:"
  std::string query;
  std::optional<Literal> params;
  std::optional<Expect> expect;
  std::vector<Literal> rows;
  std::string error;
};

struct Case {
  std::string name;
  int line = 0;
  std::vector<Literal> setup;
  std::vector<Step> steps;
};

struct CaseFile {
  std::string path;
  std::string stem;
  std::vector<Case> cases;
  // Set when the file does not parse; it then has no cases.
  int error_line = 0;
  std::string error;
};

// ---- parsing ----

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The case name as a test name: letters, digits and single underscores.
std::string sanitise(std::string_view name) {
  std::string out;
  for (const char ch : name) {
    const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
    if (word) {
      out += ch;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

class CaseParser {
 public:
  explicit CaseParser(CaseFile& file) : file_(file) {}

  void parse(std::istream& in) {
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
      ++number;
      if (!line(number, raw)) return;
    }
    if (!finish_case(number)) return;
    std::vector<std::string> names;
    for (Case& c : file_.cases) {
      if (std::find(names.begin(), names.end(), c.name) != names.end()) {
        fail(c.line, "a second case named '" + c.name + "'");
        return;
      }
      names.push_back(c.name);
    }
  }

 private:
  enum class Block : std::uint8_t { None, Setup, Query, Rows };

  bool fail(int number, std::string message) {
    file_.error_line = number;
    file_.error = std::move(message);
    file_.cases.clear();
    return false;
  }

  Step* open_step() {
    Case* c = current();
    if (c == nullptr || c->steps.empty() || c->steps.back().expect) return nullptr;
    return &c->steps.back();
  }
  Case* current() { return file_.cases.empty() ? nullptr : &file_.cases.back(); }

  // The step that a "params:", "rows" or "error:" line at `number` belongs to.
  Step* step_for(int number, std::string_view what) {
    Step* step = open_step();
    if (step == nullptr) {
      fail(number, std::string(what) + " must follow a query: and come before its rows or error");
      return nullptr;
    }
    if (trim(step->query).empty()) {
      fail(step->line, "query: without indented lines");
      return nullptr;
    }
    return step;
  }

  bool line(int number, std::string_view raw) {
    const std::string_view text = trim(raw);
    if (text.empty() || text.front() == '#') return true;
    if (raw.front() == ' ' || raw.front() == '\t') return indented(number, text);
    block_ = Block::None;
    if (text.starts_with("===")) {
      if (!finish_case(number)) return false;
      const std::string name = sanitise(text.substr(3));
      if (name.empty()) return fail(number, "a case needs a name after ===");
      file_.cases.push_back(Case{name, number, {}, {}});
      return true;
    }
    Case* c = current();
    if (c == nullptr) return fail(number, "expected '=== <case name>' first");
    if (text == "setup:") {
      if (!c->setup.empty() || !c->steps.empty()) {
        return fail(number, "setup: must come once, before the first query:");
      }
      block_ = Block::Setup;
      return true;
    }
    if (text == "query:") {
      if (open_step() != nullptr) return fail(number, "the step before has no rows or error");
      c->steps.emplace_back().line = number;
      block_ = Block::Query;
      return true;
    }
    if (text.starts_with("params:")) {
      Step* step = step_for(number, "params:");
      if (step == nullptr) return false;
      if (step->params) return fail(number, "a second params: in one step");
      const std::string_view literal = trim(text.substr(7));
      if (literal.empty()) return fail(number, "params: needs a map literal on its line");
      step->params = Literal{number, std::string(literal)};
      return true;
    }
    if (text == "rows:" || text == "rows in any order:") {
      Step* step = step_for(number, text);
      if (step == nullptr) return false;
      step->expect = text == "rows:" ? Expect::Rows : Expect::RowsAnyOrder;
      block_ = Block::Rows;
      return true;
    }
    if (text.starts_with("error:")) {
      Step* step = step_for(number, "error:");
      if (step == nullptr) return false;
      step->error = std::string(trim(text.substr(6)));
      if (step->error.empty()) return fail(number, "error: needs the text the message holds");
      step->expect = Expect::Error;
      return true;
    }
    return fail(number, "not a case line: '" + std::string(text) + "'");
  }

  bool indented(int number, std::string_view text) {
    Case* c = current();
    switch (block_) {
      case Block::Setup:
        c->setup.push_back(Literal{number, std::string(text)});
        return true;
      case Block::Query: {
        std::string& query = c->steps.back().query;
        if (!query.empty()) query += '\n';
        query += text;
        return true;
      }
      case Block::Rows:
        c->steps.back().rows.push_back(Literal{number, std::string(text)});
        return true;
      case Block::None:
        break;
    }
    return fail(number, "an indented line outside setup:, query: and rows:");
  }

  bool finish_case(int number) {
    Case* c = current();
    if (c == nullptr) return true;
    if (c->steps.empty()) return fail(c->line, "case '" + c->name + "' has no query:");
    if (open_step() != nullptr) {
      const Step& step = c->steps.back();
      if (trim(step.query).empty()) return fail(step.line, "query: without indented lines");
      return fail(number,
                  "the step at line " + std::to_string(step.line) + " has no rows or error");
    }
    return true;
  }

  CaseFile& file_;
  Block block_ = Block::None;
};

// ---- values ----

// Equal kinds and values; floats by their bits, except that all NaNs are one value.
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.get_if<double>()) {
    const double y = b.as<double>();
    if (std::isnan(*x) || std::isnan(y)) return std::isnan(*x) && std::isnan(y);
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(y);
  }
  if (const ValueList* x = a.get_if<ValueList>()) {
    const ValueList& y = b.as<ValueList>();
    return std::equal(x->begin(), x->end(), y.begin(), y.end(), same);
  }
  if (const ValueMap* x = a.get_if<ValueMap>()) {
    const ValueMap& y = b.as<ValueMap>();
    return std::equal(x->begin(), x->end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
      return p.first == q.first && same(p.second, q.second);
    });
  }
  return a == b;
}

bool row_matches(const cypher::Row& row, const ValueMap& expected) {
  if (row.size() != expected.size()) return false;
  return std::all_of(row.columns().begin(), row.columns().end(), [&](const auto& column) {
    const auto it = expected.find(column.first);
    return it != expected.end() && same(column.second, it->second);
  });
}

bool rows_match(const std::vector<cypher::Row>& rows, const std::vector<ValueMap>& expected,
                bool any_order) {
  if (rows.size() != expected.size()) return false;
  if (!any_order) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!row_matches(rows[i], expected[i])) return false;
    }
    return true;
  }
  // `same` is an equivalence, so taking the first unused match never misses a pairing.
  std::vector<bool> used(expected.size(), false);
  for (const cypher::Row& row : rows) {
    std::size_t i = 0;
    while (i < expected.size() && (used[i] || !row_matches(row, expected[i]))) ++i;
    if (i == expected.size()) return false;
    used[i] = true;
  }
  return true;
}

std::string describe(const std::vector<cypher::Row>& rows) {
  if (rows.empty()) return "  (no rows)\n";
  std::string text;
  for (const cypher::Row& row : rows) {
    text += "  {";
    const char* separator = "";
    for (const auto& [name, value] : row.columns()) {
      text += separator + name + ": " + value.debug_string();
      separator = ", ";
    }
    text += "}\n";
  }
  return text;
}

// Runs one statement as Database.execute does: in a write transaction of its own, committed
// when the statement succeeds.
Result<std::vector<cypher::Row>> execute(Database& db, std::string_view text,
                                         const cypher::Params* params) {
  TRY_ASSIGN(auto guard, db.write_tx());
  TRY_ASSIGN(auto rows, guard.query(text, params));
  TRY(guard.commit());
  return rows;
}

// Runs a setup line `fulltext :Label(property)` (or `fulltext_ci`, `fulltext_word`) in a write
// transaction of its own; none when the line is not of that form.
std::optional<Result<void>> create_fulltext_index(Database& db, std::string_view line) {
  using Create = Result<void> (Database::*)(const std::string&, const std::string&);
  static constexpr std::pair<std::string_view, Create> kKinds[] = {
      {"fulltext_word :", &Database::create_fulltext_index_word},
      {"fulltext_ci :", &Database::create_fulltext_index_ci},
      {"fulltext :", &Database::create_fulltext_index},
  };
  for (const auto& [prefix, create] : kKinds) {
    if (!line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    const std::size_t open = rest.find('(');
    if (open == std::string_view::npos || !rest.ends_with(')')) break;
    const std::string label(rest.substr(0, open));
    const std::string property(rest.substr(open + 1, rest.size() - open - 2));
    return [&]() -> Result<void> {
      TRY(db.begin_write());
      if (Result<void> made = (db.*create)(label, property); !made) {
        (void)db.rollback();
        return made;
      }
      return db.commit();
    }();
  }
  return std::nullopt;
}

// ---- running ----

// A step with its literals evaluated.
struct Expected {
  std::optional<cypher::Params> params;
  std::vector<ValueMap> rows;
};

class QueryCaseTest : public ::testing::Test {
 public:
  explicit QueryCaseTest(std::function<void()> body) : body_(std::move(body)) {}
  void TestBody() override { body_(); }

 private:
  std::function<void()> body_;
};

class CaseRun {
 public:
  CaseRun(const CaseFile& file, const Case& c) : file_(file), case_(c) {}

  void run() {
    std::vector<Expected> expected;
    if (!evaluate_literals(expected)) return;
    for (const bool row_executor : {false, true}) {
      auto db = Database::open_memory();
      ASSERT_TRUE(db) << db.error().to_string();
      (*db)->force_row_executor(row_executor);
      (*db)->spool_compactly(row_executor);
      run_steps(**db, expected,
                row_executor ? "the row executor forced, writes' rows held compactly"
                             : "the engine's choice");
    }
  }

 private:
  // The value of a map literal, evaluated by the engine on a database of its own.
  std::optional<ValueMap> map_literal(Database& scratch, const Literal& literal) {
    auto rows = scratch.run_query("RETURN " + literal.text + " AS value", nullptr);
    const Value* value = rows && rows->size() == 1 ? rows->front().get("value") : nullptr;
    if (value == nullptr || !value->is<ValueMap>()) {
      ADD_FAILURE_AT(file_.path.c_str(), literal.line)
          << "not a map literal: " << literal.text << (rows ? "" : "\n" + rows.error().to_string());
      return std::nullopt;
    }
    return value->as<ValueMap>();
  }

  bool evaluate_literals(std::vector<Expected>& out) {
    auto scratch = Database::open_memory();
    if (!scratch) {
      ADD_FAILURE() << scratch.error().to_string();
      return false;
    }
    for (const Step& step : case_.steps) {
      Expected& expected = out.emplace_back();
      if (step.params) {
        auto map = map_literal(**scratch, *step.params);
        if (!map) return false;
        expected.params.emplace(std::make_move_iterator(map->begin()),
                                std::make_move_iterator(map->end()));
      }
      for (const Literal& row : step.rows) {
        auto map = map_literal(**scratch, row);
        if (!map) return false;
        expected.rows.push_back(std::move(*map));
      }
    }
    return true;
  }

  void run_steps(Database& db, const std::vector<Expected>& expected, std::string_view pipeline) {
    for (const Literal& statement : case_.setup) {
      Result<void> done;
      if (auto index = create_fulltext_index(db, statement.text)) {
        done = std::move(*index);
      } else if (auto rows = execute(db, statement.text, nullptr); !rows) {
        done = tl::make_unexpected(std::move(rows).error());
      }
      if (!done) {
        ADD_FAILURE_AT(file_.path.c_str(), statement.line)
            << "setup failed with " << pipeline << ": " << statement.text << "\n"
            << done.error().to_string();
        return;
      }
    }
    for (std::size_t i = 0; i < case_.steps.size(); ++i) {
      const Step& step = case_.steps[i];
      const cypher::Params* params = expected[i].params ? &*expected[i].params : nullptr;
      const auto got = execute(db, step.query, params);
      if (const std::string fault = check(step, expected[i], got); !fault.empty()) {
        std::string text = "with " + std::string(pipeline) + ":\nquery:\n  " + step.query + "\n";
        if (step.params) text += "params: " + step.params->text + "\n";
        ADD_FAILURE_AT(file_.path.c_str(), step.line) << text << fault;
        return;  // later steps stand on this one
      }
    }
  }

  // What is wrong with `got`, or "" when it meets the step's expectation.
  static std::string check(const Step& step, const Expected& expected,
                           const Result<std::vector<cypher::Row>>& got) {
    if (*step.expect == Expect::Error) {
      if (!got) {
        const std::string message = got.error().to_string();
        if (message.find(step.error) != std::string::npos) return "";
        return "expected an error holding: " + step.error + "\ngot the error: " + message + "\n";
      }
      return "expected an error holding: " + step.error + "\ngot rows:\n" + describe(*got);
    }
    const bool any_order = *step.expect == Expect::RowsAnyOrder;
    if (got && rows_match(*got, expected.rows, any_order)) return "";
    std::string text = any_order ? "expected rows in any order:\n" : "expected rows:\n";
    for (const Literal& row : step.rows) text += "  " + row.text + "\n";
    if (step.rows.empty()) text += "  (no rows)\n";
    if (!got) return text + "got the error: " + got.error().to_string() + "\n";
    return text + "got:\n" + describe(*got);
  }

  const CaseFile& file_;
  const Case& case_;
};

// ---- EXPLAIN over the cases ----

// The literals in `text` that a value reading back is asked of: quoted strings (either quote,
// backslash escapes) and numbers written with a decimal point or an exponent. Text in backticks
// is a name, not a literal.
std::vector<std::string> written_literals(std::string_view text) {
  std::vector<std::string> found;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto word = [&digit](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`') {
      const std::size_t end = text.find('`', i + 1);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      found.emplace_back(text.substr(i, std::min(j + 1, text.size()) - i));
      i = j + 1;
    } else if (digit(c) && (i == 0 || (!word(text[i - 1]) && text[i - 1] != '.'))) {
      std::size_t j = i;
      while (j < text.size() && digit(text[j])) ++j;
      bool fraction = false;
      if (j + 1 < text.size() && text[j] == '.' && digit(text[j + 1])) {
        fraction = true;
        for (++j; j < text.size() && digit(text[j]);) ++j;
      }
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && digit(text[k])) {
          fraction = true;
          for (j = k; j < text.size() && digit(text[j]);) ++j;
        }
      }
      if (fraction && (j >= text.size() || !word(text[j])))
        found.emplace_back(text.substr(i, j - i));
      i = j;
    } else if (word(c)) {
      while (i < text.size() && word(text[i])) ++i;
    } else {
      ++i;
    }
  }
  return found;
}

// The value a literal's text reads back as, evaluated by the engine on `scratch`.
std::optional<Value> read_back(Database& scratch, const std::string& literal) {
  auto rows = scratch.run_query("RETURN " + literal + " AS value", nullptr);
  if (!rows || rows->size() != 1) return std::nullopt;
  const Value* value = rows->front().get("value");
  return value != nullptr ? std::optional<Value>(*value) : std::nullopt;
}

// Every value inside `v`, `v` included: a parameter's list or map elements may be printed alone.
void add_values(const Value& v, std::vector<Value>& out) {
  out.push_back(v);
  if (const ValueList* list = v.get_if<ValueList>()) {
    for (const Value& item : *list) add_values(item, out);
  }
  if (const ValueMap* map = v.get_if<ValueMap>()) {
    for (const auto& [key, item] : *map) add_values(item, out);
  }
}

constexpr std::string_view kDebugForms[] = {"Expr {", "I64(", "F64(", "String(", "Span"};

class ExplainRun {
 public:
  explicit ExplainRun(const CaseFile& file) : file_(file) {}

  void run() {
    auto scratch = Database::open_memory();
    ASSERT_TRUE(scratch) << scratch.error().to_string();
    scratch_ = std::move(*scratch);
    for (const Case& c : file_.cases) run_case(c);
    // Every file has statements that run and that EXPLAIN takes.
    EXPECT_GT(explained_, 0u) << file_.path;
  }

 private:
  // The case's steps in order on a fresh database, each that runs explained first. A case that
  // does not run as written is left to its QueryCases test.
  void run_case(const Case& c) {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    Database& db = **opened;
    for (const Literal& statement : c.setup) {
      if (auto index = create_fulltext_index(db, statement.text)) {
        if (!*index) return;
      } else if (!execute(db, statement.text, nullptr)) {
        return;
      }
    }
    for (const Step& step : c.steps) {
      std::optional<cypher::Params> params;
      std::vector<Value> given;
      if (step.params) {
        auto rows = scratch_->run_query("RETURN " + step.params->text + " AS value", nullptr);
        if (!rows || rows->size() != 1) return;
        const ValueMap& map = rows->front().get("value")->as<ValueMap>();
        params.emplace(map.begin(), map.end());
        for (const auto& [name, value] : map) add_values(value, given);
      }
      const cypher::Params* p = params ? &*params : nullptr;
      const bool runs = *step.expect != Expect::Error;
      if (runs) check_explain(db, step, p, std::move(given));
      if (static_cast<bool>(execute(db, step.query, p)) != runs) return;
    }
  }

  void check_explain(Database& db, const Step& step, const cypher::Params* params,
                     std::vector<Value> allowed) {
    const auto fail = [&](const std::string& what) {
      ADD_FAILURE_AT(file_.path.c_str(), step.line) << "EXPLAIN of:\n  " << step.query << "\n"
                                                    << what;
    };
    const auto explained = execute(db, "EXPLAIN " + step.query, params);
    if (!explained) {
      // The grammar takes EXPLAIN before some statement kinds only.
      const std::string message = explained.error().to_string();
      const bool refused = message.find("UnexpectedSyntax") != std::string::npos ||
                           message.find("EXPLAIN not supported for") != std::string::npos;
      if (!refused) fail("failed: " + message);
      return;
    }
    const Value* plan = explained->size() == 1 ? explained->front().get("plan") : nullptr;
    if (plan == nullptr || !plan->is<std::string>()) return fail("gave no plan");
    const std::string& text = plan->as<std::string>();
    ++explained_;
    for (const std::string_view form : kDebugForms) {
      if (text.find(form) != std::string::npos) {
        return fail("printed the debug form " + std::string(form) + ":\n" + text);
      }
    }
    for (const std::string& literal : written_literals(step.query)) {
      if (auto value = read_back(*scratch_, literal)) allowed.push_back(std::move(*value));
    }
    for (const std::string& literal : written_literals(text)) {
      const std::optional<Value> value = read_back(*scratch_, literal);
      if (!value) return fail("printed " + literal + ", which does not read back:\n" + text);
      const bool written = std::any_of(allowed.begin(), allowed.end(),
                                       [&value](const Value& v) { return same(v, *value); });
      if (!written) {
        return fail("printed " + literal + ", which reads back as " + value->debug_string() +
                    ", a value no literal of the query nor a parameter holds:\n" + text);
      }
    }
  }

 private:
  const CaseFile& file_;
  std::unique_ptr<Database> scratch_;
  std::size_t explained_ = 0;
};

// ---- registration ----

std::vector<CaseFile> read_case_files() {
  std::vector<CaseFile> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(TESSARYN_QUERY_CASES_DIR, error)) {
    if (entry.path().extension() != ".cases") continue;
    CaseFile& file = files.emplace_back();
    file.path = entry.path().string();
    file.stem = entry.path().stem().string();
    std::ifstream in(entry.path());
    if (!in) {
      file.error = "cannot be read";
      continue;
    }
    CaseParser(file).parse(in);
  }
  if (error) {
    files.push_back(CaseFile{TESSARYN_QUERY_CASES_DIR, "folder", {}, 0, error.message()});
  }
  std::sort(files.begin(), files.end(),
            [](const CaseFile& a, const CaseFile& b) { return a.stem < b.stem; });
  return files;
}

template <class Body>
void register_test(const std::string& name, const std::string& path, int line, Body body) {
  ::testing::RegisterTest("QueryCases", name.c_str(), nullptr, nullptr, path.c_str(), line,
                          [body]() -> ::testing::Test* { return new QueryCaseTest(body); });
}

bool register_cases() {
  // Registered tests keep pointers into the files for the life of the process.
  static const std::vector<CaseFile> files = read_case_files();
  for (const CaseFile& file : files) {
    if (!file.error.empty()) {
      register_test(file.stem, file.path, file.error_line,
                    [&file] { ADD_FAILURE_AT(file.path.c_str(), file.error_line) << file.error; });
      continue;
    }
    for (const Case& c : file.cases) {
      register_test(file.stem + "/" + c.name, file.path, c.line,
                    [&file, &c] { CaseRun(file, c).run(); });
    }
    ::testing::RegisterTest("ExplainCases", file.stem.c_str(), nullptr, nullptr, file.path.c_str(),
                            1, [&file]() -> ::testing::Test* {
                              return new QueryCaseTest([&file] { ExplainRun(file).run(); });
                            });
  }
  return true;
}

[[maybe_unused]] const bool registered = register_cases();

}  // namespace
}  // namespace tessaryn

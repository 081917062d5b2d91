// Names, constructors and printing of `Error` and `QueryError`.
#include "error.h"

#include <sqlite3.h>

#include <array>
#include <ostream>

#include "types.h"

namespace tessaryn {

// The happy path of a value-returning call moves the value and a flag, not the error's payload.
static_assert(sizeof(Result<Value>) <= sizeof(Value) + sizeof(void*));

namespace {

// Indexed by the numeric value of `QueryErrorKind`, so the names must stand in the enumeration's
// order; ProcedureError, value 7, is the last.
constexpr std::array<std::string_view, 8> kKindNames = {
    "SyntaxError",   "TypeError",       "SemanticError",       "EntityNotFound",
    "ArgumentError", "ArithmeticError", "ConstraintViolation", "ProcedureError",
};

// Ties the table's length to ProcedureError, which must therefore stay the last kind. Only the
// length is checked here: swapped names would still compile.
static_assert(std::size(kKindNames) == static_cast<size_t>(QueryErrorKind::ProcedureError) + 1);

struct CodeInfo {
  // Views a string literal, so names handed out by `name_of` stay valid for the whole run.
  std::string_view name;
  // The kind that `make` and `new_owned` give an error with this code; `syntax_error` and
  // `semantic_error` set theirs directly.
  QueryErrorKind kind;
};

// One row per code, in the enumeration's order (checked below against the names).
using K = QueryErrorKind;
// A code's numeric value is its row number, so a new code needs its row at the same position here
// as in the enumeration.
constexpr CodeInfo kCodes[] = {
    {"Other", K::SemanticError},
    {"AmbiguousAggregationExpression", K::SemanticError},
    {"CreatingVarLength", K::SemanticError},
    {"DeleteConnectedNode", K::ConstraintViolation},
    {"DeletedEntityAccess", K::TypeError},
    {"DifferentColumnsInUnion", K::SemanticError},
    {"InvalidAggregation", K::SemanticError},
    {"InvalidArgumentPassingMode", K::SemanticError},
    {"InvalidArgumentType", K::TypeError},
    {"InvalidArgumentValue", K::SemanticError},
    {"InvalidClauseComposition", K::SyntaxError},
    {"InvalidDelete", K::SemanticError},
    {"InvalidNumberOfArguments", K::SemanticError},
    {"InvalidPropertyType", K::TypeError},
    {"InvalidUnicodeLiteral", K::SyntaxError},
    {"MapElementAccessByNonString", K::TypeError},
    {"MergeReadOwnWrites", K::ConstraintViolation},
    {"MissingParameter", K::ArgumentError},
    {"NegativeIntegerArgument", K::SemanticError},
    {"NoExpressionAlias", K::SemanticError},
    {"NoSingleRelationshipType", K::SemanticError},
    {"NonConstantExpression", K::SemanticError},
    {"NumberOutOfRange", K::ArithmeticError},
    {"ProcedureNotFound", K::ProcedureError},
    {"RequiresDirectedRelationship", K::SemanticError},
    {"UndefinedVariable", K::SemanticError},
    {"UnknownFunction", K::SyntaxError},
    {"UnexpectedSyntax", K::SyntaxError},
    {"VariableAlreadyBound", K::SemanticError},
    {"VariableTypeConflict", K::SemanticError},
    {"HopBoundReached", K::SemanticError},
};
static_assert(std::size(kCodes) == kQueryErrorCodeCount);
// The named rows pin positions as well as the count. A code added before MissingParameter without
// its row would move that code from 17 to 18, where the table holds NegativeIntegerArgument, and
// the build would stop. Rows between the pinned ones depend on being kept in order by hand.
static_assert(kCodes[static_cast<size_t>(QueryErrorCode::Other)].name == "Other");
static_assert(kCodes[static_cast<size_t>(QueryErrorCode::MissingParameter)].name ==
              "MissingParameter");
static_assert(kCodes[static_cast<size_t>(QueryErrorCode::VariableTypeConflict)].name ==
              "VariableTypeConflict");
static_assert(kCodes[static_cast<size_t>(QueryErrorCode::HopBoundReached)].name ==
              "HopBoundReached");

const CodeInfo& code_info(QueryErrorCode code) {
  const auto i = static_cast<size_t>(code);
  // Must come before the indexing, as a plain array does no bounds check. One upper bound is
  // enough: a negative value cast to `size_t` becomes huge and fails it too.
  TESSARYN_CHECK(i < std::size(kCodes), "query error code out of range");
  return kCodes[i];
}

// Starts with its own newline, so the text before it should not end in one. An absent hint adds
// nothing, while a present but empty one still prints the "hint:" line.
void append_hint(std::string& out, const std::optional<std::string>& hint) {
  if (hint) {
    out += "\n  hint: ";
    out += *hint;
  }
}

// ":Label(a, b)", the key of an index.
void append_index(std::string& out, const std::string& label,
                  const std::vector<std::string>& properties) {
  out += ':';
  out += label;
  out += '(';
  for (size_t i = 0; i < properties.size(); ++i) {
    // The separator goes before each property but the first, so one property gives ":Label(a)" and
    // an empty list ":Label()".
    if (i) out += ", ";
    out += properties[i];
  }
  out += ')';
}

// Overload set for std::visit over the payloads.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the lambdas passed in, whose types have no names to
// write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Takes the kind apart from the code because the two need not follow the table: `syntax_error`
// pairs SyntaxError with Other, whose row says SemanticError. Span and hint keep their defaults
// for the caller to fill in.
Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message) {
  QueryError q;
  q.kind = kind;
  q.code = code;
  q.phase = phase;
  q.message = std::move(message);
  return Error(std::move(q));
}

}  // namespace

// `at` throws `std::out_of_range` for a value that has no name, rather than reading past the
// table.
std::string_view name_of(QueryErrorKind kind) { return kKindNames.at(static_cast<size_t>(kind)); }

std::string_view name_of(QueryErrorCode code) { return code_info(code).name; }

std::string_view name_of(ErrorPhase phase) {
  switch (phase) {
    case ErrorPhase::Parse:
      return "parse";
    case ErrorPhase::SemanticAnalysis:
      return "semantic analysis";
    case ErrorPhase::Runtime:
      return "runtime";
  }
  // Reached only by a value that is none of the enumerators; without it such a value would run off
  // the end of the function, which is undefined.
  return "runtime";
}

QueryErrorKind kind_of(QueryErrorCode code) { return code_info(code).kind; }

// ---- QueryError ----

Error QueryError::make(ErrorPhase phase, QueryErrorCode code, std::string_view message) {
  // Copies the text, so the error does not depend on the storage behind the caller's view.
  return new_owned(phase, code, std::string(message));
}

// The kind is looked up from the code, so the two cannot disagree: MissingParameter always yields
// an ArgumentError.
Error QueryError::new_owned(ErrorPhase phase, QueryErrorCode code, std::string message) {
  return query_error(kind_of(code), code, phase, std::move(message));
}

// Passes the kind itself instead of going through `new_owned`, which would turn the code Other
// into a SemanticError.
Error QueryError::syntax_error(std::string_view message) {
  return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::Other, ErrorPhase::Parse,
                     std::string(message));
}

Error QueryError::semantic_error(std::string_view message) {
  return query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis, std::string(message));
}

void QueryError::display(std::string& out) const {
  out += name_of(kind);
  out += '(';
  out += name_of(code);
  out += ") at ";
  if (span) {
    out += "line ";
    out += std::to_string(span->line);
    out += ':';
    out += std::to_string(span->col);
  } else {
    out += name_of(phase);
  }
  out += ": ";
  out += message;
  append_hint(out, hint);
}

std::string QueryError::to_string() const {
  std::string out;
  display(out);
  return out;
}

// ---- Error ----

Error::Error(const Error& other) : rep_(new Rep(other.rep())) {}

Error& Error::operator=(const Error& other) {
  // The copy is complete before `reset` drops the old payload, so if copying throws, this error is
  // left as it was.
  if (this != &other) rep_.reset(new Rep(other.rep()));
  return *this;
}

void Error::RepDelete::operator()(Rep* rep) const { delete rep; }

// Throws, so a read of a moved-from error never carries on with made-up contents.
void Error::moved_from() { throw_internal_error("Error read after it was moved from"); }

bool operator==(const Error& a, const Error& b) {
  // Either side may have lost its payload to a move. Comparing the pointers then makes two empty
  // errors equal and an empty one unequal to a full one, with no null dereferenced below.
  if (!a.rep_ || !b.rep_) return a.rep_ == b.rep_;
  return *a.rep_ == *b.rep_;
}

Error Error::storage(int code, std::string message) {
  return Error(err::Storage{SqliteError{code, std::move(message)}});
}
Error Error::from_sqlite(int extended_code, const char* message) {
  // The null test must precede the look at the first character. Without usable text the message is
  // built from the code: 5 gives "Error code 5: database is locked". The code itself is stored
  // either way.
  if (message != nullptr && *message != '\0') return storage(extended_code, message);
  return storage(extended_code,
                 fmt::format("Error code {}: {}", extended_code, sqlite3_errstr(extended_code)));
}
Error Error::serialization(std::string context, std::string message) {
  return Error(err::Serialization{std::move(context), std::move(message)});
}
Error Error::node_not_found(NodeId id) { return Error(err::NodeNotFound{id}); }
Error Error::edge_not_found(NodeId src, std::string edge_type, NodeId dst) {
  return Error(err::EdgeNotFound{src, std::move(edge_type), dst});
}
Error Error::node_has_edges(NodeId id) { return Error(err::NodeHasEdges{id}); }
Error Error::transaction(std::string message) {
  return Error(err::Transaction{std::move(message)});
}
Error Error::index_already_exists(std::string label, std::vector<std::string> properties) {
  return Error(err::IndexAlreadyExists{std::move(label), std::move(properties)});
}
Error Error::index_not_found(std::string label, std::vector<std::string> properties) {
  return Error(err::IndexNotFound{std::move(label), std::move(properties)});
}
Error Error::invalid_index_definition(std::string message) {
  return Error(err::InvalidIndexDefinition{std::move(message)});
}
Error Error::invalid_name(std::string name) { return Error(err::InvalidName{std::move(name)}); }
// Shares its payload type with `invalid_name`, so a test for InvalidName matches both; the flag
// only changes the printed reason.
Error Error::reserved_name(std::string name) {
  return Error(err::InvalidName{std::move(name), true});
}
// The unit is printed after both numbers: "label", 300, 255 and "bytes" read "label (300 bytes)
// exceeds maximum of 255 bytes".
Error Error::limit_exceeded(std::string what, uint64_t actual, uint64_t max, std::string unit) {
  return Error(err::LimitExceeded{std::move(what), actual, max, std::move(unit)});
}
Error Error::schema_version_mismatch(uint64_t found, uint64_t supported) {
  return Error(err::SchemaVersionMismatch{found, supported});
}

const std::optional<std::string>& Error::hint() const {
  // A query error keeps its hint in its own payload, all others in the shared part. The reference
  // points into this error and must not outlive it.
  if (const auto* q = get_if<QueryError>()) return q->hint;
  return rep().hint;
}

void Error::set_hint(std::optional<std::string> hint) {
  // Must choose the same place as `hint()`, or a hint set here would not be read back. Passing
  // `nullopt` clears it.
  if (auto* q = get_if<QueryError>()) {
    q->hint = std::move(hint);
  } else {
    rep().hint = std::move(hint);
  }
}

void Error::display(std::string& out) const {
  // `std::visit` needs a handler for every payload type, so a new one does not compile until it
  // gets its text here.
  std::visit(Overloaded{
                 [&](const err::Storage& e) {
                   // The numeric code is not printed, so it shows only when the message contains
                   // it, as the fallback in `from_sqlite` does.
                   out += "storage error: ";
                   out += e.source.message;
                 },
                 [&](const err::Serialization& e) {
                   out += "serialization error (";
                   // An empty context, as the stored-bytes readers give, leaves empty brackets:
                   // "serialization error (): ...".
                   out += e.context;
                   out += "): ";
                   out += e.message;
                 },
                 [&](const QueryError& e) { e.display(out); },
                 [&](const err::NodeNotFound& e) {
                   out += "node not found: ";
                   out += e.id.to_string();
                 },
                 [&](const err::EdgeNotFound& e) {
                   out += "edge not found: ";
                   out += e.src.to_string();
                   out += " -[:";
                   out += e.edge_type;
                   out += "]-> ";
                   out += e.dst.to_string();
                 },
                 [&](const err::NodeHasEdges& e) {
                   out += "cannot delete node ";
                   out += e.id.to_string();
                   out += " because it still has edges; use DETACH DELETE to remove edges too";
                 },
                 [&](const err::Transaction& e) {
                   out += "transaction error: ";
                   out += e.message;
                 },
                 [&](const err::IndexAlreadyExists& e) {
                   out += "index already exists: ";
                   append_index(out, e.label, e.properties);
                 },
                 [&](const err::IndexNotFound& e) {
                   out += "index not found: ";
                   append_index(out, e.label, e.properties);
                 },
                 [&](const err::InvalidIndexDefinition& e) {
                   out += "invalid index definition: ";
                   out += e.message;
                 },
                 [&](const err::InvalidName& e) {
                   out += "invalid name '";
                   out += e.name;
                   out += e.reserved ? "': reserved for the engine's own use, not a property name"
                                     : "': must contain only ASCII letters, digits, or underscores";
                 },
                 [&](const err::LimitExceeded& e) {
                   out += fmt::format("{} ({} {}) exceeds maximum of {} {}", e.what, e.actual,
                                      e.unit, e.max, e.unit);
                 },
                 [&](const err::SchemaVersionMismatch& e) {
                   out += fmt::format(
                       "schema version mismatch: database is v{}, this library supports up to v{}",
                       e.found, e.supported);
                 },
             },
             rep().payload);
  // A query error has written its own hint.
  if (!is<QueryError>()) append_hint(out, rep().hint);
}

std::string Error::to_string() const {
  std::string out;
  display(out);
  return out;
}

// Builds the whole text first and inserts it once, so a field width set on the stream applies to
// the full message.
std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const QueryError& e) { return os << e.to_string(); }

void throw_internal_error(std::string message) { throw InternalError(message); }

}  // namespace tessaryn

// The one error type of the core (`Error`), query errors (`QueryError`), `Result<T>`, the TRY
// macros that keep the happy path flat, and `InternalError` for broken invariants.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "node_id.h"
#include "span.h"

namespace tessaryn {

// ---- query errors ----

enum class QueryErrorKind : uint8_t {
  SyntaxError,
  TypeError,
  SemanticError,
  EntityNotFound,
  ArgumentError,
  ArithmeticError,
  ConstraintViolation,
  ProcedureError,
};

enum class QueryErrorCode : uint8_t {
  Other,
  AmbiguousAggregationExpression,
  CreatingVarLength,
  DeleteConnectedNode,
  DeletedEntityAccess,
  DifferentColumnsInUnion,
  InvalidAggregation,
  InvalidArgumentPassingMode,
  InvalidArgumentType,
  InvalidArgumentValue,
  InvalidClauseComposition,
  InvalidDelete,
  InvalidNumberOfArguments,
  InvalidPropertyType,
  InvalidUnicodeLiteral,
  MapElementAccessByNonString,
  MergeReadOwnWrites,
  MissingParameter,
  NegativeIntegerArgument,
  NoExpressionAlias,
  NoSingleRelationshipType,
  NonConstantExpression,
  NumberOutOfRange,
  ProcedureNotFound,
  RequiresDirectedRelationship,
  UndefinedVariable,
  UnknownFunction,
  UnexpectedSyntax,
  VariableAlreadyBound,
  VariableTypeConflict,
  // A walk without an upper bound that goes on past the bound filled in for it.
  HopBoundReached,
};
inline constexpr int kQueryErrorCodeCount = 31;
static_assert(static_cast<int>(QueryErrorCode::HopBoundReached) + 1 == kQueryErrorCodeCount);

enum class ErrorPhase : uint8_t { Parse, SemanticAnalysis, Runtime };

std::string_view name_of(QueryErrorKind kind);
std::string_view name_of(QueryErrorCode code);
std::string_view name_of(ErrorPhase phase);  // "parse", "semantic analysis", "runtime"
// The kind that `QueryError::make` and `new_owned` give a code.
QueryErrorKind kind_of(QueryErrorCode code);

class Error;

struct QueryError {
  QueryErrorKind kind = QueryErrorKind::SemanticError;
  QueryErrorCode code = QueryErrorCode::Other;
  ErrorPhase phase = ErrorPhase::Runtime;
  std::optional<std::string> hint;
  std::string message;
  std::optional<Span> span;

  // Each returns an `Error` of variant Query without hint or span; callers attach those after.
  // `make` copies the message, `new_owned` takes it over; both derive the kind from the code.
  static Error make(ErrorPhase phase, QueryErrorCode code, std::string_view message);
  static Error new_owned(ErrorPhase phase, QueryErrorCode code, std::string message);
  static Error syntax_error(std::string_view message);    // SyntaxError, Other, parse
  static Error semantic_error(std::string_view message);  // SemanticError, Other, semantic analysis

  // "{kind}({code}) at {line a:b | phase}: {message}" and, with a hint, "\n  hint: {hint}".
  void display(std::string& out) const;
  std::string to_string() const;

  bool operator==(const QueryError&) const = default;
};

// ---- the core error ----

// The SQLite layer's error, kept whole: the extended result code (0 for the layer's own
// errors, such as a wrong parameter count) and the text to show.
struct SqliteError {
  int code = 0;
  std::string message;
  bool operator==(const SqliteError&) const = default;
};

// The payloads of the 13 variants, in variant order.
namespace err {
struct Storage {
  SqliteError source;
  bool operator==(const Storage&) const = default;
};
struct Serialization {
  std::string context;
  std::string message;
  bool operator==(const Serialization&) const = default;
};
struct NodeNotFound {
  NodeId id;
  bool operator==(const NodeNotFound&) const = default;
};
struct EdgeNotFound {
  NodeId src;
  std::string edge_type;
  NodeId dst;
  bool operator==(const EdgeNotFound&) const = default;
};
struct NodeHasEdges {
  NodeId id;
  bool operator==(const NodeHasEdges&) const = default;
};
struct Transaction {
  std::string message;
  bool operator==(const Transaction&) const = default;
};
struct IndexAlreadyExists {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const IndexAlreadyExists&) const = default;
};
struct IndexNotFound {
  std::string label;
  std::vector<std::string> properties;
  bool operator==(const IndexNotFound&) const = default;
};
struct InvalidIndexDefinition {
  std::string message;
  bool operator==(const InvalidIndexDefinition&) const = default;
};
struct InvalidName {
  std::string name;
  bool reserved = false;  // a well-formed name kept for the engine's own use
  bool operator==(const InvalidName&) const = default;
};
struct LimitExceeded {
  std::string what;
  uint64_t actual = 0;
  uint64_t max = 0;
  std::string unit = "bytes";  // what `actual` and `max` count
  bool operator==(const LimitExceeded&) const = default;
};
struct SchemaVersionMismatch {
  uint64_t found = 0;
  uint64_t supported = 0;
  bool operator==(const SchemaVersionMismatch&) const = default;
};
}  // namespace err

// Which variant an `Error` holds; the numbers are the variant indices.
enum class ErrorKind : uint8_t {
  Storage,
  Serialization,
  Query,
  NodeNotFound,
  EdgeNotFound,
  NodeHasEdges,
  Transaction,
  IndexAlreadyExists,
  IndexNotFound,
  InvalidIndexDefinition,
  InvalidName,
  LimitExceeded,
  SchemaVersionMismatch,
};

// The payload lives behind one owning pointer, so that an `Error` is a pointer wide and a
// `Result<T>` on the happy path is barely larger than its `T`; the cost of an error (one
// allocation) is paid only when one is made. A moved-from `Error` may only be assigned to or
// destroyed; reading it throws `InternalError`.
class Error {
 public:
  using Payload =
      std::variant<err::Storage, err::Serialization, QueryError, err::NodeNotFound,
                   err::EdgeNotFound, err::NodeHasEdges, err::Transaction, err::IndexAlreadyExists,
                   err::IndexNotFound, err::InvalidIndexDefinition, err::InvalidName,
                   err::LimitExceeded, err::SchemaVersionMismatch>;

  // Any payload converts implicitly: `return Error(err::Transaction{"..."});`
  template <typename P>
    requires std::is_constructible_v<Payload, P&&>
  Error(P&& payload) : rep_(new Rep{Payload(std::forward<P>(payload)), std::nullopt}) {}

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error() = default;

  static Error storage(int code, std::string message);
  // A failure that SQLite reports: its message, or when it gave none (null or empty)
  // "Error code {}: {}" with the extended result code and SQLite's description of it.
  static Error from_sqlite(int extended_code, const char* message);
  static Error serialization(std::string context, std::string message);
  static Error node_not_found(NodeId id);
  static Error edge_not_found(NodeId src, std::string edge_type, NodeId dst);
  static Error node_has_edges(NodeId id);
  static Error transaction(std::string message);
  static Error index_already_exists(std::string label, std::vector<std::string> properties);
  static Error index_not_found(std::string label, std::vector<std::string> properties);
  static Error invalid_index_definition(std::string message);
  static Error invalid_name(std::string name);
  static Error reserved_name(std::string name);
  static Error limit_exceeded(std::string what, uint64_t actual, uint64_t max,
                              std::string unit = "bytes");
  static Error schema_version_mismatch(uint64_t found, uint64_t supported);

  ErrorKind kind() const { return static_cast<ErrorKind>(rep().payload.index()); }
  template <typename P>
  bool is() const {
    return std::holds_alternative<P>(rep().payload);
  }
  template <typename P>
  const P* get_if() const {
    return std::get_if<P>(&rep().payload);
  }
  template <typename P>
  P* get_if() {
    return std::get_if<P>(&rep().payload);
  }
  const Payload& payload() const { return rep().payload; }
  Payload& payload() { return rep().payload; }

  // The hint: the variant's own, or for Query the one inside the `QueryError`.
  const std::optional<std::string>& hint() const;
  void set_hint(std::optional<std::string> hint);
  Error with_hint(std::string hint) && {
    set_hint(std::move(hint));
    return std::move(*this);
  }

  // The variant's text, then "\n  hint: {}" when a hint is present.
  void display(std::string& out) const;
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b);

 private:
  struct Rep {
    Payload payload;
    std::optional<std::string> hint;  // unused for Query
    bool operator==(const Rep&) const = default;
  };
  // Out of line, so that destroying an `Error` costs its callers a call rather than the
  // payload's destructor inlined into every function that returns a `Result`.
  struct RepDelete {
    void operator()(Rep* rep) const;
  };

  // A moved-from error has no payload; reading one is a broken invariant, not a crash.
  Rep& rep() {
    if (!rep_) [[unlikely]]
      moved_from();
    return *rep_;
  }
  const Rep& rep() const {
    if (!rep_) [[unlikely]]
      moved_from();
    return *rep_;
  }
  [[noreturn]] static void moved_from();

  std::unique_ptr<Rep, RepDelete> rep_;
};

// `kind()` is the variant index read as an `ErrorKind`: the two orders must agree.
inline constexpr size_t kErrorKindCount = 13;
static_assert(static_cast<size_t>(ErrorKind::SchemaVersionMismatch) + 1 == kErrorKindCount);
static_assert(std::variant_size_v<Error::Payload> == kErrorKindCount);
namespace detail {
template <ErrorKind K, typename P>
inline constexpr bool kPayloadAt =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(K), Error::Payload>, P>;
}  // namespace detail
static_assert(detail::kPayloadAt<ErrorKind::Storage, err::Storage>);
static_assert(detail::kPayloadAt<ErrorKind::Serialization, err::Serialization>);
static_assert(detail::kPayloadAt<ErrorKind::Query, QueryError>);
static_assert(detail::kPayloadAt<ErrorKind::NodeNotFound, err::NodeNotFound>);
static_assert(detail::kPayloadAt<ErrorKind::EdgeNotFound, err::EdgeNotFound>);
static_assert(detail::kPayloadAt<ErrorKind::NodeHasEdges, err::NodeHasEdges>);
static_assert(detail::kPayloadAt<ErrorKind::Transaction, err::Transaction>);
static_assert(detail::kPayloadAt<ErrorKind::IndexAlreadyExists, err::IndexAlreadyExists>);
static_assert(detail::kPayloadAt<ErrorKind::IndexNotFound, err::IndexNotFound>);
static_assert(detail::kPayloadAt<ErrorKind::InvalidIndexDefinition, err::InvalidIndexDefinition>);
static_assert(detail::kPayloadAt<ErrorKind::InvalidName, err::InvalidName>);
static_assert(detail::kPayloadAt<ErrorKind::LimitExceeded, err::LimitExceeded>);
static_assert(detail::kPayloadAt<ErrorKind::SchemaVersionMismatch, err::SchemaVersionMismatch>);

std::ostream& operator<<(std::ostream& os, const Error& e);
std::ostream& operator<<(std::ostream& os, const QueryError& e);

template <typename T>
using Result = tl::expected<T, Error>;

// The happy path carries a pointer-wide error arm.
static_assert(sizeof(Error) == sizeof(void*));
static_assert(sizeof(Result<void>) <= 2 * sizeof(void*));

// ---- broken invariants ----

// Thrown only when an internal invariant does not hold ("SlotId overflow"); the Python layer
// turns it into its fatal-error exception. Never used for a failure a user can cause.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void throw_internal_error(std::string message);

}  // namespace tessaryn

// ---- early return ----
//
// TRY(expr): `expr` yields a tl::expected<T, E>; on failure the enclosing function returns
// tl::unexpected(error), otherwise the macro's value is the moved-out T (void for T = void).
// It is a GNU statement expression (GCC and Clang):
//     NodeRecord rec = TRY(read_node(conn, id));
//     TRY(write_node(conn, id, rec));
// TRY_ASSIGN(decl, expr): the same as a statement, binding the value to `decl`, which may be a
// declaration or an existing variable:
//     TRY_ASSIGN(auto rec, read_node(conn, id));
// Both work with any tl::expected error type, so helpers with their own error types use them too.
namespace tessaryn::detail {
template <class R>
decltype(auto) take_value(R&& r) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return;
  } else {
    return std::move(*r);
  }
}
}  // namespace tessaryn::detail

#define TESSARYN_CONCAT_INNER(a, b) a##b
#define TESSARYN_CONCAT(a, b) TESSARYN_CONCAT_INNER(a, b)

#define TRY(...)                                                             \
  ({                                                                         \
    auto&& tessaryn_try_result_ = (__VA_ARGS__);                             \
    if (!tessaryn_try_result_) [[unlikely]]                                  \
      return ::tl::make_unexpected(std::move(tessaryn_try_result_).error()); \
    ::tessaryn::detail::take_value(tessaryn_try_result_);                    \
  })

#define TESSARYN_TRY_ASSIGN_IMPL(tmp, decl, ...)          \
  auto&& tmp = (__VA_ARGS__);                             \
  if (!tmp) [[unlikely]]                                  \
    return ::tl::make_unexpected(std::move(tmp).error()); \
  decl = ::tessaryn::detail::take_value(tmp)

#define TRY_ASSIGN(decl, ...) \
  TESSARYN_TRY_ASSIGN_IMPL(TESSARYN_CONCAT(tessaryn_try_tmp_, __COUNTER__), decl, __VA_ARGS__)

// Checks an internal invariant; a failure throws InternalError with the given message.
#define TESSARYN_CHECK(cond, message)            \
  do {                                           \
    if (!(cond)) [[unlikely]]                    \
      ::tessaryn::throw_internal_error(message); \
  } while (0)

template <>
struct fmt::formatter<tessaryn::Error> : fmt::formatter<std::string_view> {
  auto format(const tessaryn::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<tessaryn::QueryError> : fmt::formatter<std::string_view> {
  auto format(const tessaryn::QueryError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

/*
 * Checks how errors are built, printed, compared and passed up a call chain. Factory calls produce
 * an Error whose text is compared exactly, with and without a hint; query errors are also reached
 * through get_if and changed in place, and the printed text must follow the edited payload. The
 * table of query error codes is checked for its names, numbers and the kind a code implies. Small
 * functions returning Result are then chained to show an error leaving through the TRY macros,
 * while a failed check throws instead.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaryn {
namespace {

TEST(ErrorTest, PrintsEachVariant) {
  struct Case {
    Error error;
    std::string text;
  };
  // The storage code 1 does not appear in the text, an empty serialization context still prints
  // its parentheses, and an index without properties prints as :Person().
  const Case cases[] = {
      {Error::storage(1, "no such table: nodes"), "storage error: no such table: nodes"},
      {Error::serialization("", "missing field `properties`"),
       "serialization error (): missing field `properties`"},
      {Error::serialization("migrate", "bad"), "serialization error (migrate): bad"},
      {Error::node_not_found(NodeId(7)), "node not found: NodeId(7)"},
      {Error::edge_not_found(NodeId(1), "KNOWS", NodeId(2)),
       "edge not found: NodeId(1) -[:KNOWS]-> NodeId(2)"},
      {Error::node_has_edges(NodeId(3)),
       "cannot delete node NodeId(3) because it still has edges; use DETACH DELETE to remove "
       "edges too"},
      {Error::transaction("boom"), "transaction error: boom"},
      {Error::index_already_exists("Person", {"name"}), "index already exists: :Person(name)"},
      {Error::index_not_found("Person", {"name", "age"}), "index not found: :Person(name, age)"},
      {Error::index_not_found("Person", {}), "index not found: :Person()"},
      {Error::invalid_index_definition("empty"), "invalid index definition: empty"},
      {Error::invalid_name("a-b"),
       "invalid name 'a-b': must contain only ASCII letters, digits, or underscores"},
      {Error::limit_exceeded("expression nesting depth", 257, 256),
       "expression nesting depth (257 bytes) exceeds maximum of 256 bytes"},
      {Error::schema_version_mismatch(4, 3),
       "schema version mismatch: database is v4, this library supports up to v3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    // The row is const, so the hint goes onto a copy. It adds a second line and leaves the message
    // before it unchanged.
    Error hinted = Error(c.error).with_hint("do this");
    EXPECT_EQ(hinted.to_string(), c.text + "\n  hint: do this");
    EXPECT_EQ(hinted.hint(), "do this");
  }
}

TEST(ErrorTest, VariantIndicesFollowTheDeclaredOrder) {
  EXPECT_EQ(Error::storage(1, "x").kind(), ErrorKind::Storage);
  // The numbers 2 and 12 pin the order of the enum: a kind inserted before either one would shift
  // it and fail here.
  EXPECT_EQ(static_cast<int>(QueryError::syntax_error("x").kind()), 2);
  EXPECT_EQ(static_cast<int>(Error::schema_version_mismatch(1, 1).kind()), 12);
}

TEST(ErrorTest, CopiesOwnTheirPayloadAndCompareByContent) {
  const Error original = Error::index_not_found("Person", {"name"}).with_hint("create it");
  Error copy = original;
  EXPECT_EQ(copy, original);
  // Changing the copy's hint must not reach the original, and the hint alone is enough to make two
  // errors unequal.
  copy.set_hint("other");
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.hint(), "create it");
  copy = original;
  EXPECT_EQ(copy, original);
  Error moved = std::move(copy);
  EXPECT_EQ(moved, original);
  EXPECT_THROW((void)copy.to_string(), InternalError);  // read after the move on purpose
  EXPECT_NE(Error::transaction("a"), Error::transaction("b"));
  // The same text under two different kinds still compares unequal.
  EXPECT_NE(Error::transaction("a"), Error::invalid_index_definition("a"));
  EXPECT_EQ(QueryError::syntax_error("x"), QueryError::syntax_error("x"));
}

TEST(ErrorTest, SqliteErrorWithoutMessageNamesTheCode) {
  EXPECT_EQ(Error::from_sqlite(5, "database is locked").to_string(),
            "storage error: database is locked");
  // With no message the text is built from the code, so 5 yields both the number and SQLite's
  // description of it.
  EXPECT_EQ(Error::from_sqlite(5, nullptr).to_string(),
            "storage error: Error code 5: database is locked");
}

TEST(QueryErrorTest, PrintsPositionOrPhase) {
  Error e = QueryError::make(ErrorPhase::SemanticAnalysis, QueryErrorCode::Other, "bad thing");
  EXPECT_EQ(e.to_string(), "SemanticError(Other) at semantic analysis: bad thing");

  Error s = QueryError::syntax_error("unexpected");
  // The pointer refers to the payload inside s, so the edits made through q below show up in
  // s.to_string().
  auto* q = s.get_if<QueryError>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->kind, QueryErrorKind::SyntaxError);  // not the table's SemanticError
  q->code = QueryErrorCode::UnexpectedSyntax;
  q->span = Span{10, 12, 3, 14};
  EXPECT_EQ(s.to_string(), "SyntaxError(UnexpectedSyntax) at line 3:14: unexpected");
  s.set_hint("add a comma");
  EXPECT_EQ(s.to_string(),
            "SyntaxError(UnexpectedSyntax) at line 3:14: unexpected\n  hint: add a comma");
  EXPECT_EQ(q->hint, "add a comma");  // a query error keeps its hint in the QueryError

  // No kind is passed to the factory: NumberOutOfRange implies ArithmeticError, as
  // MissingParameter implies ArgumentError below.
  EXPECT_EQ(QueryError::new_owned(ErrorPhase::Runtime, QueryErrorCode::NumberOutOfRange, "big")
                .to_string(),
            "ArithmeticError(NumberOutOfRange) at runtime: big");
  EXPECT_EQ(QueryError::make(ErrorPhase::Parse, QueryErrorCode::MissingParameter, "x").to_string(),
            "ArgumentError(MissingParameter) at parse: x");
}

TEST(QueryErrorTest, CodeTableNamesAndKinds) {
  EXPECT_EQ(name_of(QueryErrorCode::Other), "Other");
  EXPECT_EQ(name_of(QueryErrorCode::VariableTypeConflict), "VariableTypeConflict");
  EXPECT_EQ(static_cast<int>(QueryErrorCode::VariableTypeConflict), 29);
  EXPECT_EQ(kind_of(QueryErrorCode::DeleteConnectedNode), QueryErrorKind::ConstraintViolation);
  EXPECT_EQ(kind_of(QueryErrorCode::ProcedureNotFound), QueryErrorKind::ProcedureError);
  EXPECT_EQ(kind_of(QueryErrorCode::UnknownFunction), QueryErrorKind::SyntaxError);
  EXPECT_EQ(kind_of(QueryErrorCode::MapElementAccessByNonString), QueryErrorKind::TypeError);
  // Casting each integer below the count relies on the codes being numbered without gaps from 0.
  // No code implies EntityNotFound, so an error of that kind has to set it explicitly.
  for (int i = 0; i < kQueryErrorCodeCount; ++i) {
    EXPECT_NE(kind_of(static_cast<QueryErrorCode>(i)), QueryErrorKind::EntityNotFound);
  }
}

TEST(NodeIdTest, PrintsWithItsTypeName) {
  EXPECT_EQ(NodeId(42).to_string(), "NodeId(42)");
  EXPECT_EQ(fmt::format("{}", NodeId(7)), "NodeId(7)");
}

TEST(SpanTest, Debug) {
  EXPECT_EQ((Span{0, 5, 1, 1}).debug(), "Span { start: 0, end: 5, line: 1, col: 1 }");
}

Result<int> half(int x) {
  if (x % 2) return tl::make_unexpected(Error::transaction("odd"));
  return x / 2;
}

Result<void> check_even(int x) {
  // As a statement, TRY drops the halved value and keeps just the early return on error.
  TRY(half(x));
  return {};
}

Result<int> quarter(int x) {
  int h = TRY(half(x));
  TRY_ASSIGN(int q, half(h));
  // q * 2 is even for the values used here, so this step covers the success path of a Result<void>
  // inside TRY.
  TRY(check_even(q * 2));
  return q;
}

TEST(ErrorTest, TryMacrosReturnEarly) {
  // 8 halves to 4 and then 2. 6 halves to 3 and fails in TRY_ASSIGN, while 5 already fails in the
  // first TRY; both errors arrive unchanged.
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().to_string(), "transaction error: odd");
  EXPECT_EQ(quarter(5).error().to_string(), "transaction error: odd");
}

TEST(ErrorTest, CheckThrowsInternalError) {
  EXPECT_THROW(TESSARYN_CHECK(1 + 1 == 3, "SlotId overflow"), InternalError);
  EXPECT_NO_THROW(TESSARYN_CHECK(true, "never"));
}

}  // namespace
}  // namespace tessaryn

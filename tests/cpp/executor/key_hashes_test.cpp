#include "cypher/executor/key_hashes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tessaryn::cypher {
namespace {

std::uint64_t fed(KeyHashes& hashes, const Value& value) {
  Hasher h(3, 4);
  hashes.feed(value, h);
  return h.finish();
}

Value long_list(int first) {
  ValueList items;
  for (int i = 0; i < 100; ++i) items.push_back(Value(first + i));
  return Value(std::move(items));
}

// Equal values feed alike whether they share a block or not, whether the hash was remembered or
// let go, and a value changed after its hash was remembered feeds its new contents.
TEST(KeyHashesTest, EqualValuesFeedAlikeHoweverHeld) {
  KeyHashes hashes;
  const Value list = long_list(0);
  const std::uint64_t first = fed(hashes, list);
  EXPECT_EQ(fed(hashes, Value(list)), first);   // a copy: the block remembered
  EXPECT_EQ(fed(hashes, long_list(0)), first);  // an equal list in a block of its own
  EXPECT_NE(fed(hashes, long_list(1)), first);
  for (int i = 2; i < 2 + 2 * static_cast<int>(KeyHashes::kMaxRemembered); ++i) {
    fed(hashes, long_list(i));  // lets `list`'s hash go
  }
  EXPECT_EQ(fed(hashes, list), first);

  Value changed = list;
  fed(hashes, changed);
  changed.mut<ValueList>().push_back(Value(7));
  ValueList expected = list.as<ValueList>();
  expected.push_back(Value(7));
  EXPECT_EQ(fed(hashes, changed), fed(hashes, Value(std::move(expected))));
  EXPECT_EQ(fed(hashes, list), first);

  // Long maps and texts too; short values feed their own bytes.
  ValueMap map;
  for (int i = 0; i < 40; ++i) map[fmt::format("k{}", i)] = Value(i);
  EXPECT_EQ(fed(hashes, Value(map)), fed(hashes, Value(ValueMap(map))));
  const std::string text(300, 't');
  EXPECT_EQ(fed(hashes, Value(text)), fed(hashes, Value(std::string(text))));
  Value changed_in_place(std::string(299, 't'));
  changed_in_place.mut<std::string>() += "t";  // now held in place, in no block
  EXPECT_EQ(changed_in_place.block(), nullptr);
  EXPECT_EQ(fed(hashes, changed_in_place), fed(hashes, Value(text)));
  Value other_in_place(std::string(299, 'u'));
  other_in_place.mut<std::string>() += "u";
  EXPECT_NE(fed(hashes, other_in_place), fed(hashes, Value(text)));
  Hasher own(3, 4);
  Value(ValueList{1, 2}).hash(own);
  EXPECT_EQ(fed(hashes, Value(ValueList{1, 2})), own.finish());
}

}  // namespace
}  // namespace tessaryn::cypher

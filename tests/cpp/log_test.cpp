/*
 * Checks how the free logging functions follow whichever CaptureSink is alive: with none the
 * tested level is off, one sets the level, and a nested one takes over until its scope ends.
 */
#include "log.h"

#include <gtest/gtest.h>

namespace tessaryn::log {
namespace {

TEST(LogTest, NothingReachesWithoutSink) {
  EXPECT_FALSE(enabled(Level::Error));
  emit("tessaryn::db", Level::Warn, "ignored");  // must not crash or print
}

TEST(LogTest, CaptureSinkKeepsEventsAndFiltersLevels) {
  {
    // The enclosing block matters: the sink goes away with it, which the last check of this test
    // relies on.
    CaptureSink capture(Level::Warn);
    EXPECT_TRUE(enabled(Level::Warn));
    EXPECT_FALSE(enabled(Level::Debug));
    warn("tessaryn::db", "dropped", {{"state", "Write"}, {"error", "x"}});
    debug("tessaryn::cypher::executor", "executing operator", {{"op", "Scan"}});
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tessaryn::db");
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].message, "dropped");
    ASSERT_NE(records[0].field("state"), nullptr);
    EXPECT_EQ(*records[0].field("state"), "Write");
    EXPECT_EQ(records[0].field("missing"), nullptr);
    {
      CaptureSink inner;  // nests, and restores the outer sink afterwards
      debug("t", "inner");
      EXPECT_EQ(inner.records().size(), 1u);
    }
    EXPECT_FALSE(enabled(Level::Debug));  // the outer sink's level is back too
    warn("t", "outer again");
    // Two records, "dropped" and "outer again": the executor event was below Warn, and "inner"
    // went to the nested sink only.
    EXPECT_EQ(capture.records().size(), 2u);
  }
  EXPECT_FALSE(enabled(Level::Error));
}

}  // namespace
}  // namespace tessaryn::log

/*
 * Pins the exact version text, so changing the version breaks this test.
 */
#include "version.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(Version, IsSet) { EXPECT_EQ(std::string_view(tessaryn::kVersion), "0.1.0"); }

#include <gtest/gtest.h>

#include "runtime/error.hpp"

TEST(ErrorFormat, SuccessIsEmpty) { EXPECT_EQ(kiln::Error().format(), ""); }

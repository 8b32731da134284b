/*
 * Checks that a Result gives back the value or error it was built from, for enum and text errors,
 * with and without a value.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

enum class LookupError { missing, unavailable };

Result<int, LookupError> lookup(int key) {
  if (key < 0) return Unexpected{LookupError::unavailable};
  if (key == 0) return Unexpected{LookupError::missing};
  return key * 2;
}

TEST(Result, CarriesTheValueOrTheKindOfError) {
  EXPECT_EQ(*lookup(4), 8);
  EXPECT_EQ(lookup(0).error(), LookupError::missing);
  EXPECT_EQ(lookup(-1).error(), LookupError::unavailable);
  EXPECT_FALSE(lookup(-1).ok());
}

TEST(Result, TextErrorsKeepTheirMessage) {
  // The value type cannot be copied, so the class must also work with types that only move.
  Result<std::unique_ptr<int>> failed = Error{"peer x not found"};
  EXPECT_EQ(failed.error(), "peer x not found");
  Status status = Error{"broken"};
  EXPECT_EQ(status.error(), "broken");
  EXPECT_TRUE(Status{}.ok());

  Result<std::unique_ptr<int>> moved = std::make_unique<int>(3);
  // Calling value() on an rvalue moves the pointer out; a copy would not compile.
  std::unique_ptr<int> taken = std::move(moved).value();
  EXPECT_EQ(*taken, 3);
}

TEST(Result, VoidResultsCarryKinds) {
  Result<void, LookupError> failed = Unexpected{LookupError::missing};
  EXPECT_EQ(failed.error(), LookupError::missing);
  // The extra parentheses keep the macro from splitting its argument at the template's comma.
  EXPECT_TRUE((Result<void, LookupError>{}).ok());
}

}  // namespace
}  // namespace base

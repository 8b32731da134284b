/*
 * Compares formatted doubles with their expected text: special values, both limits of plain
 * notation, and numbers that need few or many digits to read back unchanged.
 */
#include "prom/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace prom {
namespace {

// 999999 has decimal exponent 5 and stays plain, while 1e6 has 6 and switches; 0.0001 and 1e-5
// mark the lower limit. 0.1 + 0.2 is a different double from 0.3, so it needs 17 digits.
TEST(NumberFormatTest, MatchesTheExpositionForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {1e6, "1e+06"},
      {1748252442, "1.748252442e+09"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.5, "123456.5"},
      {0.1, "0.1"},
      {1.9, "1.9"},
      {0.95 + 0.95, "1.9"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.005, "0.005"},
      {2.5, "2.5"},
      {-42.25, "-42.25"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012, "1.23456789012e+11"},
  };
  // The left side is a std::string, so this compares characters, not pointers.
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace prom

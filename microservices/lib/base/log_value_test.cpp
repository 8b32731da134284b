#include "base/log_value.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(LogValueTest, EscapesWhatCouldBreakTheLineOrTheTerminal) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"peer-a", "peer-a"},
      {"x\n2025/05/26 09:40:42 Server exited", "x\\n2025/05/26 09:40:42 Server exited"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2J", "\\u001b[2J"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
      {"del\x7f", "del\\u007f"},
      {"c1\xc2\x9b", "c1\\u009b"},            // U+009B, a terminal's one-byte CSI
      {"bad\xff\xc3", "bad\\xff\\xc3"},        // invalid bytes, a cut sequence
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // valid UTF-8 kept as it is
  };
  for (const Case& c : cases) EXPECT_EQ(logValue(c.text), c.logged) << c.logged;
}

TEST(LogValueTest, CutsLongValuesWithTheirFullLength) {
  EXPECT_EQ(logValue(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(logValue(std::string(1048576, 'a')), std::string(256, 'a') + "...[1048576 bytes]");
  // A line feed past the cut is not shown at all; one inside is escaped.
  EXPECT_EQ(logValue(std::string(300, '\n')).find('\n'), std::string::npos);
  // Longer texts (a server's error) with a limit of their own.
  EXPECT_EQ(logValue(std::string(kLogTextLimit, 'a'), kLogTextLimit), std::string(kLogTextLimit, 'a'));
  EXPECT_EQ(logValue(std::string(5000, 'a') + "\n", kLogTextLimit),
            std::string(kLogTextLimit, 'a') + "...[5001 bytes]");
}

}  // namespace
}  // namespace base

#include "json/fold.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace json {
namespace {

TEST(FoldTest, MatchMember) {
  static constexpr std::array<std::string_view, 4> kKeys = {"id", "node_id", "is_validator",
                                                            "subnet_ids"};
  struct Case {
    std::string_view name;
    int want;
  };
  const Case cases[] = {
      {"id", 0},
      {"ID", 0},
      {"Id", 0},
      {"NODE_ID", 1},
      {"nodeid", -1},
      {"node-id", -1},
      {"node_id ", -1},
      {"", -1},
      {"is_valida\xe2\x84\xaator", -1},  // Kelvin sign does not fold to t
      {"IS_VALIDATOR", 2},
      {"\xc5\xbfubnet_ids", 3},          // long s
      {"SUBNET_ID\xc5\xbf", 3},
      {"\xc4\xb1" "d", -1},              // dotless i is not i
      {"\xc4\xb0" "d", -1},              // capital I with dot is not i
      {"i\xff", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(matchMember(c.name, kKeys), c.want) << c.name;

  static constexpr std::array<std::string_view, 2> kStake = {"stake", "is_validator"};
  EXPECT_EQ(matchMember("\xe2\x84\xaa", std::array<std::string_view, 1>{"k"}), 0);  // Kelvin
  EXPECT_EQ(matchMember("STA\xe2\x84\xaa" "E", kStake), 0);
}

TEST(FoldTest, EqualFoldBeyondAscii) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},      // Été / éTÉ
      {"\xce\xa3\xce\xb9", "\xcf\x82\xce\x99", true},        // Σι / ςΙ
      {"\xd0\x9f\xd1\x80", "\xd0\xbf\xd0\xa0", true},        // Пр / пР
      {"\xc4\x80", "\xc4\x81", true},                        // Ā / ā
      {"\xc5\xb8", "\xc3\xbf", true},                        // Ÿ / ÿ
      {"\xe2\x84\xab", "\xc3\xa5", true},                    // Angstrom sign / å
      {"\xc3\x97", "\xc3\xb7", false},                       // × and ÷ are not a pair
      {"ab", "abc", false},
      {"\xff", "\xef\xbf\xbd", true},                        // an invalid byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace json

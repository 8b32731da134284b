/*
 * Tests the token file from text to granted scope. The table drives parseTokenFile() on strings, a
 * temporary file and a directory exercise the faults of readTokenFile(), and the last test looks
 * tokens up in a TokenSet by their hash.
 */
#include "access/token_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "access/token_set.h"

namespace velquor {
namespace {

const std::string kHexA(64, 'a');
// The capital F checks that upper-case digits are accepted, and its place at the end that the last
// byte is filled.
const std::string kHexB = std::string(63, '0') + "F";

TEST(TokenFile, ParsesTheLinesItAcceptsAndNamesTheFirstItRefuses) {
  const struct {
    std::string text;
    size_t entries;      // when accepted
    std::string fault;   // "" when accepted
  } cases[] = {
      {"", 0, ""},
      {"# only a comment\n\n   \n\t\n", 0, ""},
      {"read sha256:" + kHexA + "\n", 1, ""},
      {"read sha256:" + kHexA, 1, ""},  // no final line feed
      {"  write \t sha256:" + kHexB + " \t# the deploy job\r\n", 1, ""},
      {"read sha256:" + kHexA + "\nwrite sha256:" + kHexB + "\n", 2, ""},
      {"read sha256:" + kHexA + "\nadmin sha256:" + kHexB, 0,
       "line 2: the scope must be `read` or `write`"},
      {"\n\nREAD sha256:" + kHexA, 0, "line 3: the scope must be `read` or `write`"},
      {"read", 0, "line 1: expected `<scope> sha256:<64 hex digits>`"},
      {"sha256:" + kHexA, 0, "line 1: expected `<scope> sha256:<64 hex digits>`"},
      {"read " + kHexA, 0, "line 1: expected `sha256:` and 64 hex digits after the scope"},
      {"read sha256:" + kHexA.substr(1), 0,
       "line 1: expected `sha256:` and 64 hex digits after the scope"},
      {"read sha256:" + kHexA + "a", 0,
       "line 1: expected `sha256:` and 64 hex digits after the scope"},
      {"read sha256:" + kHexA.substr(1) + "g", 0,
       "line 1: expected `sha256:` and 64 hex digits after the scope"},
      {"read sha256:" + kHexA + " extra", 0,
       "line 1: expected `sha256:` and 64 hex digits after the scope"},
      {"read SHA256:" + kHexA, 0, "line 1: expected `sha256:` and 64 hex digits after the scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseTokenFile(c.text);
    // An empty fault marks an accepted case; for the others the whole message is compared, line
    // number included.
    if (c.fault.empty()) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->size(), c.entries);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.fault);
    }
  }
}

TEST(TokenFile, DigestAndScopeAreRead) {
  auto parsed = parseTokenFile("write sha256:" + kHexB);
  ASSERT_TRUE(parsed);
  const TokenEntry& entry = parsed->front();
  EXPECT_EQ(entry.scope, Scope::write);
  // The leading `00` and the final `0F` show that the digits are read in order, high half first.
  EXPECT_EQ(entry.digest[0], 0);
  EXPECT_EQ(entry.digest[31], 0x0f);
}

TEST(TokenFile, ReadingNamesTheFileAndNeverRepeatsALine) {
  const std::string path = ::testing::TempDir() + "token_file_test_tokens";
  {
    std::ofstream file(path);
    // The second line stands for a token pasted by mistake. It has no gap between fields, so it
    // fails as malformed, and the exact comparison below shows that its text stays out of the
    // message.
    file << "read sha256:" << kHexA << "\nmy-secret-token\n";
  }
  auto refused = readTokenFile(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "API_TOKENS_FILE " + path +
                                 ": line 2: expected `<scope> sha256:<64 hex digits>`");
  // Removed so that the same path then serves as the missing file.
  std::remove(path.c_str());

  auto missing = readTokenFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "API_TOKENS_FILE " + path + ": cannot open: No such file or directory");

  // Here the open succeeds and the read fails, which reaches the `cannot read` message.
  auto directory = readTokenFile(::testing::TempDir());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(),
            "API_TOKENS_FILE " + ::testing::TempDir() + ": cannot read: Is a directory");
}

TEST(TokenSet, HashesTheTokenAndGrantsTheWidestScopeListed) {
  // The digest of `abc` is a published SHA-256 example, so its first and last bytes check the hash
  // independently of this code.
  const TokenDigest abc = sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);

  // `both` is listed under each scope, read first, so the lookup must not stop at the first match.
  const TokenSet set({{Scope::read, sha256("reader")},
                      {Scope::write, sha256("writer")},
                      {Scope::read, sha256("both")},
                      {Scope::write, sha256("both")}});
  EXPECT_EQ(set.scopeOf("reader"), Scope::read);
  EXPECT_EQ(set.scopeOf("writer"), Scope::write);
  EXPECT_EQ(set.scopeOf("both"), Scope::write);
  // A change of case gives another digest, so the token is unknown.
  EXPECT_EQ(set.scopeOf("Reader"), std::nullopt);
  EXPECT_EQ(set.scopeOf(""), std::nullopt);
  EXPECT_EQ(TokenSet({}).scopeOf("reader"), std::nullopt);
}

}  // namespace
}  // namespace velquor

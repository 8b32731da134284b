#include "http/path_clean.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"peers", "/peers"},
      {"//peers", "/peers"},
      {"/peers//x", "/peers/x"},
      {"/peers/", "/peers/"},           // trailing slash kept
      {"/peers//", "/peers/"},
      {"/peers/.", "/peers"},           // dropped "." leaves no trailing slash
      {"/peers/..", "/"},
      {"/peers/./", "/peers/"},
      {"/peers/../status", "/status"},
      {"/../../a", "/a"},               // ".." at the root is dropped
      {"/a/b/../../..", "/"},
      {"/a/./b/../c/", "/a/c/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/.../a", "/.../a"},             // three dots is an ordinary segment
      {"/a..b/.a/..b", "/a..b/.a/..b"},
      {"/a b/\xff", "/a b/\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "input " << c.in;
}

}  // namespace
}  // namespace http

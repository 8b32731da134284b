/*
 * Escapes a path byte by byte against an allow-list, so a multi-byte character becomes one escape
 * per byte.
 */
#include "http/percent.h"

namespace http {
namespace {

bool staysInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    // This includes "%", so input already escaped is escaped again: "%20" becomes "%2520".
    default:
      return false;
  }
}

}  // namespace

void appendEscapedPath(std::string_view path, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    // Where char is signed, a byte such as 0xFF would otherwise give a negative index into kHex.
    auto byte = static_cast<unsigned char>(c);
    if (staysInPath(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
}

}  // namespace http

#include "prom/number_format.h"

#include <charconv>
#include <cmath>

namespace prom {

void appendNumber(std::string& out, double v) {
  if (v == 0) return out.append("0"), void();  // -0 too
  if (v == 1) return out.append("1"), void();
  if (v == -1) return out.append("-1"), void();
  if (std::isnan(v)) return out.append("NaN"), void();
  if (std::isinf(v)) return out.append(v > 0 ? "+Inf" : "-Inf"), void();

  // The shortest round-trip digits in scientific form tell the decimal exponent.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  // The exponent runs to the end of the digits written; the buffer is not terminated after it.
  std::string_view exponentText = text.substr(text.find('e') + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  if (exponent < -4 || exponent > 5) {
    out.append(text);  // to_chars writes the exponent with a sign and at least two digits
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

std::string formatNumber(double v) {
  std::string out;
  appendNumber(out, v);
  return out;
}

}  // namespace prom

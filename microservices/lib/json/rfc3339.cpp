/*
 * Converts between an instant and its RFC 3339 text by way of a day count from 1970-01-01. Writing
 * adds the offset to the seconds, splits the sum into day and second of day, and turns the day
 * into a date. Parsing checks layout, then ranges, then fraction and offset, and only then
 * computes the seconds, taking the offset off again. The two calendar helpers are inverses and
 * must be changed together. There is no shared state.
 */
#include "json/rfc3339.h"

#include <cstdint>

namespace json {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end: 2024-02-29 is computed in year 2023.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down. Year -1
  // gives era -1 and year 399 within it, which keeps yoe in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // March is month 0 here. The fraction yields the days before a month: 31 for April (155 / 5) and
  // 306 for January (1532 / 5).
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. That
  // date gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + int64_t(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the next calendar year, undoing the March start.
  return {int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; the parser checks it before calling.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Writes value with at least `width` digits, zero-padded.
char* writeDigits(char* p, uint64_t value, int width) {
  // 20 digits hold the largest uint64_t. Digits come out lowest first and are copied in reverse;
  // the do loop gives zero one digit.
  char buf[20];
  int n = 0;
  do {
    buf[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = buf[--n];
  return p;
}

// The value must be below 100, or the first character is no longer a digit.
char* writeTwo(char* p, unsigned value) {
  p[0] = char('0' + value / 10);
  p[1] = char('0' + value % 10);
  return p + 2;
}

// Reads exactly `count` decimal digits at text[pos].
bool digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& value) {
  // The length is checked here, so callers may pass a position near the end. After a false return
  // the value may be half built and must not be used.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return true;
}

base::Error invalid(std::string_view text, const char* what) {
  return base::Error{std::string("invalid RFC 3339 time \"") + std::string(text) + "\": " + what};
}

}  // namespace

char* writeRfc3339(char* p, const base::Instant& value) {
  const int64_t local = value.seconds + value.offsetSeconds;
  int64_t days = local / kSecondsPerDay;
  int64_t secondOfDay = local % kSecondsPerDay;
  // The remainder is negative before 1970: -1 second becomes second 86399 of day -1.
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const Civil c = civilFromDays(days);
  // Other years get a sign or more digits, such as -0001 or 10000.
  if (c.year >= 0 && c.year <= 9999) {
    p = writeTwo(p, unsigned(c.year / 100));
    p = writeTwo(p, unsigned(c.year % 100));
  } else {
    if (c.year < 0) *p++ = '-';
    p = writeDigits(p, uint64_t(c.year < 0 ? -c.year : c.year), 4);
  }
  *p++ = '-';
  p = writeTwo(p, c.month);
  *p++ = '-';
  p = writeTwo(p, c.day);
  *p++ = 'T';
  p = writeTwo(p, unsigned(secondOfDay / 3600));
  *p++ = ':';
  p = writeTwo(p, unsigned(secondOfDay / 60 % 60));
  *p++ = ':';
  p = writeTwo(p, unsigned(secondOfDay % 60));
  if (value.nanos != 0) {
    // Nine digits, then the trailing zeros dropped.
    const uint32_t nanos = uint32_t(value.nanos);
    *p++ = '.';
    *p = char('0' + nanos / 100000000);
    // The nine digits are written as one and four pairs: 123456789 gives 1, 23, 45, 67, 89.
    writeTwo(p + 1, nanos / 1000000 % 100);
    writeTwo(p + 3, nanos / 10000 % 100);
    writeTwo(p + 5, nanos / 100 % 100);
    writeTwo(p + 7, nanos % 100);
    // The loop below needs no bound of its own: nanos is not zero here, so a nonzero digit stops
    // it.
    p += 9;
    while (p[-1] == '0') --p;
  }
  if (value.offsetSeconds == 0) {
    *p++ = 'Z';
    return p;
  }
  int minutes = value.offsetSeconds / 60;
  // The sign is taken from the total minutes, so -30 gives "-00:30" although its hour is zero.
  if (minutes < 0) {
    *p++ = '-';
    minutes = -minutes;
  } else {
    *p++ = '+';
  }
  // Offsets are below a day, so the hours take two digits.
  p = writeTwo(p, unsigned(minutes / 60 % 100));
  *p++ = ':';
  return writeTwo(p, unsigned(minutes % 60));
}

void appendRfc3339(std::string& out, const base::Instant& value) {
  char buf[kRfc3339MaxSize];
  // The two pointers bound the range to append, so the buffer needs no terminating zero.
  out.append(buf, writeRfc3339(buf, value));
}

base::Result<base::Instant> parseRfc3339(std::string_view text) {
  unsigned year, month, day, hour, minute, second;
  // The size test must precede the indexed reads: 19 bytes reach to the end of the seconds.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return invalid(text, "bad layout");
  }
  if (month < 1 || month > 12) return invalid(text, "month out of range");
  if (day < 1 || day > daysInMonth(year, month)) return invalid(text, "day out of range");
  if (hour > 23) return invalid(text, "hour out of range");
  if (minute > 59) return invalid(text, "minute out of range");
  if (second > 59) return invalid(text, "second out of range");

  std::size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // The weight of the first digit, so ".5" adds 500000000. After nine digits it has fallen to 0
    // and further digits add nothing, which also keeps the sum below a second.
    uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += uint32_t(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return invalid(text, "empty fraction");
  }

  int offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    unsigned oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om)) {
      return invalid(text, "bad offset");
    }
    if (oh > 23 || om > 59) return invalid(text, "offset out of range");
    offset = int(oh * 3600 + om * 60);
    if (negative) offset = -offset;
    // Sign, two hour digits, colon and two minute digits.
    pos += 6;
  } else {
    return invalid(text, "missing offset");
  }
  if (pos != text.size()) return invalid(text, "extra text");

  base::Instant out;
  // The first product is int64_t, so the whole sum is signed and a negative day count or offset
  // cannot wrap. 09:40:42+02:00 becomes 07:40:42 UTC.
  out.seconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                second - offset;
  out.nanos = int32_t(nanos);
  out.offsetSeconds = offset;
  return out;
}

}  // namespace json

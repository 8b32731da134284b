#include "json/fold.h"

#include <cstring>

#include "base/utf8.h"

namespace json {

char32_t foldRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 0x20 : r;
  switch (r) {
    case 0x212A: return 'k';     // Kelvin sign
    case 0x017F: return 's';     // long s
    case 0x212B: return 0x00E5;  // Angstrom sign
    case 0x2126: return 0x03C9;  // Ohm sign
    case 0x00B5: return 0x03BC;  // micro sign
    case 0x0178: return 0x00FF;  // Y with diaeresis
    case 0x1E9E: return 0x00DF;  // capital sharp s
    case 0x03C2: return 0x03C3;  // final sigma
    case 0x0345: return 0x03B9;  // combining ypogegrammeni
    case 0x1FBE: return 0x03B9;  // prosgegrammeni
    case 0x03D0: return 0x03B2;
    case 0x03D1: return 0x03B8;
    case 0x03D5: return 0x03C6;
    case 0x03D6: return 0x03C0;
    case 0x03F0: return 0x03BA;
    case 0x03F1: return 0x03C1;
    case 0x03F5: return 0x03B5;
    case 0x0386: return 0x03AC;
    case 0x038C: return 0x03CC;
    default: break;
  }
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;  // Latin-1 capitals
  if (r >= 0x0100 && r <= 0x017E) {
    // Latin Extended-A: capital/small pairs, the capital on the even code point in 0100-0137 and
    // 014A-0177 and on the odd one in 0139-0148 and 0179-017E; 0130, 0131, 0138 and 0149 stand alone.
    if (r == 0x0130 || r == 0x0131 || r == 0x0138 || r == 0x0149) return r;
    const bool evenCapital = r < 0x0138 || (r >= 0x014A && r <= 0x0177);
    const bool isCapital = evenCapital ? r % 2 == 0 : r % 2 == 1;
    return isCapital ? r + 1 : r;
  }
  if (r >= 0x0388 && r <= 0x038A) return r + 0x25;              // Greek tonos capitals
  if (r >= 0x038E && r <= 0x038F) return r + 0x3F;
  if (r >= 0x0391 && r <= 0x03AB && r != 0x03A2) return r + 0x20;  // Greek capitals
  if (r >= 0x0410 && r <= 0x042F) return r + 0x20;              // Cyrillic capitals
  if (r >= 0x0400 && r <= 0x040F) return r + 0x50;
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if ((ca | cb) < 0x80) {
      if (ca != cb && foldRune(ca) != foldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const base::utf8::Decoded da = base::utf8::decode(a, i);
    const base::utf8::Decoded db = base::utf8::decode(b, j);
    if (da.rune != db.rune && foldRune(da.rune) != foldRune(db.rune)) return false;
    i += da.size;
    j += db.size;
  }
  return i == a.size() && j == b.size();
}

int matchMember(std::string_view name, std::span<const std::string_view> keys) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string_view key = keys[k];
    if (key.size() == name.size() && (key.empty() || key[0] == name[0]) &&
        std::memcmp(key.data(), name.data(), key.size()) == 0) {
      return int(k);
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (equalFold(name, keys[k])) return int(k);
  }
  return -1;
}

}  // namespace json

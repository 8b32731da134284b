#pragma once
// Member-name matching for JSON readers: a name picks the key equal to it byte for byte, failing
// that the key equal to it under Unicode simple case folding. Folding covers ASCII, Latin-1, Latin
// Extended-A, basic Greek and Cyrillic, and the signs that fold into those (the Kelvin sign to k,
// the long s to s, the Ohm and Angstrom signs). For ASCII keys this is exact: a non-ASCII name can
// only match through characters whose folding is ASCII. Pure functions, safe from any thread.

#include <cstddef>
#include <span>
#include <string_view>

namespace json {

// The canonical member of the simple case-folding orbit of r (its lower-case form where one exists).
char32_t foldRune(char32_t r);

// True when a and b are equal rune by rune under simple case folding; invalid bytes count as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

// Index of the key that name selects (exact match first, then folded match), or -1 for none.
int matchMember(std::string_view name, std::span<const std::string_view> keys);

}  // namespace json

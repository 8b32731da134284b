/*
 * Packs ids into one string as length-prefixed entries and walks them by decoding each length to
 * find the next. Iterators and the views they yield point into that string, so changing or
 * destroying the list can invalidate them.
 */
#include "registry/subnet_list.h"

namespace velquor {
namespace {

// Reads the length in front of an entry; `entry` then points at the entry's first byte.
size_t readLength(const char*& entry) {
  // The entry must start below end(), because the loop stops only at a byte whose high bit is
  // clear.
  size_t length = 0;
  int shift = 0;
  for (;;) {
    const auto byte = static_cast<unsigned char>(*entry++);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return length;
    shift += 7;
  }
}

}  // namespace

std::string_view SubnetList::Iterator::operator*() const {
  const char* bytes = entry_;
  const size_t length = readLength(bytes);
  return std::string_view(bytes, length);
}

SubnetList::Iterator& SubnetList::Iterator::operator++() {
  const char* bytes = entry_;
  const size_t length = readLength(bytes);
  entry_ = bytes + length;
  return *this;
}

SubnetList::SubnetList(std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) push_back(id);
}

void SubnetList::push_back(std::string_view id) {
  size_t length = id.size();
  // Low seven bits go first: 300 becomes 0xAC, 0x02, read back as 44 + (2 << 7).
  while (length >= 0x80) {
    packed_.push_back(static_cast<char>((length & 0x7f) | 0x80));
    length >>= 7;
  }
  packed_.push_back(static_cast<char>(length));
  packed_.append(id);
  ++count_;
}

SubnetList::Iterator SubnetList::begin() const { return Iterator(packed_.data()); }

SubnetList::Iterator SubnetList::end() const { return Iterator(packed_.data() + packed_.size()); }

}  // namespace velquor

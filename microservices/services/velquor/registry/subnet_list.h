#pragma once
// SubnetList: the subnet ids a peer reports, kept compactly. Every id sits in one buffer behind its
// length (a variable-length integer, one byte for ids under 128 bytes), so the memory a list holds
// grows with the bytes the client sent, not with a fixed cost per id: a list of a million empty ids
// takes about a megabyte. Ids are read back in order as string views into the list. Plain data with
// value semantics; not synchronised.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace velquor {

class SubnetList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.entry_ == b.entry_; }

   private:
    friend class SubnetList;
    explicit Iterator(const char* entry) : entry_(entry) {}

    const char* entry_ = nullptr;  // where the current entry's length starts
  };

  SubnetList() = default;
  SubnetList(std::initializer_list<std::string_view> ids);

  void push_back(std::string_view id);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  Iterator begin() const;
  Iterator end() const;

  friend bool operator==(const SubnetList& a, const SubnetList& b) {
    return a.count_ == b.count_ && a.packed_ == b.packed_;
  }

 private:
  std::string packed_;  // per id: its length as a little-endian base-128 integer, then its bytes
  size_t count_ = 0;
};

}  // namespace velquor

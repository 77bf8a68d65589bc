// A table from id values to elements, for the reduction of a timeline: the
// ids are views into the tree, which outlives the table.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace veltrix {

struct node;

// FCPXML asks the table for every attribute value of a project, and most of
// those are no id at all: the lengths and first bytes of the ids turn them
// away before any hashing. The rest probe one flat array whose slots hold
// the entries themselves, so that a lookup touches one place in memory.
class IdTable {
 public:
  struct Entry {
    std::string_view id;
    node* element = nullptr;
    bool marked = false;
  };

  IdTable() = default;
  // Room for `expected` ids before the table grows.
  explicit IdTable(std::size_t expected);

  // The entry for `id`, made (without element, unmarked) when there is none.
  // The reference lasts until the next entry is made.
  Entry& operator[](std::string_view id);
  // The entry for `id`, or null.
  Entry* find(std::string_view id);

 private:
  struct Slot {
    Entry entry;
    std::uint64_t head = 0;   // the id's first eight bytes, padded with zeros
    std::uint32_t check = 0;  // the high bits of the id's hash
    bool used = false;
  };

  static std::uint64_t lengthBit(std::size_t length);
  Slot& place(std::string_view id, std::uint64_t hash);
  void grow();

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t count_ = 0;
  std::uint64_t lengths_ = 0;  // bit n: some id has n bytes (bit 63: 63 or more)
  std::bitset<256> firstBytes_;
};

}  // namespace veltrix

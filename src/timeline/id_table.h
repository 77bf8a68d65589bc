// A table from id values to elements, for the reduction of a timeline: the
// ids are views into the tree, which outlives the table.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/pages.h"

namespace veltrix {

struct node;

// FCPXML asks the table for every attribute value of a project, and most of
// those are no id at all: the lengths and first bytes of the ids turn them
// away before any hashing. The rest probe one flat array whose slots hold
// the entries themselves, so that a lookup touches one place in memory. The
// array of a large table (the resources of a long edit fill tens of
// megabytes) comes straight from the system in huge pages, as the tree's
// store does: hashing spreads the ids over all of it at once.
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
  void makeSlots(std::size_t count);
  std::span<Slot> slots() {
    return large_.empty() ? std::span<Slot>(small_)
                          : std::span(reinterpret_cast<Slot*>(large_.data()), largeCount_);
  }

  std::vector<Slot> small_ = std::vector<Slot>(64);
  Pages large_;  // the slots instead of small_ once they fill a huge page
  std::size_t largeCount_ = 0;
  std::size_t count_ = 0;
  std::uint64_t lengths_ = 0;  // bit n: some id has n bytes (bit 63: 63 or more)
  std::bitset<256> firstBytes_;
};

}  // namespace veltrix

/*
 * An open-addressing hash table from ids to entries, probed linearly over an array that stays at
 * most half full. Lookups first pass two cheap filters, the lengths and first bytes seen so far,
 * then compare a stored hash part and the leading bytes before the id itself. Insertion looks the
 * id up, grows the array if needed and places a new entry. Growth copies entries to another array,
 * so a reference or pointer to an entry must not be held across an insertion.
 */
#include "timeline/id_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace veltrix {
namespace {

// Shorter ids are padded with zero bytes, so equal heads prove equal ids only when the lengths
// match too.
std::uint64_t headOf(std::string_view id) {
  std::uint64_t head = 0;
  if (!id.empty()) std::memcpy(&head, id.data(), std::min<std::size_t>(id.size(), 8));
  return head;
}

// Eight bytes at a time, each word mixed in by a multiplication.
std::uint64_t hashOf(std::string_view id) {
  std::uint64_t h = id.size() * 0x9E3779B97F4A7C15ULL;
  std::size_t i = 0;
  for (; i + 8 <= id.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, id.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  if (i < id.size()) std::memcpy(&tail, id.data() + i, id.size() - i);
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

// The slot index comes from the low bits of the hash, so the high half still tells apart ids that
// collide there.
std::uint32_t checkOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

IdTable::IdTable(std::size_t expected) {
  std::size_t size = small_.size();
  while (size < 2 * expected) size *= 2;
  if (size != small_.size()) makeSlots(size);
}

// A new array of `count` empty slots; the caller has moved the old one away.
// A refusal of the system is out of memory, as for any other allocation.
void IdTable::makeSlots(std::size_t count) {
  if (count < Pages::granule / sizeof(Slot)) {
    small_.assign(count, Slot{});
    return;
  }
  large_ = Pages::take(count * sizeof(Slot));
  if (large_.empty()) throw std::bad_alloc();
  largeCount_ = count;
  std::uninitialized_value_construct_n(reinterpret_cast<Slot*>(large_.data()), count);
}

std::uint64_t IdTable::lengthBit(std::size_t length) {
  // Lengths from 63 up share the top bit, as a shift by 64 or more would be undefined.
  return std::uint64_t(1) << std::min<std::size_t>(length, 63);
}

IdTable::Entry& IdTable::operator[](std::string_view id) {
  if (Entry* known = find(id)) return *known;
  // With 16 slots the eighth id still fits, and the ninth doubles the array first. The free half
  // guarantees that every probe ends at an unused slot.
  if (2 * (count_ + 1) > slots().size()) grow();
  ++count_;
  lengths_ |= lengthBit(id.size());
  if (!id.empty()) firstBytes_.set(static_cast<unsigned char>(id.front()));
  return place(id, hashOf(id)).entry;
}

IdTable::Entry* IdTable::find(std::string_view id) {
  if (!(lengths_ & lengthBit(id.size()))) return nullptr;
  if (!id.empty() && !firstBytes_[static_cast<unsigned char>(id.front())]) return nullptr;
  const std::uint64_t hash = hashOf(id);
  const std::uint32_t check = checkOf(hash);
  const std::uint64_t head = headOf(id);
  const std::span<Slot> slots = this->slots();
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots[at];
    if (!slot.used) return nullptr;
    // An id of up to eight bytes is all in its head: its bytes in the tree
    // need not be read.
    if (slot.check == check && slot.head == head && slot.entry.id.size() == id.size() &&
        (id.size() <= 8 || slot.entry.id == id))
      return &slot.entry;
  }
}

IdTable::Slot& IdTable::place(std::string_view id, std::uint64_t hash) {
  const std::span<Slot> slots = this->slots();
  // Masking replaces a remainder only while the slot count is a power of two, which doubling
  // preserves.
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  while (slots[at].used) at = (at + 1) & mask;
  slots[at] = {.entry = {.id = id}, .head = headOf(id), .check = checkOf(hash), .used = true};
  return slots[at];
}

void IdTable::grow() {
  const std::vector<Slot> oldSmall = std::move(small_);
  const Pages oldLarge = std::move(large_);
  // This view must take the old largeCount_ before makeSlots can overwrite it.
  const std::span<const Slot> old =
      oldLarge.empty() ? std::span<const Slot>(oldSmall)
                       : std::span(reinterpret_cast<const Slot*>(oldLarge.data()), largeCount_);
  small_.clear();
  makeSlots(2 * old.size());
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    place(slot.entry.id, hashOf(slot.entry.id)).entry = slot.entry;
  }
}

}  // namespace veltrix

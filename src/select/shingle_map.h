#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/seeded_hash.h"

namespace quobrel {

// A map from word-pair shingles (or other 64-bit hashes of request text) to values, stored flat
// with linear probing: one allocation per growth instead of one per entry, which matters for the
// million-entry tables of long texts. Slots are found through the process-keyed hash, so crafted
// shingles cannot pile up in one run of slots. Membership and lookup only: it has no iteration,
// so nothing can depend on its layout.
template <typename Value>
class ShingleMap {
 public:
  ShingleMap() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Makes room for `count` entries without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity / 2 < count)
      capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  const Value* find(std::uint64_t key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  Value* find(std::uint64_t key) {
    return const_cast<Value*>(static_cast<const ShingleMap&>(*this).find(key));
  }

  // The value of `key`, inserted value-initialised when absent; the flag says it was inserted.
  std::pair<Value*, bool> try_emplace(std::uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.key = key;
        slot.value = Value{};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.key == key) return {&slot.value, false};
    }
  }

  Value& operator[](std::uint64_t key) { return *try_emplace(key).first; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Value value{};
    bool used = false;
  };

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = SeededU64Hash{}(slot.key) & mask;
      while (slots_[i].used)
        i = (i + 1) & mask;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Membership only.
struct ShingleSet {
  // Whether `key` was new.
  bool insert(std::uint64_t key) { return map.try_emplace(key).second; }
  bool contains(std::uint64_t key) const { return map.find(key) != nullptr; }
  std::size_t size() const { return map.size(); }
  void reserve(std::size_t count) { map.reserve(count); }

  struct Nothing {};
  ShingleMap<Nothing> map;
};

}  // namespace quobrel

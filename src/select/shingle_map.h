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
    while (capacity - capacity / 4 < count)
      capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  const Value* find(std::uint64_t key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask;; i = (i + 1) & mask) {
      if (!used_[i]) return nullptr;
      if (slots_[i].key == key) return &slots_[i].value;
    }
  }
  Value* find(std::uint64_t key) {
    return const_cast<Value*>(static_cast<const ShingleMap&>(*this).find(key));
  }

  // The value of `key`, inserted value-initialised when absent; the flag says it was inserted.
  std::pair<Value*, bool> try_emplace(std::uint64_t key) {
    // At most three quarters full, so probe runs stay short.
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask;; i = (i + 1) & mask) {
      if (!used_[i]) {
        used_[i] = 1;
        slots_[i].key = key;
        slots_[i].value = Value{};
        ++size_;
        return {&slots_[i].value, true};
      }
      if (slots_[i].key == key) return {&slots_[i].value, false};
    }
  }

  Value& operator[](std::uint64_t key) { return *try_emplace(key).first; }

  // Applies `fn` to every value in place. The visiting order is the table's and must not matter.
  template <typename Fn>
  void transform_values(Fn&& fn) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (used_[i]) fn(slots_[i].value);
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Value value{};
  };

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    std::vector<std::uint8_t> old_used = std::move(used_);
    slots_.assign(capacity, Slot{});
    used_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t j = 0; j < old.size(); ++j) {
      if (!old_used[j]) continue;
      std::size_t i = SeededU64Hash{}(old[j].key) & mask;
      while (used_[i])
        i = (i + 1) & mask;
      used_[i] = 1;
      slots_[i] = std::move(old[j]);
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
};

// Membership only, eight bytes a slot: 0 marks an empty slot, and the shingle 0 itself is kept
// apart in a flag.
class ShingleSet {
 public:
  // Whether `key` was new.
  bool insert(std::uint64_t key) {
    if (key == 0) {
      const bool added = !has_zero_;
      has_zero_ = true;
      return added;
    }
    if ((stored_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++stored_;
        return true;
      }
    }
  }
  bool contains(std::uint64_t key) const {
    if (key == 0) return has_zero_;
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = SeededU64Hash{}(key)&mask; slots_[i] != 0; i = (i + 1) & mask) {
      if (slots_[i] == key) return true;
    }
    return false;
  }
  std::size_t size() const { return stored_ + (has_zero_ ? 1 : 0); }

 private:
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t key : old) {
      if (key == 0) continue;
      std::size_t i = SeededU64Hash{}(key)&mask;
      while (slots_[i] != 0)
        i = (i + 1) & mask;
      slots_[i] = key;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t stored_ = 0;
  bool has_zero_ = false;
};

}  // namespace quobrel

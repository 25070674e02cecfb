// ptr_table.h -- a compact map from pointers to 32-bit values.
//
// The runtime keeps them for the allocator's books (large block -> size,
// and the slabs in use) and for the outlets alive, tables that hold a key
// for every block or outlet out. A node-based std::unordered_map spends about
// 46 bytes a key; this table keeps keys and values in two flat arrays with
// linear probing at a load of at most one half, about 12 to 24 bytes a key.
// Erasing shifts the following run back, so there are no tombstones and a
// lookup never probes further than the longest run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

class ptr_table {
  public:
    // The value stored for key, or null when there is none.
    const uint32_t *find(const void *key) const {
        if (keys_.empty() || !key)
            return nullptr;
        for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
            if (keys_[i] == key)
                return &values_[i];
            if (!keys_[i])
                return nullptr;
        }
    }

    // Sets key's value (a null key is ignored).
    void set(const void *key, uint32_t value) {
        if (!key)
            return;
        if (2 * (used_ + 1) > keys_.size())
            grow();
        size_t i = slot_of(key);
        while (keys_[i] && keys_[i] != key)
            i = (i + 1) & mask();
        if (!keys_[i])
            used_++;
        keys_[i] = key;
        values_[i] = value;
    }

    // Removes key; true when it was there.
    bool erase(const void *key) {
        if (keys_.empty() || !key)
            return false;
        size_t i = slot_of(key);
        while (keys_[i] != key) {
            if (!keys_[i])
                return false;
            i = (i + 1) & mask();
        }
        // Shift back every later key of the run that may not stay behind
        // the hole, so that no lookup meets an empty slot before its key.
        for (size_t j = (i + 1) & mask(); keys_[j]; j = (j + 1) & mask()) {
            size_t home = slot_of(keys_[j]);
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays)
                continue;
            keys_[i] = keys_[j];
            values_[i] = values_[j];
            i = j;
        }
        keys_[i] = nullptr;
        used_--;
        return true;
    }

    void clear() {
        keys_.clear();
        values_.clear();
        keys_.shrink_to_fit();
        values_.shrink_to_fit();
        used_ = 0;
    }

    size_t size() const { return used_; }

  private:
    size_t mask() const { return keys_.size() - 1; }

    size_t slot_of(const void *key) const {
        // Fibonacci hashing of the address; the low bits of heap addresses
        // are mostly zero, the product's high bits are not.
        uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> 32) & mask();
    }

    // The new slots are had before the old ones go: a growth that cannot
    // get its memory throws and leaves the table as it was.
    void grow() {
        size_t cap = keys_.empty() ? 16 : 2 * keys_.size();
        std::vector<const void *> old_keys(cap, nullptr);
        std::vector<uint32_t> old_values(cap, 0);
        old_keys.swap(keys_);
        old_values.swap(values_);
        used_ = 0;
        for (size_t i = 0; i < old_keys.size(); i++)
            if (old_keys[i])
                set(old_keys[i], old_values[i]);
    }

    std::vector<const void *> keys_;
    std::vector<uint32_t> values_;
    size_t used_ = 0;
};

} // namespace kel

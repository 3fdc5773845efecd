/*
 * Keeps the rows in a list ordered from most to least recently used, with a map from each identity
 * to its place in the list. Find and Put move an entry to the front, and a Put past capacity drops
 * the entry at the back. Splicing keeps list iterators valid, so the map changes only when an
 * entry is added or erased.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

// A bounded cache of rows by row identity, dropping the least recently used.
template <class Row> class RowCache
{
public:
    // A capacity of 0 becomes 1, so a Put always keeps the row it just stored.
    explicit RowCache(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    Row* Find(std::int64_t id)
    {
        const auto it = index_.find(id);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        // The pointer stays valid until the entry is removed, cleared, or evicted by a later Put.
        return &it->second->second;
    }

    void Put(std::int64_t id, Row row)
    {
        const auto it = index_.find(id);
        if (it != index_.end()) {
            it->second->second = std::move(row);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(id, std::move(row));
        index_.emplace(id, order_.begin());
        // Only one entry is added per Put, so dropping one entry restores the bound. For example,
        // with capacity 2 holding a and b, a Put of c drops whichever of a and b was used least
        // recently.
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void Remove(std::int64_t id)
    {
        const auto it = index_.find(id);
        if (it == index_.end())
            return;
        order_.erase(it->second);
        index_.erase(it);
    }

    void Clear()
    {
        order_.clear();
        index_.clear();
    }

    std::size_t Size() const { return order_.size(); }
    std::size_t Capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::list<std::pair<std::int64_t, Row>> order_;
    std::unordered_map<std::int64_t, typename std::list<std::pair<std::int64_t, Row>>::iterator> index_;
};

// Values ordered by the tick of their last use, oldest first, each with a
// stable id the owner keeps beside its object. A freed id is reused first in,
// first out. Freeing an id twice or touching a freed id is fatal: either
// would corrupt the list for every later walk. No lock.
#pragma once

#include <deque>
#include <type_traits>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

template <typename ValueType, typename TickType = u64> class LeastRecentlyUsedCache {
    struct Item {
        ValueType value;
        TickType tick;
        Item* next;
        Item* prev;
        bool live;
    };

  public:
    u64 Insert(ValueType value, TickType tick) {
        const u64 id = Build();
        Item& item = items[id];
        item.value = std::move(value);
        item.tick = tick;
        item.live = true;
        Attach(item);
        return id;
    }

    void Touch(u64 id, TickType tick) {
        Item& item = LiveItem(id);
        if (item.tick >= tick) return;
        item.tick = tick;
        if (&item == last_item) return;
        Detach(item);
        Attach(item);
    }

    void Free(u64 id) {
        Item& item = LiveItem(id);
        Detach(item);
        item.prev = nullptr;
        item.next = nullptr;
        item.live = false;
        free_items.push_back(id);
    }

    // Visits values from the oldest while their tick is at most `tick`,
    // until the callback answers true. The callback may free the value it
    // is given.
    template <typename Func> void ForEachItemBelow(TickType tick, Func&& func) {
        static_assert(std::is_invocable_r_v<bool, Func, ValueType>);
        Item* iterator = first_item;
        while (iterator != nullptr && iterator->tick <= tick) {
            Item* next = iterator->next;
            if (func(iterator->value)) return;
            iterator = next;
        }
    }

    [[nodiscard]] bool IsLive(u64 id) const noexcept { return id < items.size() && items[id].live; }

  private:
    u64 Build() {
        if (!free_items.empty()) {
            const u64 id = free_items.front();
            free_items.pop_front();
            items[id].next = nullptr;
            items[id].prev = nullptr;
            return id;
        }
        items.emplace_back();
        return items.size() - 1;
    }

    Item& LiveItem(u64 id) {
        ASSERT_MSG(IsLive(id), "LRU item {} is not live", id);
        return items[id];
    }

    void Attach(Item& item) {
        if (!first_item) first_item = &item;
        if (last_item) {
            last_item->next = &item;
            item.prev = last_item;
        }
        item.next = nullptr;
        last_item = &item;
    }

    void Detach(Item& item) {
        if (item.prev) item.prev->next = item.next;
        if (item.next) item.next->prev = item.prev;
        if (&item == first_item) {
            first_item = item.next;
            if (first_item) first_item->prev = nullptr;
        }
        if (&item == last_item) {
            last_item = item.prev;
            if (last_item) last_item->next = nullptr;
        }
    }

    std::deque<Item> items;
    std::deque<u64> free_items;
    Item* first_item = nullptr;
    Item* last_item = nullptr;
};

} // namespace Common

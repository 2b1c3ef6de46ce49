// Elements addressed by long-lived handles. Elements never move: the vector is
// either one fixed heap block or a reservation of address space committed in
// 2 MiB chunks as it fills. A handle is the slot index itself, with no
// generation: an owner must drop every handle to a slot before erasing it.
// No lock; the owner serialises all use.
#pragma once

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

// Reserves inaccessible address space wherever the host likes; fatal on
// failure.
void* ReserveMemoryPages(std::size_t size);
// Commits pages read-write exactly at address, inside a reservation; fatal
// otherwise.
void CommitMemoryPages(void* address, std::size_t size);
// Releases the whole reservation starting at address; null does nothing.
void ReleaseMemoryPages(void* address, std::size_t size);

struct SlotId {
    static constexpr u32 INVALID_INDEX = 0xFFFFFFFF;

    constexpr auto operator<=>(const SlotId&) const noexcept = default;
    constexpr explicit operator bool() const noexcept { return index != INVALID_INDEX; }

    u32 index = INVALID_INDEX;
};

struct SlotVectorHeap {
    u32 slots;
};
struct SlotVectorReserved {
    u32 chunks;
};

template <typename T> class SlotVector {
  public:
    static constexpr std::size_t CHUNK_SIZE = 0x200000;

    // A zero-filled block of a fixed number of slots; slot 0 is handed out
    // first.
    explicit SlotVector(SlotVectorHeap heap)
        : max_chunks{1}, slot_capacity{heap.slots}, heap_block{true} {
        storage =
            static_cast<T*>(::operator new (sizeof(T) * heap.slots, std::align_val_t{alignof(T)}));
        std::memset(static_cast<void*>(storage), 0, sizeof(T) * heap.slots);
        occupied_bits.resize((heap.slots + 63) / 64);
        free_indices.reserve(heap.slots);
        for (u32 i = heap.slots; i > 0; --i) {
            free_indices.push_back(i - 1);
        }
    }

    // Address space for `chunks` chunks, committed on demand.
    explicit SlotVector(SlotVectorReserved reserved) : max_chunks{reserved.chunks} {
        static_assert(alignof(T) <= 4096);
        storage = static_cast<T*>(ReserveMemoryPages(CHUNK_SIZE * max_chunks));
    }

    ~SlotVector() { Destroy(); }

    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    template <typename... Args> [[nodiscard]] SlotId Insert(Args&&... args) {
        if (free_indices.empty()) AddChunk();
        const u32 index = free_indices.back();
        free_indices.pop_back();
        std::construct_at(storage + index, std::forward<Args>(args)...);
        SetBit(index);
        return SlotId{index};
    }

    void Erase(SlotId id) {
        std::destroy_at(storage + id.index);
        free_indices.push_back(id.index);
        ResetBit(id.index);
    }

    [[nodiscard]] T& operator[](SlotId id) noexcept { return storage[id.index]; }
    [[nodiscard]] const T& operator[](SlotId id) const noexcept { return storage[id.index]; }

    [[nodiscard]] bool IsOccupied(SlotId id) const noexcept {
        return id.index < slot_capacity && ((occupied_bits[id.index / 64] >> (id.index % 64)) & 1);
    }
    [[nodiscard]] u32 Capacity() const noexcept { return slot_capacity; }
    [[nodiscard]] u32 CommittedChunks() const noexcept { return committed_chunks; }
    [[nodiscard]] const void* Storage() const noexcept { return storage; }

    // Destroys the live elements in ascending slot order and gives the
    // storage back; the vector is empty and unusable afterwards.
    void Destroy() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t word = 0; word < occupied_bits.size(); ++word) {
                u64 bits = occupied_bits[word];
                while (bits != 0) {
                    const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
                    std::destroy_at(storage + word * 64 + bit);
                    bits &= bits - 1;
                }
            }
        }
        if (heap_block) {
            ::operator delete (storage, std::align_val_t{alignof(T)});
        } else if (storage != nullptr) {
            ReleaseMemoryPages(storage, CHUNK_SIZE * max_chunks);
        }
        storage = nullptr;
        occupied_bits.clear();
        free_indices.clear();
        max_chunks = 0;
        committed_chunks = 0;
        slot_capacity = 0;
        heap_block = false;
    }

  private:
    void SetBit(u32 index) { occupied_bits[index / 64] |= u64{1} << (index % 64); }
    void ResetBit(u32 index) { occupied_bits[index / 64] &= ~(u64{1} << (index % 64)); }

    void AddChunk() {
        ASSERT_MSG(!heap_block && committed_chunks < max_chunks, "Run out of space");
        CommitMemoryPages(reinterpret_cast<char*>(storage) + CHUNK_SIZE * committed_chunks,
                          CHUNK_SIZE);
        ++committed_chunks;
        const auto new_capacity = static_cast<u32>(CHUNK_SIZE * committed_chunks / sizeof(T));
        occupied_bits.resize((new_capacity + 63) / 64);
        for (u32 i = new_capacity; i > slot_capacity; --i) {
            free_indices.push_back(i - 1);
        }
        slot_capacity = new_capacity;
    }

    T* storage = nullptr;
    std::vector<u64> occupied_bits;
    std::vector<u32> free_indices;
    u32 max_chunks = 0;
    u32 committed_chunks = 0;
    u32 slot_capacity = 0;
    bool heap_block = false;
};

} // namespace Common

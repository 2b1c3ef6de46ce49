// Objects of one type with fixed addresses, created one by one and destroyed
// all together. A pool that overflowed its first chunk in one use starts the
// next with a first chunk as large as all its chunks were, so a steady
// workload settles on one chunk. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Common {

template <typename T> class ObjectPool {
  public:
    explicit ObjectPool(std::size_t chunk_size_ = 8192) : chunk_size{chunk_size_} {
        node = &chunks.emplace_back(chunk_size);
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <typename... Args> [[nodiscard]] T* Create(Args&&... args) {
        return std::construct_at(Memory(), std::forward<Args>(args)...);
    }

    void ReleaseContents() {
        if (chunks.empty()) return;
        Chunk& root = chunks.front();
        if (root.used_objects == root.num_objects) {
            const std::size_t total = root.num_objects + chunk_size * (chunks.size() - 1);
            while (!chunks.empty())
                chunks.pop_back();
            chunks.emplace_back(total);
        } else {
            root.Release();
            root.used_objects = 0;
            while (chunks.size() > 1)
                chunks.pop_back();
        }
        chunks.shrink_to_fit();
        node = &chunks.front();
    }

    [[nodiscard]] std::size_t ChunkCount() const noexcept { return chunks.size(); }
    [[nodiscard]] std::size_t FirstChunkCapacity() const noexcept {
        return chunks.empty() ? 0 : chunks.front().num_objects;
    }

  private:
    struct Chunk {
        explicit Chunk(std::size_t size)
            : num_objects{size}, storage{std::make_unique_for_overwrite<Storage[]>(size)} {}
        ~Chunk() { Release(); }
        Chunk(Chunk&&) noexcept = default;
        Chunk& operator=(Chunk&&) noexcept = default;

        void Release() {
            if (!storage) return;
            for (std::size_t i = 0; i < used_objects; ++i) {
                std::destroy_at(std::launder(reinterpret_cast<T*>(&storage[i])));
            }
        }

        std::size_t used_objects = 0;
        std::size_t num_objects;
        struct Storage {
            alignas(T) unsigned char bytes[sizeof(T)];
        };
        std::unique_ptr<Storage[]> storage;
    };

    T* Memory() {
        if (node->used_objects == node->num_objects) {
            node = &chunks.emplace_back(chunk_size);
        }
        return reinterpret_cast<T*>(&node->storage[node->used_objects++]);
    }

    // Chunks destroy last to first, each its objects first to last.
    struct ChunkList : std::vector<Chunk> {
        using std::vector<Chunk>::vector;
        ~ChunkList() {
            while (!this->empty())
                this->pop_back();
        }
    };

    Chunk* node = nullptr;
    ChunkList chunks;
    std::size_t chunk_size;
};

} // namespace Common

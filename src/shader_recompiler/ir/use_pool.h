// The use records of one compilation's instructions. A record is linked and
// unlinked once per operand change, so records come from chunks owned by the
// compilation and go back to a free list instead of to the heap: the heap's
// calls cost a third of a long shader's translation.
//
// Only single list nodes of at most NodeSize bytes come from the pool; any
// other request, and every request of an allocator without a pool, goes to
// the heap. One thread at a time, like the instruction pool.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Shader::IR {

class UsePool {
  public:
    static constexpr std::size_t NodeSize = 32;

    UsePool() = default;
    UsePool(const UsePool&) = delete;
    UsePool& operator=(const UsePool&) = delete;

    [[nodiscard]] void* Allocate() {
        if (free_list != nullptr) {
            Node* const node = free_list;
            free_list = node->next;
            return node;
        }
        if (next == end) Grow();
        return next++;
    }
    void Deallocate(void* pointer) noexcept {
        Node* const node = static_cast<Node*>(pointer);
        node->next = free_list;
        free_list = node;
    }

    // Every record handed out must be back or no longer used. The chunks stay
    // for the next compilation.
    void ReleaseContents() noexcept {
        free_list = nullptr;
        chunk = 0;
        if (chunks.empty()) {
            next = end = nullptr;
            return;
        }
        next = chunks.front().nodes.get();
        end = next + chunks.front().count;
    }

  private:
    union Node {
        Node* next;
        alignas(std::max_align_t) unsigned char bytes[NodeSize];
    };
    struct Chunk {
        std::unique_ptr<Node[]> nodes;
        std::size_t count;
    };

    void Grow() {
        if (chunk + 1 < chunks.size()) {
            ++chunk;
        } else {
            const std::size_t count = chunks.empty() ? 4096 : chunks.back().count * 2;
            chunks.push_back({std::make_unique_for_overwrite<Node[]>(count), count});
            chunk = chunks.size() - 1;
        }
        next = chunks[chunk].nodes.get();
        end = next + chunks[chunk].count;
    }

    Node* free_list = nullptr;
    Node* next = nullptr;
    Node* end = nullptr;
    std::size_t chunk = 0;
    std::vector<Chunk> chunks;
};

// A list allocator drawing its nodes from a use pool, or from the heap when
// it has none. Lists may exchange nodes only when their allocators compare
// equal.
template <typename T> class UseAllocator {
  public:
    using value_type = T;

    UseAllocator() noexcept = default;
    explicit UseAllocator(UsePool* pool_) noexcept : pool{pool_} {}
    template <typename U>
    UseAllocator(const UseAllocator<U>& other) noexcept : pool{other.Pool()} {}

    [[nodiscard]] T* allocate(std::size_t n) {
        if (FromPool(n)) return static_cast<T*>(pool->Allocate());
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    void deallocate(T* pointer, std::size_t n) noexcept {
        if (FromPool(n)) {
            pool->Deallocate(pointer);
            return;
        }
        // Unsized: clang builds without sized deallocation do not declare it.
        ::operator delete (pointer, std::align_val_t{alignof(T)});
    }

    [[nodiscard]] UsePool* Pool() const noexcept { return pool; }
    template <typename U> bool operator==(const UseAllocator<U>& other) const noexcept {
        return pool == other.Pool();
    }

  private:
    bool FromPool(std::size_t n) const noexcept {
        return pool != nullptr && n == 1 && sizeof(T) <= UsePool::NodeSize &&
               alignof(T) <= alignof(std::max_align_t);
    }

    UsePool* pool = nullptr;
};

} // namespace Shader::IR

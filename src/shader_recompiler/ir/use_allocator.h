// The allocator of the use records. A translation adds and drops a record
// per operand, hundreds of thousands in a long shader; each thread keeps the
// freed nodes for its next records instead of returning them to malloc.
#pragma once

#include <cstddef>
#include <new>

namespace Shader::IR {

namespace Detail {

// Freed nodes of one size, kept up to a bound.
template <std::size_t Size> class NodeCache {
  public:
    NodeCache() = default;
    NodeCache(const NodeCache&) = delete;
    NodeCache& operator=(const NodeCache&) = delete;
    ~NodeCache() {
        gone = true;
        while (head != nullptr) {
            Node* const next = head->next;
            ::operator delete(head);
            head = next;
        }
    }

    void* Take() {
        if (head == nullptr) return ::operator new(Size < sizeof(Node) ? sizeof(Node) : Size);
        Node* const node = head;
        head = node->next;
        --count;
        return node;
    }

    void Give(void* pointer) noexcept {
        if (count == MaxKept) {
            ::operator delete(pointer);
            return;
        }
        Node* const node = static_cast<Node*>(pointer);
        node->next = head;
        head = node;
        ++count;
    }

    // Null once the thread's cache is destroyed: records freed after it (a
    // static holding a program) go straight back to the heap.
    static NodeCache* Local() {
        if (gone) return nullptr;
        thread_local NodeCache cache;
        return &cache;
    }

  private:
    struct Node {
        Node* next;
    };
    // Enough for the records of a 64 KiB shader; at most 8 MiB stay with a
    // thread between translations.
    static constexpr std::size_t MaxKept = 1 << 18;

    static inline thread_local bool gone = false;

    Node* head = nullptr;
    std::size_t count = 0;
};

} // namespace Detail

template <typename T> struct UseAllocator {
    using value_type = T;

    UseAllocator() noexcept = default;
    template <typename U> UseAllocator(const UseAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        auto* const cache = n == 1 ? Detail::NodeCache<sizeof(T)>::Local() : nullptr;
        if (cache == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(cache->Take());
    }

    void deallocate(T* pointer, std::size_t n) noexcept {
        auto* const cache = n == 1 ? Detail::NodeCache<sizeof(T)>::Local() : nullptr;
        if (cache == nullptr) {
            ::operator delete(pointer);
            return;
        }
        cache->Give(pointer);
    }

    template <typename U> bool operator==(const UseAllocator<U>&) const noexcept { return true; }
};

} // namespace Shader::IR

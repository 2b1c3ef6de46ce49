// A vector of trivially copyable elements that keeps up to N of them inside
// itself and moves to the heap beyond that. Copies and moves never leave one
// object pointing at another's inline storage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "common/types.h"

namespace Common {

// The elements pointer refers either to inline_storage, with space equal to N, or to a heap block
// this object owns; comparing that pointer with the inline address is what decides whether to
// free. As T is trivially copyable, whole ranges are moved with memcpy and dropped elements need
// no destructor call.
template <typename T, std::size_t N, typename SizeType = u64> class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(N > 0);

  public:
    using value_type = T;
    using size_type = SizeType;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept : elements{InlineData()} {}

    SmallVector(const SmallVector& other) : elements{InlineData()} {
        // Decided by count, not by the source's space: with N = 4, a heap source holding 3
        // elements yields an inline copy.
        if (other.count > N) {
            elements = Allocate(other.count);
            space = other.count;
        }
        CopyFrom(other);
    }

    SmallVector(SmallVector&& other) noexcept : elements{InlineData()} { TakeFrom(other); }

    SmallVector& operator=(const SmallVector& other) {
        if (this == &other) return *this;
        // Storage that is large enough is reused, so a heap block stays even for a short source.
        // Otherwise the new block is obtained before the old one is freed, so a throwing
        // allocation leaves this vector unchanged.
        if (other.count > space) {
            T* bigger = Allocate(other.count);
            FreeHeap();
            elements = bigger;
            space = other.count;
        }
        CopyFrom(other);
        return *this;
    }

    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this == &other) return *this;
        // The old block must go first, since TakeFrom overwrites the pointer without freeing it.
        FreeHeap();
        elements = InlineData();
        space = N;
        TakeFrom(other);
        return *this;
    }

    ~SmallVector() { FreeHeap(); }

    // The arguments may refer to an element of this vector: the new element
    // is made before the old storage is freed.
    template <typename... Args> T& emplace_back(Args&&... args) {
        T* element;
        if (count == space) {
            // Grows by about half: a space of 4 becomes 7, then 11. The added 1 guarantees
            // progress, as a space of 1 would otherwise stay 1.
            const size_type new_space = std::max<size_type>(N, space + space / 2 + 1);
            T* bigger = Allocate(new_space);
            element = ::new (static_cast<void*>(bigger + count)) T(std::forward<Args>(args)...);
            MoveTo(bigger, new_space);
        } else {
            element = ::new (static_cast<void*>(elements + count)) T(std::forward<Args>(args)...);
        }
        ++count;
        return *element;
    }
    void push_back(const T& value) { emplace_back(value); }
    // The vector must not be empty: with the default unsigned SizeType, count would wrap.
    void pop_back() noexcept { --count; }
    // Keeps the current storage, inline or heap, for reuse.
    void clear() noexcept { count = 0; }
    // Sets the size to n, at most capacity(), leaving the elements' bytes
    // as they are: for a caller that writes them itself, in whole blocks.
    void resize_for_overwrite(size_type n) noexcept { count = n; }

    [[nodiscard]] size_type size() const noexcept { return count; }
    [[nodiscard]] size_type capacity() const noexcept { return space; }
    [[nodiscard]] bool empty() const noexcept { return count == 0; }
    [[nodiscard]] bool is_inline() const noexcept { return elements == InlineData(); }

    [[nodiscard]] T* data() noexcept { return elements; }
    [[nodiscard]] const T* data() const noexcept { return elements; }
    [[nodiscard]] T& operator[](size_type i) noexcept { return elements[i]; }
    [[nodiscard]] const T& operator[](size_type i) const noexcept { return elements[i]; }
    [[nodiscard]] T& back() noexcept { return elements[count - 1]; }
    [[nodiscard]] const T& back() const noexcept { return elements[count - 1]; }

    [[nodiscard]] iterator begin() noexcept { return elements; }
    [[nodiscard]] iterator end() noexcept { return elements + count; }
    [[nodiscard]] const_iterator begin() const noexcept { return elements; }
    [[nodiscard]] const_iterator end() const noexcept { return elements + count; }

    // Available only when T itself has ==. The four-iterator std::equal also reports vectors of
    // different sizes as unequal.
    friend bool operator==(const SmallVector& a, const SmallVector& b) requires
        requires(const T& x) {
        x == x;
    }
    { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

  private:
    T* InlineData() noexcept { return std::launder(reinterpret_cast<T*>(inline_storage)); }
    const T* InlineData() const noexcept {
        return std::launder(reinterpret_cast<const T*>(inline_storage));
    }

    static T* Allocate(size_type n) {
        return static_cast<T*>(::operator new (sizeof(T) * n, std::align_val_t{alignof(T)}));
    }

    void FreeHeap() noexcept {
        if (!is_inline()) ::operator delete (elements, std::align_val_t{alignof(T)});
    }

    // Copies before freeing the old block. The count is unchanged; emplace_back raises it
    // afterwards for the element it has already built in the new block.
    void MoveTo(T* bigger, size_type new_space) noexcept {
        if (count != 0) std::memcpy(static_cast<void*>(bigger), elements, sizeof(T) * count);
        FreeHeap();
        elements = bigger;
        space = new_space;
    }

    // Needs space for other.count elements, which the callers ensure; it never allocates.
    void CopyFrom(const SmallVector& other) noexcept {
        if (other.count != 0) {
            std::memcpy(static_cast<void*>(elements), other.elements, sizeof(T) * other.count);
        }
        count = other.count;
    }

    // Expects this object inline and empty.
    void TakeFrom(SmallVector& other) noexcept {
        // Inline elements live inside other, so they have to be copied, and there are at most N of
        // them, so they fit. A heap block just changes owner: other goes back to its inline
        // storage, so its destructor does not free the block too.
        if (other.is_inline()) {
            CopyFrom(other);
        } else {
            elements = other.elements;
            space = other.space;
            count = other.count;
            other.elements = other.InlineData();
            other.space = N;
        }
        other.count = 0;
    }

    T* elements;
    size_type count = 0;
    size_type space = N;
    alignas(T) unsigned char inline_storage[sizeof(T) * N];
};

} // namespace Common

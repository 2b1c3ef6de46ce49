// A shader's flat buffer: the user data followed by the dwords the
// resource-table walker copied out, with a generation that every write
// renews. Readers that derive something from the words (the permutation
// keys) keep it with the generation they read and use it again while the
// generation stays: the words can only be reached for writing through
// members that renew it.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Shader {

class FlatBuffer {
  public:
    FlatBuffer() = default;
    FlatBuffer(const FlatBuffer& other)
        : words{other.words}, generation{other.generation.load(std::memory_order_acquire)} {}
    FlatBuffer(FlatBuffer&& other) noexcept
        : words{std::move(other.words)}, generation{
                                             other.generation.load(std::memory_order_acquire)} {}
    FlatBuffer& operator=(FlatBuffer&& other) noexcept {
        if (this != &other) {
            words = std::move(other.words);
            generation.store(other.generation.load(std::memory_order_acquire),
                             std::memory_order_release);
        }
        return *this;
    }
    FlatBuffer& operator=(const FlatBuffer& other) {
        if (this != &other) {
            words = other.words;
            generation.store(other.generation.load(std::memory_order_acquire),
                             std::memory_order_release);
        }
        return *this;
    }

    FlatBuffer& operator=(std::vector<u32> replacement) {
        words = std::move(replacement);
        Renew();
        return *this;
    }
    FlatBuffer& operator=(std::initializer_list<u32> replacement) {
        words = replacement;
        Renew();
        return *this;
    }
    void assign(std::size_t count, u32 value) {
        words.assign(count, value);
        Renew();
    }
    template <typename It> void assign(It first, It last) {
        words.assign(first, last);
        Renew();
    }
    void resize(std::size_t count) {
        words.resize(count);
        Renew();
    }
    void clear() {
        words.clear();
        Renew();
    }
    // Takes the other's words and hands it these, for the caller to reuse.
    void swap(std::vector<u32>& other) {
        words.swap(other);
        Renew();
    }
    // A word to write at once; the generation is renewed before the write,
    // so the reference must not outlive this statement.
    u32& operator[](std::size_t index) {
        Renew();
        return words[index];
    }
    // The words to write at once, under the same rule.
    u32* MutableData() {
        Renew();
        return words.data();
    }

    [[nodiscard]] const u32& operator[](std::size_t index) const { return words[index]; }
    [[nodiscard]] const u32& at(std::size_t index) const { return words.at(index); }
    [[nodiscard]] const u32* data() const { return words.data(); }
    [[nodiscard]] std::size_t size() const { return words.size(); }
    [[nodiscard]] bool empty() const { return words.empty(); }
    [[nodiscard]] std::vector<u32>::const_iterator begin() const { return words.begin(); }
    [[nodiscard]] std::vector<u32>::const_iterator end() const { return words.end(); }
    [[nodiscard]] const std::vector<u32>& Words() const { return words; }
    operator const std::vector<u32>&() const { return words; }
    operator std::span<const u32>() const { return words; }
    bool operator==(const FlatBuffer& other) const { return words == other.words; }
    bool operator==(const std::vector<u32>& other) const { return words == other; }

    // Never 0 once the words were written: a fresh value of the process
    // for every write, so equal generations mean equal words, whichever
    // buffer they were copied into.
    [[nodiscard]] u64 Generation() const { return generation.load(std::memory_order_acquire); }
    // Marks the words changed without writing them: for the code that
    // changes what they mean (the shader's resource records).
    void Renew();

  private:
    std::vector<u32> words;
    std::atomic<u64> generation{0};
};

} // namespace Shader

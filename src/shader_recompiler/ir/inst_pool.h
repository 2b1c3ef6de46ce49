// The instructions of one compilation; each carries the use records of its
// own operands.
//
// The storage outlives each compilation: releasing the contents keeps it, so
// the next compilation builds its instructions in memory already mapped and
// cached instead of faulting fresh pages in. A compilation that overflowed
// the first chunk leaves one chunk as large as all of them were, so a steady
// workload settles on one. Only a phi owns anything beyond its own bytes (its
// pair list may grow onto the heap), so only the phis are destroyed one by
// one; every other instruction is simply built over. An opcode with more operands than an
// instruction holds gets its overflow block in the next slot, so the few
// wide ones cost two slots and never the heap. A chunk of a few MiB or
// more asks for huge pages: a compilation walks tens of MiB of instructions
// in no order the TLB likes.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

class InstPool {
  public:
    // Every chunk has room for an instruction and its overflow block.
    explicit InstPool(std::size_t chunk_size_ = 8192)
        : chunk_size{chunk_size_ < 2 ? 2 : chunk_size_} {}
    ~InstPool() { DestroyPhis(); }
    InstPool(const InstPool&) = delete;
    InstPool& operator=(const InstPool&) = delete;

    [[nodiscard]] Inst* Create(Opcode op, u64 flags) {
        Inst* const memory = Memory();
        Inst* const inst = std::construct_at(memory, op, flags, OverflowFor(op));
        if (op == Opcode::Phi) phis.push_back(inst);
        return inst;
    }
    // The operand count must be the opcode's.
    [[nodiscard]] Inst* Create(Opcode op, u64 flags, std::initializer_list<Value> args) {
        Inst* const memory = Memory();
        Inst* const inst = std::construct_at(memory, op, flags, args, OverflowFor(op));
        if (op == Opcode::Phi) phis.push_back(inst);
        return inst;
    }
    // The same in its block, with a count the maker knows, in a pool that
    // has room for it (HasRoom<N>): making one then calls nothing, so it
    // saves no registers.
    template <std::size_t N>
    [[nodiscard]] Inst* CreateInRoom(Opcode op, u64 flags, Block* parent,
                                     const std::array<Value, N>& args) {
        Inst* const memory = reinterpret_cast<Inst*>(next++);
        // The slots eight instructions on are fetched for writing now, so
        // that their stores do not wait for their lines: a translation fills
        // megabytes of slots that its last use left in no near cache. A
        // prefetch past the chunk's end is only a hint, and faults nowhere.
        __builtin_prefetch(next + 8, 1, 3);
        Inst::Overflow* overflow = nullptr;
        if constexpr (N > Inst::InlineArgs) {
            overflow = reinterpret_cast<Inst::Overflow*>(next++);
        }
        Inst* const inst = std::construct_at(memory, op, flags, parent, args, overflow);
        if (N == 0 && op == Opcode::Phi) [[unlikely]]
            phis.push_back(inst);
        return inst;
    }
    // A phi cannot be copied: the copy owns nothing.
    [[nodiscard]] Inst* Create(const Inst& base) {
        Inst* const memory = Memory();
        return std::construct_at(memory, base, OverflowFor(base.GetOpcode()));
    }

    // Room for an instruction of N operands, and its overflow block if it
    // needs one.
    template <std::size_t N = 0> [[nodiscard]] bool HasRoom() const noexcept {
        if constexpr (N > Inst::InlineArgs) {
            return end - next >= 2;
        } else {
            return next != end;
        }
    }
    void MakeRoom() { NextChunk(); }

    void ReleaseContents() {
        DestroyPhis();
        if (chunks.size() > 1) {
            std::size_t total = 0;
            for (const Chunk& grown : chunks) {
                total += grown.size;
            }
            chunks.clear();
            chunks.push_back(MakeChunk(total));
        }
        chunk = 0;
        next = end = nullptr;
    }

  private:
    struct Storage {
        alignas(Inst) unsigned char bytes[sizeof(Inst)];
    };
    // Mapped bytes, or 0 for storage from the heap.
    struct Free {
        std::size_t mapped = 0;
        void operator()(Storage* storage) const noexcept {
            if (mapped == 0) {
                delete[] storage;
            } else {
                (void)platform::release(storage, mapped);
            }
        }
    };
    struct Chunk {
        std::unique_ptr<Storage[], Free> storage;
        std::size_t size;
    };
    static constexpr std::size_t HugePage = std::size_t{2} << 20;

    static Chunk MakeChunk(std::size_t size) {
        const std::size_t bytes = size * sizeof(Storage);
        if (bytes >= HugePage) {
            const std::size_t mapped = (bytes + HugePage - 1) & ~(HugePage - 1);
            if (void* const memory = platform::commit_anywhere_huge(mapped)) {
                return Chunk{{static_cast<Storage*>(memory), Free{mapped}}, size};
            }
        }
        return Chunk{{new Storage[size], Free{}}, size};
    }

    Inst* Memory() {
        if (next == end) [[unlikely]]
            NextChunk();
        return reinterpret_cast<Inst*>(next++);
    }
    // A fresh overflow block for an opcode that needs one; it may start a
    // new chunk, as the instruction's own slot may.
    Inst::Overflow* OverflowFor(Opcode op) {
        if (!Inst::Overflows(op)) [[likely]]
            return nullptr;
        return reinterpret_cast<Inst::Overflow*>(Memory());
    }
    [[gnu::noinline]] void NextChunk() {
        if (next != nullptr) ++chunk;
        if (chunk == chunks.size()) {
            chunks.push_back(MakeChunk(chunk_size));
        }
        next = chunks[chunk].storage.get();
        end = next + chunks[chunk].size;
    }
    // A phi that became something else destroys as that, which owns nothing.
    void DestroyPhis() noexcept {
        for (Inst* const phi : phis) {
            std::destroy_at(phi);
        }
        phis.clear();
    }

    std::vector<Chunk> chunks;
    std::size_t chunk_size;
    // The chunk being filled and its free slots.
    std::size_t chunk = 0;
    Storage* next = nullptr;
    Storage* end = nullptr;
    std::vector<Inst*> phis;
};

} // namespace Shader::IR

// The shader IR against the floor its data structures stand on: appending
// instructions with two instruction operands against the pool object and
// the two heap records that each such instruction needs, and replacing an
// instruction's uses against a plain walk over a list of the same length.
#include <cstdio>
#include <list>
#include <vector>

#include "bench_timing.h"
#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"

namespace {

using namespace Shader::IR;
using bench::clock_type;

void Report(const char* what, double measured, const char* reference_name, double reference,
            int count) {
    std::printf("shader_ir: %s %.1f ns, %s %.1f ns: ratio %.2fx\n", what, measured * 1e9 / count,
                reference_name, reference * 1e9 / count, measured / reference);
}

// One timed round: setup(), then body() on the clock, then teardown().
template <typename Setup, typename Body, typename Teardown>
double Round(Setup setup, Body body, Teardown teardown) {
    setup();
    const auto start = clock_type::now();
    body();
    const double seconds = bench::seconds_since(start);
    teardown();
    return seconds;
}

// The best rounds of the measured work and of its reference, run in turns
// so that both see the same load on the machine.
struct Best {
    double measured = 1e9;
    double reference = 1e9;
};
template <typename Measured, typename Reference>
Best InTurns(int rounds, Measured measured, Reference reference) {
    Best best;
    for (int round = 0; round < rounds; ++round) {
        best.measured = std::min(best.measured, measured());
        best.reference = std::min(best.reference, reference());
    }
    return best;
}

void BenchAppend() {
    constexpr int count = 200'000;
    InstPool insts{8192};
    Common::ObjectPool<Block> blocks{32};
    Block* block = nullptr;
    Value a, b;
    const auto append = [&] {
        return Round(
            [&] {
                block = blocks.Create(insts);
                a = Value{&*block->AppendNewInst(Opcode::UndefU32, {})};
                b = Value{&*block->AppendNewInst(Opcode::UndefU32, {})};
            },
            [&] {
                for (int i = 0; i < count; ++i) {
                    block->AppendNewInst(Opcode::IAdd32, {a, b});
                }
            },
            [&] {
                blocks.ReleaseContents();
                insts.ReleaseContents();
            });
    };

    // An object of the instruction's size, and two records of 24 bytes kept
    // alive as the use records are.
    struct Standin {
        alignas(Inst) unsigned char bytes[sizeof(Inst)];
    };
    struct Record {
        void* links[2];
        u64 payload;
    };
    static_assert(sizeof(Record) == 24);
    Common::ObjectPool<Standin> standins{8192};
    std::vector<Record*> records(2 * count);
    const auto floor = [&] {
        return Round([] {},
                     [&] {
                         for (int i = 0; i < count; ++i) {
                             Standin* object = standins.Create();
                             asm volatile("" : : "r"(object) : "memory");
                             records[2 * i] = new Record{};
                             records[2 * i + 1] = new Record{};
                         }
                     },
                     [&] {
                         for (Record* record : records)
                             delete record;
                         standins.ReleaseContents();
                     });
    };
    const Best best = InTurns(15, append, floor);
    Report("AppendNewInst with two instruction operands", best.measured,
           "pool object + two 24-byte heap records", best.reference, count);
}

void BenchReplaceUses() {
    constexpr int users = 4096;
    InstPool insts{8192};
    Common::ObjectPool<Block> blocks{32};
    Inst* from = nullptr;
    Inst* to = nullptr;
    const auto replace = [&] {
        return Round(
            [&] {
                Block* block = blocks.Create(insts);
                from = &*block->AppendNewInst(Opcode::UndefU32, {});
                to = &*block->AppendNewInst(Opcode::UndefU32, {});
                for (int i = 0; i < users; ++i) {
                    block->AppendNewInst(Opcode::IAdd32, {Value{from}, Value{1u}});
                }
            },
            [&] { from->ReplaceUsesWith(Value{to}); },
            [&] {
                if (to->UseCount() != users) std::printf("shader_ir: lost use records\n");
                blocks.ReleaseContents();
                insts.ReleaseContents();
            });
    };

    std::list<Use> list;
    u64 sink = 0;
    const auto walk = [&] {
        return Round(
            [&] {
                for (int i = 0; i < users; ++i) {
                    list.push_back(Use{nullptr, static_cast<u32>(i)});
                }
            },
            [&] {
                for (const Use& use : list) {
                    sink += use.operand + reinterpret_cast<u64>(use.user);
                }
                asm volatile("" : : "r"(sink) : "memory");
            },
            [&] { list.clear(); });
    };
    const Best best = InTurns(101, replace, walk);
    Report("ReplaceUsesWith per user", best.measured, "plain list walk per node", best.reference,
           users);
}

} // namespace

int main() {
    BenchAppend();
    BenchReplaceUses();
    return 0;
}

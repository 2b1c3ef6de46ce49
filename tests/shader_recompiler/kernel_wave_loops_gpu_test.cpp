// Assembled loop nests as a compiler lowers them for a 64-lane wave (exit
// masks in SGPR pairs, s_and_saveexec_b64 at each if, s_or_b64 exec at each
// join) over 64-thread groups, whatever the host subgroup size: every lane's
// result against values computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kernel_runner.h"

namespace {

using namespace KernelTest;

constexpr u64 In = 0x10000;
constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;

// The trip counts the while kernel loads.
u32 TripCount(u32 id) {
    return (5 * id) & 7;
}

u32 WhileLoop(u32 id) {
    const u32 n = TripCount(id);
    u32 acc = 0;
    for (u32 i = 0; i < n; ++i) {
        acc += i + id;
    }
    return acc;
}

u32 LiveLanes(u32 id) {
    u32 acc = 0;
    u32 i = 0;
    do {
        acc += id + i;
        ++i;
    } while (i < TripCount(id));
    return acc;
}

u32 BreakContinue(u32 id) {
    u32 acc = 0;
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0;; ++j) {
            if (j == (id & 3) + i) break;
            if (((j ^ id) & 1) != 0) continue;
            acc += j * (i + 1);
        }
    }
    return acc;
}

u32 EarlyReturn(u32 id) {
    if ((id & 4) != 0) return 2 * id;
    u32 acc = 1000;
    for (u32 i = id & 3; i < 6; ++i) {
        acc += i;
    }
    return acc;
}

u32 LowHalf(u32 id) {
    return (id & 63) < 32 ? WhileLoop(id) : 7;
}

// Dword k of lane id's four from kernel_wave_lanes.
u32 WaveLanes(u32 id, u32 k) {
    (void)id;
    const u32 values[4] = {22, 41, 1, 5 * 45};
    return values[k];
}

struct Case {
    const char* kernel;
    u32 dwords;                            // per lane
    std::function<u32(u32, u32)> expected; // lane id, dword -> its value
    u32 shared_bytes = 0;
};

// Runs each kernel over one group of `threads` with the trip counts as
// input.
void RunCases(const std::vector<Case>& cases, u32 threads = 64) {
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} over {} threads", c.kernel, threads));
        FixtureMemory memory;
        const u32 dwords = threads * c.dwords;
        memory.Write(Out, std::vector<u32>(dwords, 0xDEADBEEF));
        std::vector<u32> in(threads);
        for (u32 id = 0; id < threads; ++id) {
            in[id] = TripCount(id);
        }
        memory.Write(In, in);
        KernelRun run;
        run.kernel = c.kernel;
        run.group_size = threads;
        run.shared_bytes = c.shared_bytes;
        const auto sharp =
            BufferSharp(memory.At(Out), 0, dwords * 4, SharpDword3(SelectXyzw, 4, Format32));
        const auto input =
            BufferSharp(memory.At(In), 0, threads * 4, SharpDword3(SelectXyzw, 4, Format32));
        std::copy(sharp.begin(), sharp.end(), run.user_data.begin());
        std::copy(input.begin(), input.end(), run.user_data.begin() + 4);
        run.num_user_data = 8;
        const KernelResult result = RunKernel(run);
        EXPECT_EQ(result.refused, "");
        EXPECT_EQ(result.messages, "");
        if (!result.refused.empty() || !result.messages.empty()) continue;
        const std::vector<u32> actual = memory.Read(Out, dwords);
        u32 wrong = 0;
        std::string first;
        for (u32 i = 0; i < dwords; ++i) {
            const u32 expected = c.expected(i / c.dwords, i % c.dwords);
            if (actual[i] == expected) continue;
            if (wrong++ == 0) {
                first = fmt::format("lane {} dword {}: {:#x}, expected {:#x}", i / c.dwords,
                                    i % c.dwords, actual[i], expected);
            }
        }
        EXPECT_EQ(wrong, 0u) << first;
    }
}

template <u32 (*F)(u32)> u32 PerLane(u32 id, u32) {
    return F(id);
}

// One wave, and a group of two whose waves run the loops apart.
TEST(KernelWaveLoops, EveryLaneIsExact) {
    for (const u32 threads : {64u, 128u}) {
        RunCases(
            {
                {"kernel_wave_while", 1, PerLane<WhileLoop>},
                {"kernel_wave_live", 1, PerLane<LiveLanes>},
                {"kernel_wave_nest", 1, PerLane<BreakContinue>},
                {"kernel_wave_return", 1, PerLane<EarlyReturn>},
                {"kernel_wave_half", 1, PerLane<LowHalf>},
            },
            threads);
    }
}

// kernel_wave_waterfall_break in two rounds, the key one higher in the
// second.
u32 TwoRoundsOfBreaks(u32 id, u32) {
    u32 sum = 0;
    for (u32 round = 0; round < 2; ++round) {
        const u32 key = id % 5 + round;
        sum += 10 * key + id + (key << 8);
    }
    return sum;
}

// A waterfall loop reads a lane operation's result after the loop: every
// lane keeps the key of the round it was served in, on one host subgroup
// (eight threads) and over a whole guest wave.
TEST(KernelWaveLoops, WaterfallLoopServesEachLaneOnce) {
    for (const u32 threads : {8u, 64u}) {
        RunCases({{"kernel_wave_waterfall", 1, [](u32 id, u32) { return 10 * (id % 5) + id; }},
                  {"kernel_wave_waterfall_break", 1,
                   [](u32 id, u32) { return 10 * (id % 5) + id + ((id % 5) << 8); }},
                  // The same loop nested in an outer one whose second round
                  // serves each key one higher.
                  {"kernel_wave_waterfall_break_nested", 1, TwoRoundsOfBreaks},
                  // The outer loop left through a break too.
                  {"kernel_wave_waterfall_breaks_nested", 1, TwoRoundsOfBreaks}},
                 threads);
    }
}

// The key of kernel_wave_waterfall_rounds: each host subgroup's first lane
// has another than the lanes before it in the wave.
u32 WaterfallKey(u32 id) {
    return TripCount(id) ^ (id >> 3);
}

// What the waterfall of kernel_wave_waterfall_rounds leaves in lane id when
// the lanes of `entered` run the loop, with `key` giving each lane's key:
// the guest wave serves the key of its lowest lane still waiting in each
// round.
u32 WaterfallServe(u32 id, u64 entered, const std::function<u32(u32)>& key) {
    const u32 wave = id & ~63u;
    if (((entered >> (id & 63)) & 1) == 0) return 0;
    u64 waiting = entered;
    for (u32 round = 0;; ++round) {
        const u32 served = key(wave + static_cast<u32>(std::countr_zero(waiting)));
        for (u32 lane = 0; lane < 64; ++lane) {
            if (((waiting >> lane) & 1) == 0 || key(wave + lane) != served) continue;
            if (wave + lane == id) return 100 * round + 10 * served + id;
            waiting &= ~(u64{1} << lane);
        }
    }
}

u32 WaterfallRound(u32 id, u64 entered = ~u64{0}) {
    return WaterfallServe(id, entered, WaterfallKey);
}

// The lanes of id's wave below 48 whose place is not 3 mod 4 run the
// waterfall; the others below 48 keep 5; all below 48 add 1000.
u32 WaterfallInIfs(u32 id, u32) {
    u64 entered = 0;
    for (u32 lane = 0; lane < 48; ++lane) {
        if ((lane & 3) != 3) entered |= u64{1} << lane;
    }
    const u32 lane = id & 63;
    if (lane >= 48) return 0;
    return ((lane & 3) != 3 ? WaterfallRound(id, entered) : 5) + 1000;
}

// Round r of kernel_wave_waterfall_in_loop's outer loop runs the waterfall
// over the lanes whose trip count exceeds r, with their keys raised by r.
u32 WaterfallInLoop(u32 id, u32) {
    const u32 wave = id & ~63u;
    u32 sum = 0;
    for (u32 r = 0; r < 8; ++r) {
        u64 entered = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            if (TripCount(wave + lane) > r) entered |= u64{1} << lane;
        }
        sum += WaterfallServe(id, entered, [r](u32 lane) { return WaterfallKey(lane) + r; });
    }
    return sum;
}

// kernel_lds_tree_in_loop over one wave, run as the guest runs it: each
// round's writes, then its tree over the lanes still in the loop.
u32 LdsTreeInLoop(u32 id, u32) {
    std::array<u32, 64> s{};
    std::array<u32, 64> sum{};
    for (u32 r = 0; r < 8; ++r) {
        const auto in = [r](u32 l) { return TripCount(l) > r; };
        for (u32 l = 0; l < 64; ++l) {
            if (in(l)) s[l] = 3 * l + r;
        }
        for (u32 st = 32; st > 0; st >>= 1) {
            for (u32 l = 0; l < st; ++l) {
                if (in(l)) s[l] += s[l + st];
            }
        }
        for (u32 l = 0; l < 64; ++l) {
            if (in(l)) sum[l] += s[l];
        }
    }
    return sum[id];
}

// kernel_wave_waterfall_body_if(s) as the guest runs them: each round the
// readers still in the loop take the key of the first of them in the wave,
// the others `other` of their lane; a lane leaves on its own key or, not
// reading, from round (id >> 1) & 3 on.
u32 WaterfallInBodyIfs(u32 id, const std::function<bool(u32)>& reads,
                       const std::function<u32(u32)>& other, u64 entered = ~u64{0}) {
    const u32 wave = id & ~63u;
    if (((entered >> (id & 63)) & 1) == 0) return 0;
    u64 waiting = entered;
    for (u32 round = 0;; ++round) {
        u64 readers = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            if (((waiting >> lane) & 1) != 0 && reads(lane)) readers |= u64{1} << lane;
        }
        const u32 served = readers != 0 ? WaterfallKey(wave + std::countr_zero(readers)) : 0;
        u64 left = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            if (((waiting >> lane) & 1) == 0) continue;
            const u32 v3 = reads(lane) ? served : other(lane);
            const bool leaves =
                reads(lane) ? v3 == WaterfallKey(wave + lane) : round >= (((wave + lane) >> 1) & 3);
            if (!leaves) continue;
            if (wave + lane == id) return 100 * round + id + (v3 << 4);
            left |= u64{1} << lane;
        }
        waiting &= ~left;
    }
}

// A waterfall loop whose lanes keep the round they were served in reads the
// first active lane of the whole guest wave each round, as the guest does,
// on any host subgroup; a group of two waves runs their rounds apart.
TEST(KernelWaveLoops, WaterfallRoundsFollowTheGuestWave) {
    for (const u32 threads : {64u, 128u}) {
        RunCases(
            {{"kernel_wave_waterfall_rounds", 1, [](u32 id, u32) { return WaterfallRound(id); }},
             // The same loop in an if that the lanes below 48 take.
             {"kernel_wave_waterfall_in_if", 1,
              [](u32 id, u32) { return WaterfallRound(id, (u64{1} << 48) - 1); }},
             // Two such loops one after the other in that if.
             {"kernel_wave_waterfall_twice_in_if", 1,
              [](u32 id, u32) {
                  constexpr u64 below48 = (u64{1} << 48) - 1;
                  if ((id & 63) >= 48) return 0u;
                  return WaterfallRound(id, below48) + WaterfallServe(id, below48, [](u32 lane) {
                             return WaterfallKey(lane) + 1;
                         });
              }},
             // The same loop in two nested ifs, with work between them.
             {"kernel_wave_waterfall_in_ifs", 1, WaterfallInIfs},
             // The same loop in each round of a loop the lanes leave apart.
             {"kernel_wave_waterfall_in_loop", 1, WaterfallInLoop},
             // A first-lane read in a loop the lanes run alike, inside one
             // they leave apart: each round reads the wave's lowest lane
             // still in the outer loop.
             {"kernel_wave_first_in_alike_loop", 1,
              [](u32 id, u32) {
                  const u32 wave = id & ~63u;
                  u32 sum = 0;
                  for (u32 r = 0; r < TripCount(id); ++r) {
                      u32 first = 0;
                      while (TripCount(wave + first) <= r)
                          ++first;
                      sum += 2 * 3 * first + 1;
                  }
                  return sum;
              }},
             // A read in an if of the loop's body, of the first lane of the
             // wave that takes the if.
             {"kernel_wave_waterfall_body_if", 1,
              [](u32 id, u32) {
                  return WaterfallInBodyIfs(
                      id, [](u32 lane) { return (lane & 1) == 0; }, [](u32) { return ~0u; });
              }},
             // The same loop in an if that the lanes below 48 take.
             {"kernel_wave_waterfall_body_if_in_if", 1,
              [](u32 id, u32) {
                  return WaterfallInBodyIfs(
                      id, [](u32 lane) { return (lane & 1) == 0; }, [](u32) { return ~0u; },
                      (u64{1} << 48) - 1);
              }},
             // The same read one if deeper, with work between the ifs.
             {"kernel_wave_waterfall_body_ifs", 1,
              [](u32 id, u32) {
                  return WaterfallInBodyIfs(
                      id, [](u32 lane) { return (lane & 1) == 0 && lane < 48; },
                      [](u32 lane) { return (lane & 1) == 0 ? ~1u : ~0u; });
              }},
             // The same read in a loop that every lane runs alike.
             {"kernel_wave_first_uniform_loop", 1,
              [](u32 id, u32) { return id + 1 + 7 * ((id & ~63u) + 1); }}},
            threads);
    }
}

// A loop over LDS that lanes leave at different rounds, in each round of a
// loop they also leave apart: both run in step over the group.
TEST(KernelWaveLoops, LdsLoopInADivergentLoop) {
    RunCases({{"kernel_lds_tree_in_loop", 1, LdsTreeInLoop, 256}});
}

// kernel_lds_alike_loop_in_if as the guest's lockstep runs it: each round's
// writes, then its reads.
u32 LdsAlikeLoopInIf(u32 id, u32) {
    if (id >= 48) return 0;
    std::array<u32, 64> v{};
    for (u32 l = 0; l < 48; ++l) {
        v[l] = l;
    }
    std::array<u32, 64> s{};
    for (u32 round = 0; round < 3; ++round) {
        for (u32 l = 0; l < 48; ++l) {
            s[l] = v[l];
        }
        for (u32 l = 0; l < 48; ++l) {
            v[l] = s[l ^ 8] + 1;
        }
    }
    return v[id];
}

// kernel_lds_exchange_loop as the guest's lockstep runs it.
u32 LdsExchangeLoop(u32 id, u32) {
    std::array<u32, 64> s{};
    std::array<u32, 64> v{};
    for (u32 l = 0; l < 64; ++l) {
        s[l] = 100 + l;
        v[l] = l;
    }
    for (u32 r = 0; r < 8; ++r) {
        for (u32 l = 0; l < 64; ++l) {
            if (TripCount(l) > r) s[l] = v[l];
        }
        for (u32 l = 0; l < 64; ++l) {
            if (TripCount(l) > r) v[l] = s[l ^ 8] + 1;
        }
    }
    return v[id];
}

// Loops over LDS that write a word and read another lane's in one round,
// across host subgroups: the round's write is ordered before its read, in a
// loop the lanes of an if run alike and in one they leave apart.
TEST(KernelWaveLoops, LdsWriteThenReadInEachRound) {
    RunCases({{"kernel_lds_alike_loop_in_if", 1, LdsAlikeLoopInIf, 256},
              {"kernel_lds_exchange_loop", 1, LdsExchangeLoop, 256}});
}

using Lanes = std::array<u32, 64>;
// One step of a round as the guest's lockstep runs it: every lane still in
// the loop takes it before any takes the next.
using Step = std::function<void(u32 l, Lanes& s, Lanes& v)>;

// The kernel_lds_loop_* loops: lane l runs TripCount(l) rounds of the
// steps, then v += 1; s[l] = 100 + l and v = l before them.
u32 LdsRounds(u32 id, const std::vector<Step>& steps) {
    Lanes s{};
    Lanes v{};
    for (u32 l = 0; l < 64; ++l) {
        s[l] = 100 + l;
        v[l] = l;
    }
    for (u32 r = 0; r < 8; ++r) {
        for (const Step& step : steps) {
            for (u32 l = 0; l < 64; ++l) {
                if (TripCount(l) > r) step(l, s, v);
            }
        }
        for (u32 l = 0; l < 64; ++l) {
            if (TripCount(l) > r) ++v[l];
        }
    }
    return v[id];
}

Case LdsRoundsCase(const char* kernel, std::vector<Step> steps) {
    return {kernel, 1, [steps](u32 id, u32) { return LdsRounds(id, steps); }, 256};
}

// LDS accesses inside an if or a loop of the body of a loop the lanes leave
// apart, against the round's other accesses across host subgroups.
TEST(KernelWaveLoops, LdsInsideTheRoundsIfsAndLoops) {
    const Step write = [](u32 l, Lanes& s, Lanes& v) { s[l] = v[l]; };
    const auto odd = [](u32 l) { return (l & 1) != 0; };
    RunCases({
        LdsRoundsCase("kernel_lds_loop_if_read", {write,
                                                  [&](u32 l, Lanes& s, Lanes& v) {
                                                      if (odd(l)) v[l] = s[l ^ 8];
                                                  }}),
        LdsRoundsCase("kernel_lds_loop_ifs", {[&](u32 l, Lanes& s, Lanes& v) {
                                                  if (odd(l)) s[l] = v[l];
                                              },
                                              [](u32 l, Lanes& s, Lanes& v) {
                                                  if ((l & 2) != 0) v[l] = s[l ^ 9];
                                              }}),
        LdsRoundsCase("kernel_lds_loop_if_both", {[&](u32 l, Lanes&, Lanes& v) {
                                                      if (odd(l)) v[l] += 2;
                                                  },
                                                  [&](u32 l, Lanes& s, Lanes& v) {
                                                      if (odd(l) && l < 48) s[l] = v[l];
                                                  },
                                                  [&](u32 l, Lanes& s, Lanes& v) {
                                                      if (odd(l) && l < 48) v[l] = s[l ^ 8];
                                                  }}),
        LdsRoundsCase("kernel_lds_loop_if_inner_loop", {[&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) s[l] = v[l];
                                                        },
                                                        [&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) v[l] = s[l ^ 8];
                                                        },
                                                        [&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) s[l] = v[l];
                                                        },
                                                        [&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) v[l] += s[l ^ 8];
                                                        },
                                                        [&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) s[l] = v[l];
                                                        },
                                                        [&](u32 l, Lanes& s, Lanes& v) {
                                                            if (odd(l)) v[l] += s[l ^ 8];
                                                        }}),
        LdsRoundsCase("kernel_lds_loop_inner_read",
                      {write, [](u32 l, Lanes& s, Lanes& v) { v[l] += s[l ^ 8]; },
                       [](u32 l, Lanes& s, Lanes& v) { v[l] += s[l ^ 8]; }}),
    });
}

// Operations over the whole guest wave give every lane the wave's answer.
TEST(KernelWaveLanes, EveryLaneIsExact) {
    RunCases({
        {"kernel_wave_lanes", 4, WaveLanes},
        {"kernel_wave_vote", 2, [](u32, u32 k) { return k == 0 ? 1u : 0u; }},
        {"kernel_wave_first_active", 1, [](u32, u32) { return 21u; }},
        // A first lane read where only part of the wave arrives, of a value
        // all lanes agree on.
        {"kernel_wave_first_uniform", 1,
         [](u32 id, u32) { return (id & 1) == 0 ? TripCount(9) + id : 0u; }},
    });
}

// The lane each swizzle pattern of kernel_wave_swizzle reads: bit-mask
// patterns within each 32 lanes, the quad pattern within each quad.
u32 SwizzleSource(u32 lane, u32 pattern) {
    if ((pattern & 0x8000) != 0) {
        return (lane & ~3u) | ((pattern >> (2 * (lane & 3))) & 3);
    }
    const u32 and_mask = pattern & 0x1F;
    const u32 or_mask = (pattern >> 5) & 0x1F;
    const u32 xor_mask = (pattern >> 10) & 0x1F;
    return (lane & ~31u) | (((lane & and_mask) | or_mask) ^ xor_mask);
}

// ds_swizzle reads other lanes of the guest wave, across host subgroups.
TEST(KernelWaveLanes, SwizzlesReadTheirLanesOfTheWave) {
    RunCases({{"kernel_wave_swizzle", 6, [](u32 id, u32 k) {
                   constexpr u32 patterns[6] = {0x041F, 0x401F, 0x0000, 0x7C1F, 0x0078, 0x801B};
                   const u32 lane = id & 63;
                   return 3 * ((id & ~63u) | SwizzleSource(lane, patterns[k])) + 1;
               }}});
}

// What needs the whole wave's mask or a lane's value where only part of the
// wave arrives is refused, not run over the host subgroup.
TEST(KernelWaveLanes, WholeWaveUsesInDivergentFlowAreRefused) {
    for (const char* kernel : {"kernel_wave_divergent_count", "kernel_wave_divergent_swizzle",
                               "kernel_wave_first_divergent"}) {
        SCOPED_TRACE(kernel);
        FixtureMemory memory;
        KernelRun run;
        run.kernel = kernel;
        const auto sharp =
            BufferSharp(memory.At(Out), 0, 256, SharpDword3(SelectXyzw, 4, Format32));
        std::copy(sharp.begin(), sharp.end(), run.user_data.begin());
        run.num_user_data = 4;
        const KernelResult result = RunKernel(run);
        EXPECT_NE(result.refused.find("non-uniform control flow"), std::string::npos)
            << result.refused;
    }
}

// A V# that adds the thread id indexes by the lane in the guest wave: two
// waves of a 128-thread group fill the same 64 elements.
TEST(KernelWaveLanes, AddTidIndexesByGuestLane) {
    FixtureMemory memory;
    memory.Write(Out, std::vector<u32>(64, 0xDEADBEEF));
    KernelRun run;
    run.kernel = "kernel_add_tid";
    run.group_size = 128;
    const u32 dword3 = SharpDword3(SelectXyzw, 4, Format32) | (1u << 23);
    const auto sharp = BufferSharp(memory.At(Out), 4, 64, dword3);
    std::copy(sharp.begin(), sharp.end(), run.user_data.begin());
    run.num_user_data = 4;
    const KernelResult result = RunKernel(run);
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> actual = memory.Read(Out, 64);
    for (u32 lane = 0; lane < 64; ++lane) {
        // Either wave's store may land last: lane or lane + 64, times 3.
        EXPECT_TRUE(actual[lane] == 3 * lane || actual[lane] == 3 * (lane + 64))
            << "element " << lane << ": " << actual[lane];
    }
}

} // namespace

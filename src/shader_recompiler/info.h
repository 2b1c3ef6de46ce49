// The part of a shader's record that descriptor assembly reads: where its
// user data and flat buffer are, and the per-thread snapshots that replace
// them while a draw is prepared.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/resource.h"

namespace Shader {

struct Info;

// One thread's stand-in user data for one Info while it prepares a draw.
struct UdSnapshot {
    const Info* info = nullptr;
    const u32* user_data = nullptr;
    u64 address_bias = 0;
    const u32* flat = nullptr;
    u32 user_data_dwords = 0;
    u32 flat_dwords = 0;
};
static_assert(sizeof(UdSnapshot) == 40);

struct Info {
    static constexpr std::size_t MaxUdSnapshots = 6;

    // Searched in order; the first entry keyed by an Info is used for it.
    inline static thread_local std::array<UdSnapshot, MaxUdSnapshots> ud_snapshots{};
    inline static thread_local u32 num_ud_snapshots = 0;

    // The user-data array descriptor dwords are read from, with its size:
    // this thread's snapshot for the Info, else the flat buffer, else the
    // user-data registers.
    std::span<const u32> SharpSource() const;
    // The address added to buffers patched with the program's address.
    u64 AddressBias() const;

    const u32* user_data = nullptr;
    u32 user_data_dwords = 0;
    std::vector<u32> flattened_ud_buf;
    const u32* flat_override = nullptr;
    u32 flat_override_dwords = 0;
    // The shader program's guest address.
    u64 pgm_base = 0;
};

inline std::span<const u32> Info::SharpSource() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        const UdSnapshot& entry = ud_snapshots[i];
        if (entry.info == this) {
            return {entry.user_data, entry.user_data != nullptr ? entry.user_data_dwords : 0};
        }
    }
    if (flat_override != nullptr) {
        return {flat_override, flat_override_dwords};
    }
    if (!flattened_ud_buf.empty()) {
        return flattened_ud_buf;
    }
    return {user_data, user_data != nullptr ? user_data_dwords : 0};
}

inline u64 Info::AddressBias() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        if (ud_snapshots[i].info == this) {
            return ud_snapshots[i].address_bias;
        }
    }
    return pgm_base;
}

} // namespace Shader

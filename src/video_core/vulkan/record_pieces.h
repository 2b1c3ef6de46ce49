// Arrays a recorded command points to are kept in a record chunk of fixed
// size, so a long array is recorded as several commands over its pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "common/types.h"

namespace Vulkan {

// Far below a record chunk's size, leaving room for the commands themselves.
constexpr std::size_t RecordPieceBytes = 32 * 1024;

// Calls record(piece) for consecutive pieces of items of at most
// RecordPieceBytes each; once, with an empty piece, when items is empty.
template <typename T, typename F> void ForEachRecordPiece(std::span<const T> items, F&& record) {
    constexpr std::size_t most = RecordPieceBytes / sizeof(T);
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(items.size() - at, most);
        record(items.subspan(at, piece));
        at += piece;
    } while (at < items.size());
}

} // namespace Vulkan

/*
 * Maps guest ranges onto per-region managers and applies each query or state change piece by
 * piece. CreateRegion fills the table from a pool of managers, while the other methods here pass
 * over regions that do not exist. An entry, once set, is not replaced, so managers can be used
 * without the creation lock.
 */
#include "video_core/buffer_cache/memory_tracker.h"

namespace VideoCore {

// The trailing parentheses value-initialize the table, so every region starts out null.
MemoryTracker::MemoryTracker(const PageManager* page_manager_, u32 readbacks_mode_)
    : page_manager{page_manager_},
      readbacks_mode{readbacks_mode_}, top{new std::atomic<RegionManager*>[NumRegions]()} {}

MemoryTracker::~MemoryTracker() = default;

RegionManager* MemoryTracker::CreateRegion(u64 index) {
    if (RegionManager* manager = GetRegion(index)) {
        return manager;
    }
    if (index >= NumRegions) {
        return nullptr;
    }
    std::scoped_lock lock{create_mutex};
    // Another thread may have created the region between the first look and taking the lock.
    if (RegionManager* manager = top[index].load(std::memory_order_relaxed)) {
        return manager;
    }
    if (free_list.empty()) {
        RegionBlock& block = *blocks.emplace_back(std::make_unique<RegionBlock>());
        for (RegionManager& manager : block) {
            manager.Init(page_manager, 0, readbacks_mode);
        }
        // Pushed in reverse, so that taking from the back hands out the block's managers in order.
        for (auto it = block.rbegin(); it != block.rend(); ++it) {
            free_list.push_back(&*it);
        }
    }
    RegionManager* manager = free_list.back();
    free_list.pop_back();
    // The manager gets its real base address before it is published; region 3 starts at 0x3000000.
    manager->Init(page_manager, index << RegionShift, readbacks_mode);
    top[index].store(manager, std::memory_order_release);
    return manager;
}

bool MemoryTracker::IsRegionCpuModified(u64 address, u64 size) const {
    bool modified = false;
    ForEachExistingRegion(address, size, [&](RegionManager& manager, u64 offset, u64 piece) {
        modified = modified || manager.IsModified(Type::Cpu, offset, piece);
    });
    return modified;
}

bool MemoryTracker::IsRegionGpuModified(u64 address, u64 size) const {
    bool modified = false;
    ForEachExistingRegion(address, size, [&](RegionManager& manager, u64 offset, u64 piece) {
        modified = modified || manager.IsModified(Type::Gpu, offset, piece);
    });
    return modified;
}

void MemoryTracker::MarkRegionAsCpuModified(u64 address, u64 size) {
    ForEachRegion(address, size, false, [](RegionManager& manager, u64 offset, u64 piece) {
        manager.ChangeState(StateOp::Set, StateOp::Leave, true, offset, piece);
    });
}

// Without mark_cpu the CPU bits stay as they are.
void MemoryTracker::UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) {
    ForEachRegion(address, size, false, [=](RegionManager& manager, u64 offset, u64 piece) {
        manager.ChangeState(mark_cpu ? StateOp::Set : StateOp::Leave, StateOp::Clear, true, offset,
                            piece);
    });
}

void MemoryTracker::ExtendWriteFault(u64 address, u64 size) {
    ForEachRegion(address, size, false, [](RegionManager& manager, u64 offset, u64 piece) {
        manager.ExtendWriteFault(offset, piece);
    });
}

// Every region is visited even after a hit, as the others must still be marked.
bool MemoryTracker::MarkCpuUnlessGpuModified(u64 address, u64 size) {
    bool gpu_found = false;
    ForEachRegion(address, size, false, [&](RegionManager& manager, u64 offset, u64 piece) {
        gpu_found |= manager.MarkCpuUnlessGpuModified(offset, piece);
    });
    return gpu_found;
}

} // namespace VideoCore

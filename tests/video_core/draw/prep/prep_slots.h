#pragma once

#include "video_core/draw/prep.h"

// Whether the workers have filled every slot of the submission.
inline bool EverySlotFilled(const Vulkan::DrawPreparation::Submission& submission) {
    for (u32 i = 0; i < submission.num_draws; ++i) {
        if (submission.draws[i].status.load() == 0) return false;
    }
    return true;
}

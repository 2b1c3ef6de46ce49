// The few runtime symbols a parser compiled on its own needs: fail() throws
// instead of ending the process, so one input's rejection ends one run.
#pragma once

namespace fuzz {

struct Failed {
    const char* message;
};

} // namespace fuzz

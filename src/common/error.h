// Text of host error codes.
#pragma once

#include <string>

namespace Common {

// The host's description of an errno value, or
// "(FormatMessageA failed to format error)" when it has none.
std::string NativeErrorToString(int error);
// NativeErrorToString of the calling thread's errno.
std::string GetLastErrorMsg();

} // namespace Common

#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace Common {

std::string NativeErrorToString(int error) {
    // Unlike strerror this answers null for a code without a description,
    // instead of inventing "Unknown error N".
    const char* text = strerrordesc_np(error);
    if (text == nullptr) return "(FormatMessageA failed to format error)";
    return text;
}

std::string GetLastErrorMsg() {
    return NativeErrorToString(errno);
}

} // namespace Common

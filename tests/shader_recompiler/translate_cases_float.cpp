#include "translate_cases.h"

namespace TranslateCases {

namespace {

const std::vector<Case> cases = {};

} // namespace

std::span<const Case> FloatCases() {
    return cases;
}

} // namespace TranslateCases

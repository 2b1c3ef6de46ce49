#include "translate_cases.h"

namespace TranslateCases {

namespace {

const std::vector<Case> cases = {};

} // namespace

std::span<const Case> ConversionCases() {
    return cases;
}

} // namespace TranslateCases

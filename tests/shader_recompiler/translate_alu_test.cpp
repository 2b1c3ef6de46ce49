// Every case table of the translator through the IR evaluator: the wave
// state the translated block leaves must be the reference's, with no
// undefined value reaching it.
#include <gtest/gtest.h>

#include "translate_cases.h"
#include "translate_support.h"

namespace {

using namespace TranslateCases;

void RunFamily(std::string_view fixture) {
    for (const Family& family : Families()) {
        if (family.fixture != fixture) continue;
        for (const Case& c : family.cases) {
            TranslateTest::RunCase(family, c);
        }
        return;
    }
    FAIL() << "no family " << fixture;
}

TEST(TranslateAlu, Scalar) {
    RunFamily("translate_scalar");
}
TEST(TranslateAlu, Operands) {
    RunFamily("translate_operands");
}
TEST(TranslateAlu, Packed) {
    RunFamily("translate_packed");
}
TEST(TranslateAlu, Integer) {
    RunFamily("translate_integer");
}
TEST(TranslateAlu, Float) {
    RunFamily("translate_float");
}
TEST(TranslateAlu, Compare) {
    RunFamily("translate_compare");
}
TEST(TranslateAlu, Conversion) {
    RunFamily("translate_convert");
}
TEST(TranslateAlu, Lanes) {
    RunFamily("translate_lanes");
}

} // namespace

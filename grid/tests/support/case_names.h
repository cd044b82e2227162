#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kivo::grid::test {

// The name GoogleTest shows for a table case: its `name` with every character that is not a
// letter or digit turned into '_'.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name(info.param.name);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

} // namespace kivo::grid::test

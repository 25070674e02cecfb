// case_names.h -- readable names for the cases of parameterized tests.
//
// gtest names a case by its index and prints its parameter as raw bytes,
// which ctest then shows in every test's name. A table whose cases carry a
// `name` gets that name for both: `case_name` as the name generator, and
// the PrintTo below for the printout. Tables without a name field make
// theirs from a message with test_name_of.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

// The text as a test name: letters and digits kept, every other byte '_'.
inline std::string test_name_of(std::string_view text) {
    std::string name;
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += keep ? c : '_';
    }
    return name.empty() ? "empty" : name;
}

// The name generator for a table of cases with a `name`.
struct case_name {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const {
        return test_name_of(info.param.name);
    }
};

// Found by argument-dependent lookup for the case records that test files
// declare in their own unnamed namespace (one per file, this one included).
namespace {
template <typename Case>
    requires requires(const Case &c) { std::string_view(c.name); }
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}
} // namespace

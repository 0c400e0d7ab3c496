// The tables of cases in tests/data/, which the tests in C++ and in Python both read, so that a
// rule the two languages each implement is held to one set of cases: one case a line, its
// fields between '|' with the spaces about them dropped; blank lines and '#' lines are comments.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vexa::test {

// The cases of tests/data/<name> under the source tree, each with exactly `fields` fields (the
// missing ones empty); none when the file cannot be read, which a test should assert against.
inline std::vector<std::vector<std::string>> ReadCaseTable(const std::string &name, std::size_t fields) {
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/tests/data/" + name);
    std::vector<std::vector<std::string>> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '|');) {
            const std::size_t first = field.find_first_not_of(' '), last = field.find_last_not_of(' ');
            f.push_back(first == std::string::npos ? std::string() : field.substr(first, last - first + 1));
        }
        f.resize(fields);
        cases.push_back(f);
    }
    return cases;
}

// The numbers of a field, separated by spaces ("nan" and "inf" as the C library reads them).
inline std::vector<double> Numbers(const std::string &field) {
    std::istringstream in(field);
    std::vector<double> out;
    for (std::string t; in >> t;) out.push_back(std::stod(t));
    return out;
}

}  // namespace vexa::test

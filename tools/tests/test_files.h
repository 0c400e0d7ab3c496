// Whole files read and written as bytes, for the tools' tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tools_test {

inline std::string Read(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void Write(const std::filesystem::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// An empty scratch folder of a test, under VEXA_TEST_WORK.
inline std::filesystem::path WorkDir(const std::string &name) {
    const char *base = std::getenv("VEXA_TEST_WORK");
    std::filesystem::path dir = std::filesystem::path(base != nullptr ? base : "tools-test") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tools_test

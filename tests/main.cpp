// The test programs' entry point. On Windows the standard output is switched to binary mode, so
// that the list of tests (--gtest_list_tests, read when ctest lists the cases) has plain line
// ends under Wine too.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char **argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

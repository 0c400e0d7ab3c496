# Writes a C++ source that holds a file's bytes as a character array, so that the program
# carries its page and fetches nothing:
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<identifier> -P embed.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}: do not edit.\n#include <cstddef>\n\nnamespace vexa::scan::live {\n\n"
  "extern const char ${NAME}[];\nextern const std::size_t ${NAME}Size;\n"
  "const char ${NAME}[] = {\n    ${bytes}'\\0'};\nconst std::size_t ${NAME}Size = ${size};\n\n}  // namespace vexa::scan::live\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

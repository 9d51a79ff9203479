# cmake -DIN=<file> -DOUT=<source> -DNAME=<qualified name> -P embed_file.cmake
#
# Writes a C++ source that defines `const unsigned char <NAME>[]` with the bytes of IN and
# `const size_t <NAME>Size` with their count, so that a program carries a data file inside it.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes per line.
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${NAME}")
set(ns "${CMAKE_MATCH_1}")
set(var "${CMAKE_MATCH_2}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated from ${from} at build time. Do not edit.
#include <cstddef>
namespace ${ns} {
extern const unsigned char ${var}[];
extern const size_t ${var}Size;
const unsigned char ${var}[] = {
${bytes}};
const size_t ${var}Size = ${size};
}  // namespace ${ns}
")
file(RENAME "${OUT}.tmp" "${OUT}")

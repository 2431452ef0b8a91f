# cmake -DIN=<text file> -DOUT=<cpp file> -DSYMBOL=<name> -P EmbedText.cmake
# Writes the file's bytes as a C++ array, so the text is compiled in unchanged
# whatever its encoding.
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _row)
string(REGEX REPLACE "(${_row})" "\\1\n  " _bytes "${_bytes}")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n"
"#include <cstddef>\n"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const std::size_t ${SYMBOL}Size;\n"
"const unsigned char ${SYMBOL}[] = {\n  ${_bytes}0x00};\n"
"const std::size_t ${SYMBOL}Size = ${_size};\n")
file(RENAME ${OUT}.tmp ${OUT})

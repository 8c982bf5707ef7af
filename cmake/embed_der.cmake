# Writes the bytes of IN as a C++ array definition into OUT:
#   cmake -DIN=cert.der -DOUT=cert.cpp -DNAME=symbol -P embed_der.cmake
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _n)
math(EXPR _size "${_n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUT}" "// Made at build time from ${IN}.\n#include <stdint.h>\n\n"
  "extern const uint8_t ${NAME}[] = {\n    ${_bytes}\n};\n"
  "extern const uint32_t ${NAME}_size = ${_size};\n")

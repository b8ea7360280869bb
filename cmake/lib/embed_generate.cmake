# Writes OUTPUT: a C++ source defining quobrel::embedded::SYMBOL as a string_view over INPUT's bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
# Break the initialiser into lines so compilers and editors cope.
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',){32}))" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace quobrel::embedded {\n"
  "static const char ${SYMBOL}_bytes[${size} + 1] = {\n${body}'\\0'};\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${size});\n"
  "}  // namespace quobrel::embedded\n")

# Writes OUTPUT: a C++ source holding the stop-word lists of INPUT (stopwords-iso's JSON) for the
# languages named in LANGUAGES, in that order, as arrays of string_view in list order.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DLANGUAGES=ru;zh;... -P stopwords_generate.cmake
file(READ "${INPUT}" doc)
set(arrays "")
set(table "")
set(count 0)
foreach(lang IN LISTS LANGUAGES)
  string(JSON words GET "${doc}" "${lang}")
  string(JSON n LENGTH "${words}")
  if(n EQUAL 0)
    message(FATAL_ERROR "stop-word list '${lang}' is empty or missing in ${INPUT}")
  endif()
  math(EXPR last "${n} - 1")
  set(body "")
  foreach(i RANGE ${last})
    string(JSON word GET "${words}" ${i})
    # Only the two characters that end or escape a C++ string literal need care; the pinned
    # lists hold no control characters.
    string(REPLACE "\\" "\\\\" word "${word}")
    string(REPLACE "\"" "\\\"" word "${word}")
    string(APPEND body "    \"${word}\",\n")
  endforeach()
  string(REPLACE "-" "_" ident "${lang}")
  string(APPEND arrays "constexpr std::string_view k_${ident}[] = {\n${body}};\n")
  string(APPEND table "    StopWordList{\"${lang}\", k_${ident}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"lang/stopword_lists.h\"\n"
  "namespace quobrel::embedded {\n"
  "namespace {\n${arrays}}  // namespace\n"
  "const std::array<StopWordList, ${count}> STOPWORD_LISTS = {{\n${table}}};\n"
  "}  // namespace quobrel::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

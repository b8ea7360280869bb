# Stop-word lists of the languages the stop-word sets serve (stopwords-iso, pinned in
# third_party/package.json), compiled into the library as arrays of string_view.
set(QUOBREL_STOPWORDS_JSON "${QUOBREL_NODE_MODULES}/stopwords-iso/stopwords-iso.json")
# Order matters: it is the order of quobrel::embedded::STOPWORD_LISTS (English last).
set(QUOBREL_STOPWORD_LANGUAGES
  ru zh es pt it fr de uk ar hi ja pl ko da sv fi tr nl hu cs el ro vi id en)
set(_stopwords_out "${CMAKE_BINARY_DIR}/embedded/stopword_lists.cpp")
add_custom_command(
  OUTPUT "${_stopwords_out}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${QUOBREL_STOPWORDS_JSON} -DOUTPUT=${_stopwords_out}
          "-DLANGUAGES=${QUOBREL_STOPWORD_LANGUAGES}"
          -P "${CMAKE_SOURCE_DIR}/tools/stopwords_generate.cmake"
  DEPENDS "${QUOBREL_STOPWORDS_JSON}" "${CMAKE_SOURCE_DIR}/tools/stopwords_generate.cmake"
  COMMENT "Embedding stop-word lists"
  VERBATIM)
target_sources(quobrel PRIVATE "${_stopwords_out}")

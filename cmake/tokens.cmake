# Byte-pair-encoding vocabularies: converted at build time from the tiktoken npm package into a
# compact binary that is embedded in the library.
enable_language(ASM)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUOBREL_TIKTOKEN_ENCODERS "${QUOBREL_NODE_MODULES}/tiktoken/encoders")
set(QUOBREL_BPE_OUT "${CMAKE_BINARY_DIR}/generated/tokens")
set(QUOBREL_BPE_INPUTS)
foreach(enc IN ITEMS o200k_base cl100k_base p50k_base p50k_edit r50k_base)
  list(APPEND QUOBREL_BPE_INPUTS "${QUOBREL_TIKTOKEN_ENCODERS}/${enc}.json")
endforeach()
set(QUOBREL_BPE_BINARIES)
foreach(table IN ITEMS o200k_base cl100k_base p50k_base r50k_base)
  list(APPEND QUOBREL_BPE_BINARIES "${QUOBREL_BPE_OUT}/${table}.bpe")
endforeach()

add_custom_command(
  OUTPUT "${QUOBREL_BPE_OUT}/bpe_data.S" "${QUOBREL_BPE_OUT}/bpe_specs.cpp" ${QUOBREL_BPE_BINARIES}
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/gen_bpe_data.py"
          "${QUOBREL_TIKTOKEN_ENCODERS}" "${QUOBREL_BPE_OUT}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/gen_bpe_data.py" ${QUOBREL_BPE_INPUTS}
  COMMENT "Converting the tiktoken vocabularies"
  VERBATIM)

# The lookup tables (hash table, filter, direct tables) are built here too, by a host tool that
# shares the library's builder, and embedded as read-only data: a process reads them in place.
add_executable(quobrel_gen_bpe_tables "${CMAKE_SOURCE_DIR}/tools/gen_bpe_tables.cpp"
  "${CMAKE_SOURCE_DIR}/src/tokens/bpe_build.cpp" "${CMAKE_SOURCE_DIR}/src/tokens/char_class.cpp"
  "${CMAKE_SOURCE_DIR}/src/text/properties.cpp")
target_include_directories(quobrel_gen_bpe_tables PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(quobrel_gen_bpe_tables PRIVATE PkgConfig::ICU)
set(QUOBREL_BPE_TABLES)
foreach(table IN ITEMS o200k_base cl100k_base p50k_base r50k_base)
  add_custom_command(
    OUTPUT "${QUOBREL_BPE_OUT}/${table}.bpt"
    COMMAND quobrel_gen_bpe_tables "${QUOBREL_BPE_OUT}/${table}.bpe" "${QUOBREL_BPE_OUT}/${table}.bpt"
    DEPENDS quobrel_gen_bpe_tables "${QUOBREL_BPE_OUT}/${table}.bpe"
    COMMENT "Building the ${table} lookup tables"
    VERBATIM)
  list(APPEND QUOBREL_BPE_TABLES "${QUOBREL_BPE_OUT}/${table}.bpt")
endforeach()
# The pre-tokenisation classes of the Basic Multilingual Plane, from ICU at build time.
add_custom_command(
  OUTPUT "${QUOBREL_BPE_OUT}/char_classes.bin"
  COMMAND quobrel_gen_bpe_tables --char-classes "${QUOBREL_BPE_OUT}/char_classes.bin"
  DEPENDS quobrel_gen_bpe_tables
  COMMENT "Building the pre-tokenisation character classes"
  VERBATIM)
list(APPEND QUOBREL_BPE_TABLES "${QUOBREL_BPE_OUT}/char_classes.bin")
add_custom_target(quobrel_bpe_tables DEPENDS ${QUOBREL_BPE_TABLES})
add_dependencies(quobrel quobrel_bpe_tables)

set_source_files_properties("${QUOBREL_BPE_OUT}/bpe_data.S" PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${QUOBREL_BPE_TABLES}")
target_sources(quobrel PRIVATE "${QUOBREL_BPE_OUT}/bpe_data.S" "${QUOBREL_BPE_OUT}/bpe_specs.cpp")

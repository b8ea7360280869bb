# quobrel_embed_file(<target> <symbol> <file>)
# Compiles the bytes of <file> into <target> as
#   extern "C++" const std::string_view quobrel::embedded::<symbol>;
# declared by the caller. Suited to small files (tens of kilobytes); large vocabularies use their
# own generators.
function(quobrel_embed_file target symbol file)
  set(out "${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DSYMBOL=${symbol} -DINPUT=${file} -DOUTPUT=${out}
            -P "${CMAKE_SOURCE_DIR}/cmake/lib/embed_generate.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/lib/embed_generate.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

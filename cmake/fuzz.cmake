# libFuzzer targets: every fuzz/<name>_fuzz.cpp becomes the executable <name>_fuzz, linked with a
# coverage-instrumented copy of the engine and the exported interface (target quobrel_fuzzcov:
# src/ and bindings/, include/ on the include path); an optional fuzz/<name>_seeds.cpp becomes
# <name>_fuzz_seeds, a program that writes a seed corpus into the directory it is given.
# In the sanitizer build with clang each target also gets a bounded ctest run through
# scripts/fuzz.sh (QUOBREL_FUZZ_SECONDS seconds).

if(QUOBREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUOBREL_FUZZ_DEFAULT ON)
else()
  set(QUOBREL_FUZZ_DEFAULT OFF)
endif()
option(QUOBREL_FUZZ "Build the libFuzzer targets (clang sanitizer builds)" ${QUOBREL_FUZZ_DEFAULT})
set(QUOBREL_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs under ctest")

# Deferred to the end of the top-level directory, so that the engine target has every source,
# include directory and library that other modules add to it.
function(quobrel_add_fuzz_targets)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
  if(NOT fuzz_sources)
    return()
  endif()

  # The engine again, with coverage feedback for the fuzzer, and the exported interface's sources
  # (bindings/) so that a target can drive the library through it. The regular library stays
  # uninstrumented so that the other sanitizer tests do not pay for it.
  get_target_property(sources quobrel SOURCES)
  file(GLOB binding_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bindings/*.cpp")
  add_library(quobrel_fuzzcov STATIC EXCLUDE_FROM_ALL ${sources} ${binding_sources})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES
          INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value quobrel ${prop})
    if(value)
      set_property(TARGET quobrel_fuzzcov PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(deps quobrel MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(quobrel_fuzzcov ${deps})
  endif()
  if(EXISTS "${CMAKE_SOURCE_DIR}/include")
    target_include_directories(quobrel_fuzzcov PUBLIC "${CMAKE_SOURCE_DIR}/include")
  endif()
  target_compile_options(quobrel_fuzzcov PRIVATE -fsanitize=fuzzer-no-link)

  foreach(src IN LISTS fuzz_sources)
    get_filename_component(base "${src}" NAME_WE)  # <name>_fuzz
    string(REGEX REPLACE "_fuzz$" "" name "${base}")
    add_executable(${base} "${src}")
    target_link_libraries(${base} PRIVATE quobrel_fuzzcov)
    target_compile_options(${base} PRIVATE -fsanitize=fuzzer)
    target_link_options(${base} PRIVATE -fsanitize=fuzzer)
    set(seeds_src "${CMAKE_SOURCE_DIR}/fuzz/${name}_seeds.cpp")
    if(EXISTS "${seeds_src}")
      add_executable(${base}_seeds "${seeds_src}")
      target_link_libraries(${base}_seeds PRIVATE quobrel)
    endif()
    if(QUOBREL_BUILD_TESTS)
      add_test(NAME fuzz_${name}
               COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fuzz.sh" ${name} ${QUOBREL_FUZZ_SECONDS}
                       --build-dir "${CMAKE_BINARY_DIR}" --no-build)
      math(EXPR timeout "${QUOBREL_FUZZ_SECONDS} * 3 + 120")
      set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT ${timeout} LABELS fuzz RUN_SERIAL FALSE)
    endif()
  endforeach()
endfunction()

if(QUOBREL_FUZZ)
  cmake_language(DEFER CALL quobrel_add_fuzz_targets)
endif()

# The exported C interface (bindings/*.cpp -> libquobrel_ffi.so): its sources mark the exported
# symbols with default visibility through QUOBREL_API.
target_compile_definitions(quobrel_ffi PRIVATE QUOBREL_BUILDING_FFI)
target_include_directories(quobrel_ffi PRIVATE "${CMAKE_SOURCE_DIR}/bindings")
target_compile_options(quobrel_ffi PRIVATE -Wall -Wextra)

# The libFuzzer target fuzz/ffi_fuzz.cpp calls the exports, so it compiles the binding sources in
# (with the target's coverage instrumentation). The fuzz targets are created by a deferred call in
# cmake/fuzz.cmake; deferring twice runs this after it, whatever the include order.
function(quobrel_ffi_fuzz_sources)
  if(TARGET ffi_fuzz)
    target_sources(ffi_fuzz PRIVATE ${QUOBREL_FFI_SOURCES})
    target_include_directories(ffi_fuzz PRIVATE "${CMAKE_SOURCE_DIR}/include"
                                                "${CMAKE_SOURCE_DIR}/bindings")
    target_compile_definitions(ffi_fuzz PRIVATE QUOBREL_BUILDING_FFI)
  endif()
endfunction()
cmake_language(DEFER CALL cmake_language DEFER CALL quobrel_ffi_fuzz_sources)

# The example host program: loads libquobrel_ffi.so at run time (see scripts/run.sh).
add_executable(quobrel_host "${CMAKE_SOURCE_DIR}/examples/quobrel_host.c")
target_include_directories(quobrel_host PRIVATE "${CMAKE_SOURCE_DIR}/include")
target_link_libraries(quobrel_host PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(quobrel_host PRIVATE -Wall -Wextra)
set_target_properties(quobrel_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_dependencies(quobrel_host quobrel_ffi)
if(QUOBREL_SANITIZE)
  # The instrumented library is C++ and expects the C++ part of the UBSan runtime, which only a
  # C++ link brings into the program that loads it.
  set_target_properties(quobrel_host PROPERTIES LINKER_LANGUAGE CXX)
endif()

# bench/ffi_bench.cpp measures the boundary, so it compiles the binding sources in as well. The
# benchmark targets are created after this file is read; a deferred call sees them.
function(quobrel_ffi_bench_sources)
  if(TARGET ffi_bench)
    target_sources(ffi_bench PRIVATE ${QUOBREL_FFI_SOURCES})
    target_include_directories(ffi_bench PRIVATE "${CMAKE_SOURCE_DIR}/include"
                                                 "${CMAKE_SOURCE_DIR}/bindings")
    target_compile_definitions(ffi_bench PRIVATE QUOBREL_BUILDING_FFI)
  endif()
endfunction()
cmake_language(DEFER CALL quobrel_ffi_bench_sources)

# The exported interface: host tests in Python (ctypes, as a generated binding calls the library)
# against the built libquobrel_ffi.so, and in-process GoogleTest executables that compile the
# binding sources in.

file(GLOB QUOBREL_FFI_HOST_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/test_*.py")

set(QUOBREL_FFI_HOST_ENV
    "QUOBREL_FFI_LIB=$<TARGET_FILE:quobrel_ffi>"
    "QUOBREL_HOST=$<TARGET_FILE:quobrel_host>"
    "QUOBREL_SAMPLE=${CMAKE_SOURCE_DIR}/examples/sample_request.json")
if(QUOBREL_SANITIZE)
  # The library is instrumented but Python is not: load the sanitizer runtime first. Python's own
  # allocations are not ours to judge, so leak checking is left to the in-process tests and the
  # fuzzer.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE QUOBREL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND QUOBREL_FFI_HOST_ENV
       "LD_PRELOAD=${QUOBREL_ASAN_RUNTIME}"
       "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

foreach(script IN LISTS QUOBREL_FFI_HOST_TESTS)
  get_filename_component(stem "${script}" NAME_WE)
  add_test(NAME ffi_host_${stem}
           COMMAND "${Python3_EXECUTABLE}" -m unittest -v ${stem}
           WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/host")
  set_tests_properties(ffi_host_${stem} PROPERTIES ENVIRONMENT "${QUOBREL_FFI_HOST_ENV}"
                       TIMEOUT 300 LABELS ffi)
endforeach()

# In-process tests of the binding layer (tests/bindings/*_test.cpp) link its sources directly.
file(GLOB QUOBREL_FFI_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bindings/*_test.cpp")
foreach(src IN LISTS QUOBREL_FFI_TEST_SOURCES)
  get_filename_component(stem "${src}" NAME_WE)
  target_sources(bindings_${stem} PRIVATE ${QUOBREL_FFI_SOURCES})
  target_include_directories(bindings_${stem} PRIVATE "${CMAKE_SOURCE_DIR}/include"
                                                      "${CMAKE_SOURCE_DIR}/bindings")
  target_compile_definitions(bindings_${stem} PRIVATE QUOBREL_BUILDING_FFI)
endforeach()

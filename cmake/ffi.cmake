# The exported C interface (bindings/*.cpp -> libquobrel_ffi.so): its sources mark the exported
# symbols with default visibility through QUOBREL_API.
target_compile_definitions(quobrel_ffi PRIVATE QUOBREL_BUILDING_FFI)
target_include_directories(quobrel_ffi PRIVATE "${CMAKE_SOURCE_DIR}/bindings")
target_compile_options(quobrel_ffi PRIVATE -Wall -Wextra)

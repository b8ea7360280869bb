# The include graph of src/ and bindings/ runs downward only (scripts/check_layers.py), and the
# checker itself finds the faults it is meant to find.
add_test(NAME check_layers
         COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/check_layers.py"
                 "${CMAKE_SOURCE_DIR}")
add_test(NAME check_layers_self_test
         COMMAND "${Python3_EXECUTABLE}" -m unittest -v test_check_layers
         WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/scripts")
set_tests_properties(check_layers check_layers_self_test PROPERTIES TIMEOUT 120
                     ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

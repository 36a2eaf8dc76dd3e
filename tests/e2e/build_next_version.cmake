# Builds the loader once more as the next version, with the test build's CA and update key, so the
# self-update run has a real newer build to install. Run with cmake -P; every value comes from -D.
#   SOURCE_DIR BINARY_DIR GENERATOR BUILD_TYPE C_COMPILER CXX_COMPILER VERSION CA_FILE PUBKEY JOBS BACKEND
foreach(_name SOURCE_DIR BINARY_DIR GENERATOR VERSION CA_FILE PUBKEY JOBS BACKEND)
  if("${${_name}}" STREQUAL "")
    message(FATAL_ERROR "build_next_version.cmake needs -D${_name}=...")
  endif()
endforeach()

# Configured anew each time: a changed key or CA of the test build must reach this tree too.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DQUILLORE_TEST_VERSION=${VERSION}
    -DQUILLORE_TEST_BUILD=ON
    -DQUILLORE_BUILD_TESTS=OFF
    -DQUILLORE_EXTRA_CA_FILE=${CA_FILE}
    -DQUILLORE_UPDATE_PUBKEY=${PUBKEY}
    -DQUILLORE_BACKEND=${BACKEND}
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target quillore-loader -j ${JOBS}
  COMMAND_ERROR_IS_FATAL ANY)

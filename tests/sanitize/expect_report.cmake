# Runs PROGRAM FAULT and passes only if it failed and printed REPORT: a sanitizer that reports and
# carries on with exit code 0 (recovering UBSan, say) would let every test pass.
execute_process(COMMAND ${PROGRAM} ${FAULT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${REPORT}" found)
if(rc EQUAL 0 OR found EQUAL -1)
  message(FATAL_ERROR "fault ${FAULT}: exit ${rc}; expected a failing exit and the report \"${REPORT}\"\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "fault ${FAULT}: exit ${rc}, reported")

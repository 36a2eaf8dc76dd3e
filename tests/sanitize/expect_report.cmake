# Runs PROGRAM FAULT and passes only if it failed, printed REPORT and did not print "survived".
execute_process(COMMAND ${PROGRAM} ${FAULT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${REPORT}" found)
if(rc EQUAL 0 OR found EQUAL -1 OR out MATCHES "survived")
  message(FATAL_ERROR "fault ${FAULT}: exit ${rc}; expected a failing exit and the report \"${REPORT}\"\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "fault ${FAULT}: exit ${rc}, reported")

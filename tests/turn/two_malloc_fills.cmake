# Runs one test of PROGRAM (gtest FILTER) twice, with the allocator filling
# fresh and freed memory with two different bytes, and compares the digest
# lines the runs print: output that depended on memory never written would
# differ between them.
set(digests)
foreach(fill 85 170)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MALLOC_PERTURB_=${fill} ${PROGRAM} --gtest_filter=${FILTER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "MALLOC_PERTURB_=${fill}: the test failed\n${output}")
  endif()
  string(REGEX MATCH "digest: [0-9a-f]+" digest "${output}")
  if(NOT digest)
    message(FATAL_ERROR "MALLOC_PERTURB_=${fill}: no digest printed\n${output}")
  endif()
  list(APPEND digests "${digest}")
endforeach()
list(GET digests 0 first)
list(GET digests 1 second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the two fills read differently: ${first} against ${second}")
endif()

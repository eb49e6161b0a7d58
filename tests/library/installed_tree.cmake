# Installs the build into a fresh prefix and runs the installed tool there:
# the tool finds both libraries in the installed tree, and the mixer
# library finds the host beside itself. Run with -DBUILD=<build dir>
# -DPREFIX=<scratch prefix>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "install failed: ${installed}")
endif()
# Nothing of the build tree may be reached: no library search path of its own.
set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND "${PREFIX}/bin/orvamix" demo --quiet -o "${PREFIX}/demo.wav" RESULT_VARIABLE ran
                ERROR_VARIABLE errors)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the installed tool failed (${ran}): ${errors}")
endif()
execute_process(COMMAND "${PREFIX}/bin/orvamix" info "${PREFIX}/demo.wav" RESULT_VARIABLE read OUTPUT_VARIABLE info)
if(NOT read EQUAL 0)
  message(FATAL_ERROR "the installed tool could not read its own mix (${read})")
endif()
file(REMOVE_RECURSE "${PREFIX}")

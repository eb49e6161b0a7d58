# Installs the build into a fresh prefix and runs the installed tool there:
# the tool finds both libraries in the installed tree, and the mixer
# library finds the host beside itself. The libraries are installed under
# their full versions with the soname and development links beside them, and
# the tool's manual page reads with man. Run with -DBUILD=<build dir>
# -DPREFIX=<scratch prefix>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "install failed: ${installed}")
endif()
foreach(link liborva.so liborva.so.2 liborvamix.so liborvamix.so.2)
  if(NOT IS_SYMLINK "${PREFIX}/lib/${link}")
    message(FATAL_ERROR "lib/${link} is not a link to the versioned library")
  endif()
endforeach()
file(GLOB versioned RELATIVE "${PREFIX}/lib" "${PREFIX}/lib/liborva*.so.2.*")
list(LENGTH versioned count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected liborva.so.2.x.y and liborvamix.so.2.x.y, found: ${versioned}")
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
set(ENV{MANWIDTH} 80)
execute_process(COMMAND man -M "${PREFIX}/share/man" -P cat orvamix RESULT_VARIABLE shown OUTPUT_VARIABLE page
                ERROR_VARIABLE errors)
if(NOT shown EQUAL 0 OR NOT page MATCHES "EXIT STATUS")
  message(FATAL_ERROR "man orvamix from the installed tree failed (${shown}): ${errors}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

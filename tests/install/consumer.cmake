# Installs the build into a fresh prefix, then configures, builds and runs
# the consumer project (examples/consumer) against it twice: once found with
# find_package (with an add-on of the host beside), once with pkg-config. Nothing of the build tree is on any
# search path. Run with -DBUILD= -DPREFIX= -DSOURCE= -DWORK= -DC_COMPILER=
# -DCXX_COMPILER=.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}" "${WORK}")
run("install" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}")
set(ENV{LD_LIBRARY_PATH} "")
set(ENV{CMAKE_PREFIX_PATH} "")

foreach(way find_package pkg-config)
  set(dir "${WORK}/${way}")
  if(way STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig")
    set(options -DCONSUMER_USE_PKG_CONFIG=ON)
  else()
    set(ENV{PKG_CONFIG_PATH} "")
    set(options "-DCMAKE_PREFIX_PATH=${PREFIX}")
  endif()
  run("configuring with ${way}" "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${dir}" -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${options})
  run("building with ${way}" "${CMAKE_COMMAND}" --build "${dir}")
  set(programs mix_sine split_channels)
  if(way STREQUAL "find_package")
    list(APPEND programs addon_stream)
  endif()
  foreach(program ${programs})
    run("${program} (${way})" "${dir}/${program}")
    message(STATUS "${program} (${way}): ${output}")
  endforeach()
  # The programs load the installed libraries by their sonames.
  run("ldd" ldd "${dir}/mix_sine")
  if(NOT output MATCHES "liborvamix\\.so\\.2 => ${PREFIX}/lib/liborvamix\\.so\\.2")
    message(FATAL_ERROR "mix_sine (${way}) does not load the installed liborvamix.so.2:\n${output}")
  endif()
endforeach()

# find_package refuses a version the tree cannot satisfy.
file(WRITE "${WORK}/too-new/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.20)\nproject(too_new LANGUAGES C)\nfind_package(orvamix 3.0 REQUIRED)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/too-new" -B "${WORK}/too-new/build" "-DCMAKE_PREFIX_PATH=${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "find_package(orvamix 3.0) accepted version 2")
endif()
file(REMOVE_RECURSE "${PREFIX}" "${WORK}")

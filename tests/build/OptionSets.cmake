# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       [-DGSOAP_SOURCE_DIR=...] [-DSIM_LIBS=simhost;devicesim] -P OptionSets.cmake
# Each option set the README offers configures afresh, its whole build graph is complete (a dry run
# of the default target) and a representative target builds:
# - NC_SKIP=sim with the tests: nothing in the build needs the simulators or the substitute host
#   (no target links SIM_LIBS or reads a header below sim/), a test that needs no simulator builds,
#   and a test program left out says why when it is asked for by name;
# - NC_BUILD_TESTS=OFF: no test program and no test;
# - NC_BUILD_BENCH=OFF: no benchmark (the soak stays: the sanitizer suites run it).
# Building the whole of each set would cost minutes: the default build of the suite covers the rest.

set(extra)
if(GSOAP_SOURCE_DIR)
  list(APPEND extra "-DNC_GSOAP_SOURCE_DIR=${GSOAP_SOURCE_DIR}")
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${log}")
  endif()
endfunction()

# Configures dir with the options given and reads its build graph into out_graph.
function(configure_set dir out_graph)
  file(REMOVE_RECURSE "${dir}")
  run("configure ${ARGN}" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${extra} ${ARGN})
  if(GENERATOR MATCHES "Ninja")
    run("a dry run of the default target with ${ARGN}" "${CMAKE_COMMAND}" --build "${dir}" -- -n)
    file(READ "${dir}/build.ninja" graph)
  else()
    set(graph "")
  endif()
  set(${out_graph} "${graph}" PARENT_SCOPE)
endfunction()

function(build dir)
  run("building ${ARGN} in ${dir}" "${CMAKE_COMMAND}" --build "${dir}" --target ${ARGN})
endfunction()

# The test programs a configured folder registers with ctest, without building anything.
function(registered_tests dir out)
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -N WORKING_DIRECTORY "${dir}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
  string(REGEX MATCH "Total Tests: [0-9]+" total "${listing}")
  set(${out} "${total}" PARENT_SCOPE)
endfunction()

# NC_SKIP=sim, tests and benchmarks on.
set(dir "${WORK_DIR}/skip-sim")
configure_set("${dir}" graph -DNC_SKIP=sim)
string(FIND "${graph}" "${SOURCE_DIR}/sim/" at)
if(NOT at EQUAL -1)
  string(SUBSTRING "${graph}" ${at} 300 line)
  message(FATAL_ERROR "NC_SKIP=sim: a target still reads below sim/: ${line}")
endif()
foreach(lib ${SIM_LIBS})
  if(graph MATCHES "(-l|/lib)${lib}[ .]")
    string(REGEX MATCH "build [^\n]*:[^\n]*\n[^\n]*(-l|/lib)${lib}[ .][^\n]*" line "${graph}")
    message(FATAL_ERROR "NC_SKIP=sim: a target still links ${lib}:\n${line}")
  endif()
endforeach()
build("${dir}" platform_tests)
# A program that needs the simulated device is left out, and says so when asked for.
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}" --target devicesim_tests
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc EQUAL 0 OR NOT log MATCHES "devicesim_tests is left out of this build: it needs devicesim")
  message(FATAL_ERROR "NC_SKIP=sim: devicesim_tests built or gave no reason (${rc}):\n${log}")
endif()

# NC_BUILD_TESTS=OFF: not one test program or test.
set(dir "${WORK_DIR}/no-tests")
configure_set("${dir}" graph -DNC_BUILD_TESTS=OFF)
if(graph MATCHES "gtest")
  message(FATAL_ERROR "NC_BUILD_TESTS=OFF still builds a program with GoogleTest")
endif()
registered_tests("${dir}" total)
if(NOT total STREQUAL "Total Tests: 0")
  message(FATAL_ERROR "NC_BUILD_TESTS=OFF still registers tests: '${total}'")
endif()
build("${dir}" platform)

# NC_BUILD_BENCH=OFF: no benchmark; the soak and the tests stay.
set(dir "${WORK_DIR}/no-bench")
configure_set("${dir}" graph -DNC_BUILD_BENCH=OFF)
if(graph MATCHES "benchmark::|libbenchmark|_bench[ :]")
  message(FATAL_ERROR "NC_BUILD_BENCH=OFF still builds a benchmark")
endif()
if(GENERATOR MATCHES "Ninja" AND NOT graph MATCHES "bench/soak/soak")
  message(FATAL_ERROR "NC_BUILD_BENCH=OFF left out the soak, which the sanitizer suites run")
endif()
build("${dir}" platform)

file(REMOVE_RECURSE "${WORK_DIR}")

# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       [-DGSOAP_SOURCE_DIR=...] -P ConfigureDefaults.cmake
# A configure without a build type (the README's line) builds RelWithDebInfo, and our code compiles with
# -Werror unless NC_WERROR is turned off; the gSOAP source folder may come from the environment.

# The compile command of the plug-in's own source in a configure with the given extra options.
set(extra)
if(GSOAP_SOURCE_DIR)
  list(APPEND extra "-DNC_GSOAP_SOURCE_DIR=${GSOAP_SOURCE_DIR}")
endif()

function(configure_and_read dir out_type out_command)
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      -DNC_BUILD_TESTS=OFF -DNC_BUILD_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${extra} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN} failed (${rc}):\n${log}")
  endif()
  file(STRINGS "${dir}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
  file(READ "${dir}/compile_commands.json" commands)
  string(REGEX MATCH "\"command\": \"[^\"]*plugin/PluginEntry.cpp[^\"]*\"" command "${commands}")
  if(command STREQUAL "")
    message(FATAL_ERROR "no compile command for plugin/PluginEntry.cpp in ${dir}")
  endif()
  set(${out_type} "${type}" PARENT_SCOPE)
  set(${out_command} "${command}" PARENT_SCOPE)
endfunction()

configure_and_read("${WORK_DIR}/default" type command)
if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
  message(FATAL_ERROR "a configure without a build type gives '${type}'")
endif()
foreach(flag -O2 -g -Werror)
  if(NOT command MATCHES " ${flag} ")
    message(FATAL_ERROR "default configure: ${flag} missing from ${command}")
  endif()
endforeach()

configure_and_read("${WORK_DIR}/no-werror" type command -DNC_WERROR=OFF)
if(command MATCHES "-Werror")
  message(FATAL_ERROR "NC_WERROR=OFF still compiles with -Werror: ${command}")
endif()
if(NOT command MATCHES " -Wall " OR NOT command MATCHES " -Wextra ")
  message(FATAL_ERROR "NC_WERROR=OFF dropped the warnings themselves: ${command}")
endif()

# A build type given explicitly stays.
configure_and_read("${WORK_DIR}/debug" type command -DCMAKE_BUILD_TYPE=Debug)
if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=Debug" OR command MATCHES " -O2 ")
  message(FATAL_ERROR "an explicit Debug configure gives '${type}': ${command}")
endif()
# A packager who builds offline names the unpacked gSOAP source in the environment; the folder is
# checked as one given on the command line.
if(GSOAP_SOURCE_DIR)
  function(configure_with_env dir folder out_rc out_log)
    file(REMOVE_RECURSE "${dir}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "NC_GSOAP_SOURCE_DIR=${folder}"
        "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
        "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        -DNC_BUILD_TESTS=OFF -DNC_BUILD_BENCH=OFF
      RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
    set(${out_rc} "${rc}" PARENT_SCOPE)
    set(${out_log} "${log}" PARENT_SCOPE)
  endfunction()
  configure_with_env("${WORK_DIR}/gsoap-env" "${GSOAP_SOURCE_DIR}" rc log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with NC_GSOAP_SOURCE_DIR in the environment failed (${rc}):\n${log}")
  endif()
  file(STRINGS "${WORK_DIR}/gsoap-env/CMakeCache.txt" cached REGEX "^NC_GSOAP_SOURCE_DIR:")
  if(NOT cached STREQUAL "NC_GSOAP_SOURCE_DIR:PATH=${GSOAP_SOURCE_DIR}")
    message(FATAL_ERROR "the environment's gSOAP folder was not taken: '${cached}'")
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/not-gsoap")
  configure_with_env("${WORK_DIR}/gsoap-wrong" "${WORK_DIR}/not-gsoap" rc log)
  string(REGEX REPLACE "[ \n]+" " " log "${log}")  # CMake wraps its messages
  if(rc EQUAL 0 OR NOT log MATCHES "not-gsoap/stdsoap2.cpp is missing")
    message(FATAL_ERROR "a folder without gSOAP's source was accepted (${rc}):\n${log}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

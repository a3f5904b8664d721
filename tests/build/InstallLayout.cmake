# cmake -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DHEADER=... -DPLUGIN=... -P InstallLayout.cmake
# The installation holds the plug-in and its public header, and nothing else of the build.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected "${INCLUDEDIR}/NCPluginApi.h" "${LIBDIR}/${PLUGIN}")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected:  ${expected}")
endif()

file(SHA256 "${HEADER}" source_hash)
file(SHA256 "${PREFIX}/${INCLUDEDIR}/NCPluginApi.h" installed_hash)
if(NOT source_hash STREQUAL installed_hash)
  message(FATAL_ERROR "the installed header differs from include/NCPluginApi.h")
endif()
file(SIZE "${PREFIX}/${LIBDIR}/${PLUGIN}" installed_size)
if(installed_size EQUAL 0)
  message(FATAL_ERROR "the installed plug-in is empty")
endif()
file(REMOVE_RECURSE "${PREFIX}")

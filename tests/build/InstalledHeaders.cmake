# cmake -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DEXPORTS_MAP=... -DC_COMPILER=...
#       -DCXX_COMPILER=... [-DLINK_FLAGS=...] -P InstalledHeaders.cmake
# A host builds against the installed headers alone: the C header compiles by itself as strict C99, the
# C++ header by itself as strict C++17, and together they declare every name of the export map with the
# plug-in's unmangled C linkage (a program that takes the address of each links against the installed
# library).
include("${CMAKE_CURRENT_LIST_DIR}/FreshInstall.cmake")
install_afresh()
set(include "${PREFIX}/${INCLUDEDIR}")
set(work "${PREFIX}/check")
file(MAKE_DIRECTORY "${work}")
set(strict -Wall -Wextra -Werror -pedantic-errors "-I${include}")

function(compile what compiler source)
  execute_process(COMMAND "${compiler}" ${ARGN} ${strict} -c "${source}" -o "${source}.o"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} does not compile on its own:\n${out}")
  endif()
endfunction()

file(WRITE "${work}/c_only.c" "#include <NCPluginApi.h>\nint main(void) { return ENC_SUCCESSFUL; }\n")
compile("NCPluginApi.h as C99" "${C_COMPILER}" "${work}/c_only.c" -std=c99)
file(WRITE "${work}/cxx_only.cpp"
  "#include <NCDecoderAnalyticsApi.h>\nint main() { return ENC_SUCCESSFUL; }\n")
compile("NCDecoderAnalyticsApi.h as C++17" "${CXX_COMPILER}" "${work}/cxx_only.cpp" -std=c++17)

# Export lines are indented by four blanks and end in ';' ("    Connect;").
file(STRINGS "${EXPORTS_MAP}" lines REGEX "^    [A-Za-z_0-9]+;$")
set(names)
foreach(line ${lines})
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  list(APPEND names "${name}")
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no export names in ${EXPORTS_MAP}")
endif()
set(table "")
foreach(name ${names})
  string(APPEND table "    reinterpret_cast<void (*)()>(&${name}),\n")
endforeach()
file(WRITE "${work}/every_export.cpp"
  "#include <NCPluginApi.h>\n#include <NCDecoderAnalyticsApi.h>\n"
  "void (*const kExports[])() = {\n${table}};\n"
  "int main() { return sizeof kExports / sizeof kExports[0] == ${count} ? 0 : 1; }\n")
compile("an export-map name is not declared by the installed headers;" "${CXX_COMPILER}"
  "${work}/every_export.cpp" -std=c++17)
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
execute_process(COMMAND "${CXX_COMPILER}" "${work}/every_export.cpp.o" -o "${work}/every_export" ${link_flags}
    "-L${PREFIX}/${LIBDIR}" -laxisplugin
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed headers declare a name the plug-in does not export as such:\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

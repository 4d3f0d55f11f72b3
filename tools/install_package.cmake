# Installs the Python package gradbind_tools and the tools gradbind-plot and
# gradbind-sweep; run by `cmake --install`, where CMAKE_INSTALL_PREFIX is the
# prefix of this install (the variables GRADBIND_* come from tools/CMakeLists.txt).
#
# The package goes where the tools' interpreter finds it for that prefix
# (site_packages.py): the user site for ~/.local, Debian's dist-packages for
# /usr/local and /usr; else PREFIX/lib/python3.X/site-packages, which only the
# tools (told where it is) and a PYTHONPATH find. Without an interpreter it
# goes to share/gradbind/python.

set(modules "${GRADBIND_FIXED_MODULES}")
set(on_path FALSE)
if(GRADBIND_SITE_PYTHON)
  execute_process(COMMAND "${GRADBIND_SITE_PYTHON}" "${GRADBIND_TOOLS_SOURCE}/site_packages.py"
                          "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE answer RESULT_VARIABLE status ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GRADBIND_SITE_PYTHON} cannot say where its packages are: ${error}")
  endif()
  string(REPLACE "\n" ";" answer "${answer}")
  list(GET answer 0 modules)
  list(GET answer 1 on_path)
endif()

file(GLOB sources "${GRADBIND_TOOLS_SOURCE}/gradbind_tools/*.py")
# The program seen from the package, so that gradbind_tools.run finds it.
file(RELATIVE_PATH program "/prefix/${modules}/gradbind_tools" "/prefix/${GRADBIND_BINDIR}/gradbind")
file(WRITE "${GRADBIND_TOOLS_STAGED}/_installed.py"
     "# Written when the package was installed: the program, seen from the package.\n"
     "PROGRAM_FROM_PACKAGE = \"${program}\"\n")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${modules}/gradbind_tools" TYPE FILE
     FILES ${sources} "${GRADBIND_TOOLS_STAGED}/_installed.py")

# The tools seen from bin, told where the package is.
file(RELATIVE_PATH modules_from_bin "/prefix/${GRADBIND_BINDIR}" "/prefix/${modules}")
foreach(tool IN LISTS GRADBIND_TOOLS)
  file(READ "${GRADBIND_TOOLS_STAGED}/${tool}" text)
  string(REPLACE "@MODULES_FROM_BIN@" "${modules_from_bin}" text "${text}")
  file(WRITE "${GRADBIND_TOOLS_STAGED}/bin/${tool}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${GRADBIND_BINDIR}" TYPE PROGRAM
       FILES "${GRADBIND_TOOLS_STAGED}/bin/${tool}")
endforeach()

if(NOT on_path)
  message(STATUS "gradbind_tools is in ${CMAKE_INSTALL_PREFIX}/${modules}, on no path of "
                 "${GRADBIND_SITE_PYTHON}: the installed tools find it; for import gradbind_tools "
                 "set PYTHONPATH=${CMAKE_INSTALL_PREFIX}/${modules}")
endif()

# Installs the build into a scratch prefix and checks what arrives there:
# the program under bin/, its desktop entry under share/applications/ and
# its icon in the hicolor theme, and nothing else (no simulator, no tests, no
# benchmarks, no libraries). The entry must pass desktop-file-validate.
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch dir>
#         -DDESKTOP_FILE_VALIDATE=<path of desktop-file-validate> -P install_check.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "BUILD_DIR and PREFIX must be given")
endif()
if(NOT DESKTOP_FILE_VALIDATE)
  message(FATAL_ERROR "desktop-file-validate was not found (Debian package desktop-file-utils)")
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected "bin/psukvtes;share/applications/psukvtes.desktop;share/icons/hicolor/scalable/apps/psukvtes.svg")
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
execute_process(COMMAND test -x "${PREFIX}/bin/psukvtes" RESULT_VARIABLE notExecutable)
if(notExecutable)
  message(FATAL_ERROR "bin/psukvtes is not executable")
endif()

# The entry a desktop's menu reads: an application that starts the program
# found on the PATH, with a name, a comment and menu categories. (Read as
# one text: the values hold ";", which a CMake list would split.)
file(READ "${PREFIX}/share/applications/psukvtes.desktop" entry)
if(NOT entry MATCHES "^\\[Desktop Entry\\]\n")
  message(FATAL_ERROR "the desktop entry does not start with its group header")
endif()
foreach(want "Type=Application" "Exec=psukvtes" "Terminal=false")
  if(NOT entry MATCHES "\n${want}\n")
    message(FATAL_ERROR "the desktop entry lacks the line '${want}'")
  endif()
endforeach()
foreach(key Name Comment Categories)
  string(REGEX MATCHALL "\n${key}=" found "${entry}")
  list(LENGTH found n)
  if(NOT n EQUAL 1 OR NOT entry MATCHES "\n${key}=[^\n]")
    message(FATAL_ERROR "the desktop entry has ${n} '${key}=' lines, or an empty one")
  endif()
endforeach()
if(NOT entry MATCHES "\nCategories=([A-Za-z]+;)*Science;([A-Za-z]+;)*\n")
  message(FATAL_ERROR "the menu categories are not a list that ends in ';' and holds Science")
endif()

# The icon the entry names is the one installed beside it, and an SVG image.
if(NOT entry MATCHES "\nIcon=([^\n/]+)\n")
  message(FATAL_ERROR "the desktop entry names no icon (a theme name, not a path)")
endif()
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/${CMAKE_MATCH_1}.svg")
if(NOT EXISTS "${icon}")
  message(FATAL_ERROR "the entry's icon '${CMAKE_MATCH_1}' is not installed as ${icon}")
endif()
file(READ "${icon}" svg)
if(NOT svg MATCHES "<svg[ \n][^>]*xmlns=\"http://www.w3.org/2000/svg\"" OR NOT svg MATCHES "</svg>[ \n]*$")
  message(FATAL_ERROR "${icon} is not an SVG image")
endif()

execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${PREFIX}/share/applications/psukvtes.desktop"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate does not pass the entry (${rc}):\n${out}${err}")
endif()

file(REMOVE_RECURSE "${PREFIX}")

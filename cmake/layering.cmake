cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header from a folder of src/ that its
# own folder may not use, when a folder outside platform includes the
# platform's own headers (platform/detail), or when src/ holds a folder that
# the build does not know. The allowed graph comes from CMakeLists.txt
# (VELTRIX_USES_<folder>), passed in as -DUSES_<folder>=a,b,c, and the known
# subfolders from VELTRIX_SUBFOLDERS.
# Usage: cmake -DSOURCE=src -DLAYERS=platform,records,... -DSUBFOLDERS=platform/detail -DUSES_pack=...
#        -P layering.cmake
string(REPLACE "," ";" layers "${LAYERS}")
string(REPLACE "," ";" subfolders "${SUBFOLDERS}")
set(violations "")
# Every folder under src/ is a layer or a known subfolder of one, so that a
# new folder cannot escape the check below.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${SOURCE}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    file(RELATIVE_PATH shown "${SOURCE}" "${entry}")
    if(NOT shown IN_LIST layers AND NOT shown IN_LIST subfolders)
      list(APPEND violations "${shown}/: a folder the build does not know (VELTRIX_LAYERS, VELTRIX_SUBFOLDERS)")
    endif()
  endif()
endforeach()
foreach(folder IN LISTS layers)
  string(REPLACE "," ";" allowed "${USES_${folder}}")
  list(APPEND allowed ${folder})
  file(GLOB_RECURSE files "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^/\"]+)/" _ "${line}")
      set(used "${CMAKE_MATCH_1}")
      file(RELATIVE_PATH shown "${SOURCE}" "${file}")
      string(STRIP "${line}" line)
      if(used IN_LIST layers AND NOT used IN_LIST allowed)
        list(APPEND violations "${shown}: ${line} (${folder} may use: ${USES_${folder}})")
      elseif(NOT folder STREQUAL "platform" AND line MATCHES "\"platform/detail/")
        list(APPEND violations "${shown}: ${line} (platform/detail is for the platform's own sources)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "layering does not hold:\n  ${text}")
endif()
message(STATUS "layering holds for: ${LAYERS} (and ${SUBFOLDERS})")

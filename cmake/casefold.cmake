# Turns Unicode's CaseFolding.txt into a C++ table of simple foldings
# (statuses C and S): one "{code, folded}," line per mapping, sorted by code.
# Usage: cmake -DINPUT=CaseFolding.txt -DOUTPUT=casefold_table.inc -P casefold.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; ")
set(body "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" _ "${line}")
  string(APPEND body "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# Turns Unicode's extracted/DerivedGeneralCategory.txt into a C++ table of the
# code point ranges whose general category is a letter, mark, number,
# punctuation or symbol: one "{first, last}," line per range, sorted.
# Usage: cmake -DINPUT=DerivedGeneralCategory.txt -DOUTPUT=graphic_table.inc -P categories.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? *; [LMNPS][a-z]")
set(ranges "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" _ "${line}")
  set(first "${CMAKE_MATCH_1}")
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${first}")
  endif()
  # Zero-padded to six digits, so that sorting the text sorts the numbers.
  string(LENGTH "${first}" length)
  math(EXPR pad "6 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  list(APPEND ranges "${zeros}${first}:${last}")
endforeach()
list(SORT ranges)
set(body "")
foreach(range IN LISTS ranges)
  string(REPLACE ":" ";" parts "${range}")
  list(GET parts 0 first)
  list(GET parts 1 last)
  string(APPEND body "{0x${first}, 0x${last}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

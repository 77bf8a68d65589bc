# Embeds a text file into the program as a std::string_view constant.
# Usage: cmake -DINPUT=f -DOUTPUT=f.cpp -DNAME=symbol -DNAMESPACE=ns -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hexLength)
math(EXPR length "${hexLength} / 2")
file(WRITE "${OUTPUT}.tmp"
  "#include <string_view>\nnamespace ${NAMESPACE} {\nnamespace {\nconstexpr char bytes[] = {${bytes} 0};\n}\n"
  "extern const std::string_view ${NAME}(bytes, ${length});\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

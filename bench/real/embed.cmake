# cmake -DINPUT=<file> -DOUTPUT=<header> -DVARIABLE=<name> [-DNAME=<chunk name>] -P embed.cmake
# Writes the file as a C array <name> (with a NUL after the bytes, not counted in a
# "sizeof - 1") and, with NAME, <name>_name holding "=<chunk name>" (Lua's chunk name).
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(text "")
if(DEFINED NAME)
  set(text "static const char ${VARIABLE}_name[] = \"=${NAME}\";\n")
endif()
file(WRITE ${OUTPUT}.tmp "${text}static const unsigned char ${VARIABLE}[] = {\n${bytes}0};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

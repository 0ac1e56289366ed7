# cmake -DINPUT=<script> -DOUTPUT=<header> -DNAME=<chunk name> -P embed.cmake
# Writes the script as a C array lua_script (NUL-terminated) and its chunk name.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "static const char lua_script_name[] = \"=${NAME}\";\nstatic const char lua_script[] = {\n${bytes}0};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

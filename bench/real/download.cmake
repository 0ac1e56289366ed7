# cmake -DURL=<url> -DOUTPUT=<file> -P download.cmake: CMake's own download, so that the
# fetch step needs no other tool. Fails (non-zero exit) when the transfer fails.
file(DOWNLOAD ${URL} ${OUTPUT} STATUS status)
list(GET status 0 code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${status}")
endif()

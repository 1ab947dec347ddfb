# Writes the source file that holds when this program was built: the date and
# time shown by "pelorin -v" and in the welcome banner, in the manner of
# __DATE__ and __TIME__. It is its own small file, so that a new date
# recompiles this one file and nothing else.
#
# Run by the build as: cmake -DOUT=<file> -P build_date.cmake
# SOURCE_DATE_EPOCH, when set, is used instead of the current time, as
# reproducible builds expect.
if(NOT OUT)
  message(FATAL_ERROR "build_date.cmake: OUT is not set")
endif()
string(TIMESTAMP date "%b %d %Y")
string(TIMESTAMP time "%H:%M:%S")
file(WRITE "${OUT}"
  "// Written by the build (cmake/build_date.cmake): when this program was built.\n"
  "extern const char pelorin_build_date[] = \"${date}\";\n"
  "extern const char pelorin_build_time[] = \"${time}\";\n")

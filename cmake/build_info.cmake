# Writes the build's commit hash and build time into a source file. The file is rewritten only
# when the hash changes, so an unchanged checkout does not relink on every build.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR hash STREQUAL "")
  set(hash "none")
endif()
set(marker "// hash ${hash}")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} first LIMIT_COUNT 1)
  if(first STREQUAL marker)
    return()
  endif()
endif()
string(TIMESTAMP built "%Y-%m-%d %H:%M:%S +00:00" UTC)
set(q "\"")
string(CONCAT content
  "${marker}\n"
  "// Generated at build time; do not edit.\n"
  "#include <build_info.hpp>\n"
  "namespace qel::build {\n"
  "const char* const version = ${q}${VERSION}${q};\n"
  "const char* const commit_hash = ${q}${hash}${q};\n"
  "const char* const build_time = ${q}${built}${q};\n"
  "}\n")
file(WRITE ${OUTPUT} "${content}")

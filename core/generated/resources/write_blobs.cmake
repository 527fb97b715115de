# Writes the source that embeds the resource files with .incbin. Each file's hash is part of the
# text, so that a compiler cache never serves an object holding an older resource.
#   cmake -DOUTPUT=<file.cpp> -DNAMES=<a;b> -DFILES=<path a;path b> -P write_blobs.cmake
set(_text "// Generated: resource files embedded by the assembler.\n\n")
list(LENGTH NAMES _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  list(GET NAMES ${_i} _name)
  list(GET FILES ${_i} _file)
  file(SHA256 ${_file} _hash)
  string(APPEND _text "// ${_name}: sha256 ${_hash}\n"
    "__asm__(\".pushsection .rodata\\n\"\n"
    "        \".balign 16\\n\"\n"
    "        \".globl korvane_resource_${_name}_begin\\n\"\n"
    "        \"korvane_resource_${_name}_begin:\\n\"\n"
    "        \".incbin \\\"${_file}\\\"\\n\"\n"
    "        \".globl korvane_resource_${_name}_end\\n\"\n"
    "        \"korvane_resource_${_name}_end:\\n\"\n"
    "        \".popsection\\n\");\n\n")
endforeach()
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
else()
  set(_old "")
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${OUTPUT} "${_text}")
endif()

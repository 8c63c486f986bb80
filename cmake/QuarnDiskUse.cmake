# A build with debug information holds each object's debug sections three times
# over: in the object, in the static library that copies it, and in every test
# or tool linked from that library. A full CI run (five build folders) took
# about 36 GB this way and ran out of disk on a smaller machine. Two settings
# cut that, neither of which changes the code built:
#   - compressed debug sections (-gz, zlib): gdb, addr2line and the sanitizers'
#     symbolizer read them as they are;
#   - thin static libraries, which name their objects instead of copying them
#     (they are only linked inside this build folder, never installed).
# Both can be turned off, e.g. for a debugger that cannot read compressed sections.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(QUARN_COMPRESS_DEBUG "Compress the debug sections of objects and binaries (-gz)" ON)
option(QUARN_THIN_ARCHIVES "Make static libraries thin archives (objects named, not copied)" ON)

if(QUARN_COMPRESS_DEBUG)
  check_cxx_compiler_flag(-gz quarn_has_gz)
  check_linker_flag(CXX -gz quarn_links_gz)
  if(quarn_has_gz AND quarn_links_gz)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-gz>)
    add_link_options(-gz)
  else()
    message(STATUS "QUARN_COMPRESS_DEBUG: the compiler or the linker does not take -gz; debug sections stay uncompressed")
  endif()
endif()

if(QUARN_THIN_ARCHIVES)
  execute_process(COMMAND ${CMAKE_AR} --version OUTPUT_VARIABLE quarn_ar_version ERROR_QUIET)
  if(quarn_ar_version MATCHES "GNU ar|LLVM")
    foreach(lang C CXX ASM)
      set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
      set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
    endforeach()
  else()
    message(STATUS "QUARN_THIN_ARCHIVES: ${CMAKE_AR} is neither GNU ar nor llvm-ar; static libraries stay plain")
  endif()
endif()

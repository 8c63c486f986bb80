# Helpers that give every library the same shape:
#   <dir>/include/quarn/<name>/...  public headers
#   <dir>/src/...                   private sources (globbed)
#   <dir>/tests/*.cpp               GoogleTest sources, one executable per library
#   <dir>/fuzz/*.cpp                libFuzzer targets, one executable per file

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

# Our own code builds without warnings. Warnings are errors where the project
# chooses the compiler and flags: scripts/build.sh (and so scripts/test.sh and CI)
# passes -DQUARN_WERROR=ON to its GCC builds. Any other build (a packager's flags,
# another compiler version) warns without failing.

# False positives inside system headers, reached by inlining; each is named by
# the header it fires in, the reason and the GCC versions concerned.
set(QUARN_WERROR_EXEMPTIONS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # char_traits.h: std::string assignment inlined at -O2 makes GCC 12 see a
  # memcpy of ~2^63 bytes that overlaps itself (GCC bug 105329).
  list(APPEND QUARN_WERROR_EXEMPTIONS -Wno-restrict)
endif()

function(quarn_set_options target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUARN_WARNINGS}>)
  if(QUARN_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror ${QUARN_WERROR_EXEMPTIONS}>)
  endif()
  if(QUARN_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QUARN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QUARN_TSAN)
    # -Wno-tsan: GCC notes every fence Asio's coroutines inline, which
    # ThreadSanitizer does not model; our own code uses no bare fences.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer
                           $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# quarn_library(<target> [DEPS <targets...>])
function(quarn_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    quarn_set_options(${target})
    if(QUARN_SANITIZE OR QUARN_FUZZ)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(quarn::${target} ALIAS ${target})
  quarn_tests(${target})
  quarn_fuzzers(${target})
endfunction()

# One test executable per library from <dir>/tests/*.cpp.
function(quarn_tests target)
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tsrcs)
    return()
  endif()
  add_executable(${target}_tests ${tsrcs})
  target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target}_tests PRIVATE ${target} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target}_tests PRIVATE QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quarn_set_options(${target}_tests)
  gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${target})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/libs/|/engine$")
    set_property(GLOBAL APPEND PROPERTY QUARN_LIB_TESTS ${target}_tests)
  endif()
endfunction()

# One libFuzzer executable per file in <dir>/fuzz/*.cpp (clang, -DQUARN_FUZZ=ON).
function(quarn_fuzzers target)
  if(NOT QUARN_FUZZ)
    return()
  endif()
  file(GLOB fsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(f ${fsrcs})
    get_filename_component(n ${f} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" n ${n})
    add_executable(fuzz_${n} ${f})
    target_link_libraries(fuzz_${n} PRIVATE ${target})
    target_compile_options(fuzz_${n} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY QUARN_FUZZERS fuzz_${n})
  endforeach()
  # Seed inputs (files that once crashed or stalled a reader) in <dir>/fuzz/seeds/<target>/
  # go into the corpus folder the fuzz runs start from, build-fuzz/corpus/fuzz_<target>.
  file(GLOB seed_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/*)
  foreach(d ${seed_dirs})
    get_filename_component(n ${d} NAME)
    file(COPY ${d}/ DESTINATION ${CMAKE_BINARY_DIR}/corpus/fuzz_${n})
  endforeach()
endfunction()

# Adds every direct subfolder of <dir> that has a CMakeLists.txt, so that tools
# and benchmarks can be added without editing a shared list.
function(quarn_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(c ${children})
    if(IS_DIRECTORY ${c} AND EXISTS ${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()

# quarn_benchmark(<name> <sources...> DEPS <targets...>)
function(quarn_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  quarn_set_options(${name})
endfunction()

# Aggregate targets, called once at the end of the top-level CMakeLists:
# `lib_tests` builds the test programs of the libraries and the engine core, `fuzzers` every fuzz target.
function(quarn_aggregate_targets)
  get_property(lib_tests GLOBAL PROPERTY QUARN_LIB_TESTS)
  add_custom_target(lib_tests)
  if(lib_tests)
    add_dependencies(lib_tests ${lib_tests})
  endif()
  get_property(fuzzers GLOBAL PROPERTY QUARN_FUZZERS)
  add_custom_target(fuzzers)
  if(fuzzers)
    add_dependencies(fuzzers ${fuzzers})
  endif()
endfunction()

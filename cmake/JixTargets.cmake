# Flags every target of ours gets, and the helpers that declare the libraries.

add_library(jix_build_flags INTERFACE)
target_compile_options(jix_build_flags INTERFACE -Wall -Wextra)
# g++ 12 at -O2/-O3 reports impossible overlaps inside std::string's own
# copies (GCC bug 105329); the warning says nothing about our code.
target_compile_options(jix_build_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(NOT JIX_SANITIZER STREQUAL "fuzz")
  target_compile_options(jix_build_flags INTERFACE -Werror)
endif()
# 64-bit file offsets, inode numbers and time_t on 32-bit targets too (armhf);
# a no-op on 64-bit ones. Without them readdir() and stat() fail with EOVERFLOW
# on file systems with 64-bit inode numbers or directory offsets, files stop at
# 2 GiB, and time_t ends in 2038.
target_compile_definitions(jix_build_flags INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)

if(JIX_SANITIZER STREQUAL "asan")
  set(_jix_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(JIX_SANITIZER STREQUAL "tsan")
  set(_jix_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(JIX_SANITIZER STREQUAL "fuzz")
  set(_jix_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
elseif(NOT JIX_SANITIZER STREQUAL "")
  message(FATAL_ERROR "unknown JIX_SANITIZER '${JIX_SANITIZER}'")
endif()
if(_jix_san)
  target_compile_options(jix_build_flags INTERFACE ${_jix_san} -g)
  if(JIX_SANITIZER STREQUAL "fuzz")
    target_link_options(jix_build_flags INTERFACE -fsanitize=address,undefined)
  else()
    target_link_options(jix_build_flags INTERFACE ${_jix_san})
  endif()
endif()

# An empty source keeps a library valid while its directory has no unit yet.
set(JIX_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/jix_empty.cpp)
if(NOT EXISTS ${JIX_EMPTY_SOURCE})
  file(WRITE ${JIX_EMPTY_SOURCE} "// intentionally empty\n")
endif()

# jix_subsystem(dir LIBS ... [EXCLUDE files...]): the static library jix_<dir>
# from every source file in <dir>/.
function(jix_subsystem dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  add_library(jix_${dir} STATIC ${sources} ${JIX_EMPTY_SOURCE})
  target_include_directories(jix_${dir} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(jix_${dir} PUBLIC ${ARG_LIBS} jix_build_flags)
endfunction()

# jix_unit_library(name unit LIBS ...): a library of one unit (header + source).
# A unit whose source is missing is a configure error, never an empty library
# that would only fail at link time (or not at all).
function(jix_unit_library name unit)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${unit}.cpp OR NOT EXISTS ${CMAKE_SOURCE_DIR}/${unit}.h)
    message(FATAL_ERROR "${name}: unit ${unit} (.h and .cpp) not found")
  endif()
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/${unit}.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} jix_build_flags)
endfunction()

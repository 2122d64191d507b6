# Nearly all of a run's cost is process start-up, most of it the dynamic loader binding the C++
# runtime; a static program starts in a fraction of that. Not every system can link one (no
# static C library on a default Fedora, none at all on macOS), and sanitizers need the dynamic
# runtime, so a static link is tried at configure time with the compiler and flags in use, and
# the ordinary dynamic program is built where it fails.
include(CheckCXXSourceCompiles)

if(APPLE OR VOSTRANE_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(vostrane_static_default OFF)
else()
  set(vostrane_static_default ON)
endif()
option(VOSTRANE_STATIC "Link Vostrane statically where the toolchain can" ${vostrane_static_default})

function(vostrane_link_statically_if_possible target)
  if(NOT VOSTRANE_STATIC OR APPLE)
    return()
  endif()
  # The result is cached under a key of the compiler and its flags, so changing either asks
  # again instead of reusing the first answer.
  string(MD5 key "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS}")
  set(result_var "VOSTRANE_STATIC_LINK_WORKS_${key}")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <cstdio>
    #include <string>
    int main(int argc, char **) {
      std::string text(static_cast<std::size_t>(argc), 'x');
      std::puts(text.c_str());
    }
  ]] ${result_var})
  if(${result_var})
    target_link_options(${target} PRIVATE -static)
    message(STATUS "Linking ${target} statically")
  else()
    message(STATUS "A static link fails here: ${target} is linked dynamically")
  endif()
endfunction()

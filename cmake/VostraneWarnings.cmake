# Warnings in each compiler's own spelling. They are errors only when asked for (CI does), so
# that a user's newer compiler with one new warning still builds the program.
option(VOSTRANE_WERROR "Treat compiler warnings as errors" OFF)

add_library(vostrane_warnings INTERFACE)
if(MSVC)
  target_compile_options(vostrane_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:/W4 /permissive- $<$<BOOL:${VOSTRANE_WERROR}>:/WX>>)
else()
  # (C++ only: the Windows program's resource compiler takes none of them.)
  target_compile_options(vostrane_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
    -Wnon-virtual-dtor -Wcast-align -Wdouble-promotion -Wformat=2
    $<$<BOOL:${VOSTRANE_WERROR}>:-Werror>>)
endif()

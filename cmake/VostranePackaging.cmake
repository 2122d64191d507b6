# What `cmake --install` puts where, and the packages `cpack` makes from it: on Linux a .tar.gz
# archive and a Debian package, on Windows (the MinGW-w64 cross build) a .zip archive.
if(WIN32)
  # A folder a Windows user unpacks and runs from: no Unix tree.
  install(TARGETS Vostrane RUNTIME DESTINATION .)
  install(FILES README.md examples/sample.83p DESTINATION .)
else()
  install(TARGETS Vostrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/Vostrane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md examples/sample.83p DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME Vostrane)
set(CPACK_PACKAGE_VENDOR "Vostrane developers")
set(CPACK_PACKAGE_CONTACT "Vostrane developers <vostrane@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Frimlets levels between TI-83 and TI-83 Plus files")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(VOSTRANE_DPKG dpkg)
  if(VOSTRANE_DPKG)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()

# The Debian package installs /usr/bin/Vostrane and Vostrane(1).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME vostrane)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vostrane reads a Frimlets level stored as a TI-83 program file (.83p) or a TI-83 Plus\n program file (.8xp) and writes the same level as the other kind.")
include(CPack)

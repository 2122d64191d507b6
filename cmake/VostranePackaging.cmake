# What `cmake --install` puts where, and the packages `cpack` makes from it: on Linux a .tar.gz
# archive and a Debian package, on Windows (the MinGW-w64 cross build) a .zip archive; and one
# source archive. Each carries the licence and, when VOSTRANE_PAGE names the built page (the
# web build's Vostrane.html), the page as well.
#
# Files only a Debian package wants (its copyright file, changelog and lintian override) are
# the component `debian`, left out of a plain install and of the .tar.gz; the licence as it
# stands is the component `licence`, which the .deb carries as its copyright file instead.
set(package_dir ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${package_dir})

if(WIN32)
  # A folder a Windows user unpacks and runs from: no Unix tree, text files with CR LF.
  function(vostrane_windows_text source name)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${package_dir}/${name} "${content}")
    install(FILES ${package_dir}/${name} DESTINATION .)
  endfunction()
  vostrane_windows_text(cmake/package/README.txt README.txt)
  vostrane_windows_text(LICENSE LICENSE.txt)
  install(TARGETS Vostrane RUNTIME DESTINATION .)
  install(FILES examples/sample.83p DESTINATION .)
  if(VOSTRANE_PAGE)
    install(FILES ${VOSTRANE_PAGE} DESTINATION . RENAME Vostrane.html)
  endif()
else()
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vostrane)
  install(TARGETS Vostrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # `vostrane` in lower case runs it too, and has the same manual page.
  file(CREATE_LINK Vostrane ${package_dir}/vostrane SYMBOLIC)
  file(CREATE_LINK Vostrane.1.gz ${package_dir}/vostrane.1.gz SYMBOLIC)
  install(FILES ${package_dir}/vostrane DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and changelogs are installed compressed, without a time stamp.
  find_program(VOSTRANE_GZIP gzip REQUIRED)
  foreach(file man/Vostrane.1 cmake/package/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${package_dir}/${name}.gz
      COMMAND ${VOSTRANE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${file} > ${package_dir}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
    list(APPEND compressed ${package_dir}/${name}.gz)
  endforeach()
  add_custom_target(vostrane_package_files ALL DEPENDS ${compressed})
  install(FILES ${package_dir}/Vostrane.1.gz ${package_dir}/vostrane.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The licence as Debian's machine-readable copyright file.
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND copyright "Upstream-Name: Vostrane\n\nFiles: *\n")
  string(APPEND copyright "Copyright: 2026 Vostrane developers\nLicense: Expat\n")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  string(APPEND copyright " ${licence}\n")
  file(WRITE ${package_dir}/copyright "${copyright}")

  install(FILES README.md examples/sample.83p DESTINATION ${doc_dir})
  install(FILES LICENSE DESTINATION ${doc_dir} COMPONENT licence)
  install(FILES ${package_dir}/copyright ${package_dir}/changelog.gz DESTINATION ${doc_dir}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES cmake/package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME vostrane COMPONENT debian EXCLUDE_FROM_ALL)
  if(VOSTRANE_PAGE)
    install(FILES ${VOSTRANE_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/vostrane
            RENAME Vostrane.html)
  endif()
endif()

# Every CPACK_ value reaches cpack as it is set here: the source archive's patterns hold
# regular-expression escapes ("\\.") that cpack would otherwise read as escapes of its own.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME Vostrane)
set(CPACK_PACKAGE_VENDOR "Vostrane developers")
set(CPACK_PACKAGE_CONTACT "Vostrane developers <vostrane@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Frimlets level converter for TI-83 and TI-83 Plus files")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Vostrane.html and Vostrane.exe at the top of the archive, where a double-click finds them.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(VOSTRANE_DPKG dpkg)
  if(VOSTRANE_DPKG)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()

# The Debian package installs /usr/bin/Vostrane (and vostrane), Vostrane(1), the page and the
# documentation.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME vostrane)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
# One paragraph: CPack starts each line of it with the one space Debian's format asks for.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vostrane reads a level of the calculator game Frimlets stored as a TI-83\nprogram file (.83p) or a TI-83 Plus program file (.8xp) and writes the same\nlevel as the other kind. Group files of levels convert whole; other\ncalculator files are named for what they are and never cut down to a level.\nA page in /usr/share/vostrane does the same in a web browser, for single\nfiles, folders and zip level packs.")

# Which components each package installs (see above); read by cpack once per generator.
set(CPACK_PROJECT_CONFIG_FILE ${package_dir}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      \"${PROJECT_BINARY_DIR};Vostrane;Unspecified;/\"
      \"${PROJECT_BINARY_DIR};Vostrane;debian;/\")
endif()
")

# The source archive: the files Git tracks, nothing a build, npm or an editor left beside
# them. (Each pattern is anchored at the source tree, whose own path may hold anything; .git
# is a directory in a clone and a file in a worktree.)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_root "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME Vostrane-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES
    "^${source_root}/\\.git(/|$)"
    "^${source_root}/build[^/]*/"
    "^${source_root}/web/node_modules/"
    "^${source_root}/fuzz-corpus/"
    "^${source_root}/examples/sample\\.8xp$"
    "^${source_root}/\\.(vscode|idea|cache)/"
    "~$" "\\.sw[a-z]$" "/#[^/]*#$" "/\\.DS_Store$")
include(CPack)

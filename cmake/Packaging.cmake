# What `cmake --install` puts in place and what the Debian package carries: the three
# programs, their manual pages, and in the documents' folder the README, the example, the
# copyright, the changelog and an example udev rule. Nothing else of the build
# (libraries, tests, benchmarks, fuzz targets) is installed.
include(GNUInstallDirs)

set(VELNOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velnor)
# Where the shell completions of velnor COMMAND go, Debian's folders for them, once they
# are drawn from the options table: bash-completion's completions/velnor, zsh's _velnor.
set(VELNOR_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(VELNOR_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

install(TARGETS velnor quillet ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A Debian package carries its manual pages and changelog compressed with gzip -9n (no
# name and no time in the header, so the same sources give the same bytes); where there
# is no gzip they are installed as they are, which man reads as well.
find_program(VELNOR_GZIP gzip)
set(velnor_manuals man/velnor.1 man/quillet.1 man/ostrel.1)
set(velnor_formats man/velnor-events.5)
if(VELNOR_GZIP)
  set(velnor_compressed)
  foreach(source IN LISTS velnor_manuals velnor_formats ITEMS packaging/changelog)
    set(copy ${PROJECT_BINARY_DIR}/package/${source})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
      COMMAND ${VELNOR_GZIP} -9nf ${copy}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      COMMENT "Compressing ${source}"
      VERBATIM)
    list(APPEND velnor_compressed ${copy}.gz)
  endforeach()
  add_custom_target(package_documents ALL DEPENDS ${velnor_compressed})
  list(TRANSFORM velnor_manuals PREPEND ${PROJECT_BINARY_DIR}/package/)
  list(TRANSFORM velnor_manuals APPEND .gz)
  list(TRANSFORM velnor_formats PREPEND ${PROJECT_BINARY_DIR}/package/)
  list(TRANSFORM velnor_formats APPEND .gz)
  set(velnor_changelog ${PROJECT_BINARY_DIR}/package/packaging/changelog.gz)
else()
  set(velnor_changelog packaging/changelog)
endif()
install(FILES ${velnor_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${velnor_formats} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The rule is an example only: Debian's udev, as systemd's own rules, already gives the
# group lp the ppdev devices (packaging/60-velnor-parport.rules says where it is needed).
install(FILES README.md examples/blink.hex examples/blink.c packaging/copyright
              ${velnor_changelog} packaging/60-velnor-parport.rules
              man/velnor-events.schema.json
        DESTINATION ${VELNOR_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The velnor developers")
set(CPACK_PACKAGE_CONTACT "The velnor developers <velnor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "programmer suite for the AT89C1051, AT89C2051 and AT89C4051")
set(CPACK_PACKAGE_DESCRIPTION
"Three programs for the Atmel AT89Cx051 flash microcontrollers on a
parallel-port programmer board with an 8255 PPI: velnor, the full-screen
interactive programmer (and velnor COMMAND, one operation from a script or a
production run); quillet, the one-shot command-line programmer (load, erase,
program, verify and, when asked, the lock bits); and ostrel, an Intel HEX to
binary converter that lists every record. A real board is driven through the
kernel's ppdev interface or direct port I/O; a simulated board and chip let
everything run without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

# What `cmake --install` puts in place and what the Debian package carries: the three
# programs, their manual pages, the README and the example. Nothing else of the build
# (libraries, tests, benchmarks, fuzz targets) is installed.
include(GNUInstallDirs)

set(VELNOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velnor)

install(TARGETS velnor quillet ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/velnor.1 man/quillet.1 man/ostrel.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/velnor-events.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES README.md examples/blink.hex examples/blink.c man/velnor-events.schema.json
        DESTINATION ${VELNOR_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The velnor developers")
set(CPACK_PACKAGE_CONTACT "The velnor developers <velnor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "programmer suite for the AT89C1051, AT89C2051 and AT89C4051")
set(CPACK_PACKAGE_DESCRIPTION
"Three programs for the Atmel AT89Cx051 flash microcontrollers on a parallel-port
programmer board with an 8255 PPI: velnor, the full-screen interactive programmer;
quillet, the one-shot command-line programmer (load, erase, program, verify and,
when asked, the lock bits); and ostrel, an Intel HEX to binary converter that
lists every record. A real board is driven through the kernel's ppdev interface
or direct port I/O; a simulated board and chip let everything run without
hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

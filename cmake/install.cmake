# Installation and the Debian package. Paths come from GNUInstallDirs, so
# `cmake --install build --prefix /usr` lays the files out as Debian does:
#   bin/velto-mcp, bin/velto-app
#   share/man/man1/velto-mcp.1.gz, share/man/man1/velto-app.1.gz
#   lib/systemd/user/velto-app.service
#   share/doc/velto/{copyright,changelog.gz}
# The window's page is compiled into velto-app, so nothing goes to share/velto.
include(GNUInstallDirs)

set(VELTO_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Where the systemd user unit goes, relative to the install prefix")

install(TARGETS velto-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET velto-app)
  install(TARGETS velto-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Man pages and the changelog are installed compressed (gzip -n: no name or
# time stamp, so two builds give the same bytes).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(velto_compressed)
foreach(source man/velto-mcp.1 man/velto-app.1 changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_BINARY_DIR}/dist/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_SOURCE_DIR}/dist/${source} > ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/dist/${source}
    COMMENT "Compressing ${source}")
  list(APPEND velto_compressed ${output})
endforeach()
add_custom_target(velto_dist_files ALL DEPENDS ${velto_compressed})
install(FILES ${CMAKE_BINARY_DIR}/dist/velto-mcp.1.gz ${CMAKE_BINARY_DIR}/dist/velto-app.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(${CMAKE_SOURCE_DIR}/dist/velto-app.service.in
               ${CMAKE_BINARY_DIR}/dist/velto-app.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/velto-app.service
        DESTINATION ${VELTO_SYSTEMD_USER_UNIT_DIR})

# The Debian package: scripts/package builds it as velto_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velto developers <velto@example.org>")
# The unit names velto-app by its full path, fixed at configure time, so the
# package installs where the build was configured to (scripts/package: /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries (dpkg-shlibdeps); the trash
# command is a program, so it is named here. gdu is only recommended: the
# built-in scanner is the default, gdu the one VELTO_SCANNER=gdu chooses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "trash-cli")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gdu")
# The summary line is the project's DESCRIPTION; CPack indents the lines
# below it and writes the empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velto scans a folder and tells an AI assistant, through the Model
Context Protocol, what uses the space and what is safe to delete. It never
deletes anything: a cleanup plan is written as a trash script for the person
to read and run.

velto-app holds the latest scan and serves velto-mcp, which an MCP client
starts on its standard input and output.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

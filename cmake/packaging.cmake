# Install rules and the Debian package: the program, its manual page and its bash
# completion. `cmake --install` puts them under the GNU directories of the prefix;
# `cpack` (configuration CPackConfig.cmake in the build directory) makes the .deb.
include(GNUInstallDirs)

# The manual page carries the project version and is installed compressed, as
# Debian keeps its manual pages.
set(PSINSPECT_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/psinspect.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/psinspect.1.in ${PSINSPECT_MAN_PAGE} @ONLY)
find_program(PSINSPECT_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${PSINSPECT_MAN_PAGE}.gz
  COMMAND ${PSINSPECT_GZIP} -9 -n -f -k ${PSINSPECT_MAN_PAGE}
  DEPENDS ${PSINSPECT_MAN_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(psinspect_man_page ALL DEPENDS ${PSINSPECT_MAN_PAGE}.gz)

install(TARGETS psinspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PSINSPECT_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/psinspect
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME psinspect)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "psinspect maintainers")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "psinspect reads an MPEG-1 or MPEG-2 program stream, or a raw MPEG video\n"
    "elementary stream, from standard input. It prints a line per header with its\n"
    "byte offset, copies the payload of selected audio and video streams to\n"
    "standard output, files or FIFOs, and reports the offset between the first\n"
    "video and audio time stamps for a multiplexer.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The library dependencies come from the binary itself (dpkg-shlibdeps, dpkg-dev).
find_program(PSINSPECT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PSINSPECT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

# Install rules and the Debian package: the program, its manual page, its bash
# completion, and the package's copyright file and changelog (packaging/debian/).
# `cmake --install` puts them under the GNU directories of the prefix; `cpack`
# (configuration CPackConfig.cmake in the build directory) makes the .deb.
include(GNUInstallDirs)

# Installing or packaging a tree never builds it: cpack runs the preinstall target
# in the tree it packages, which otherwise rebuilds whatever make finds out of date
# (every test program when a header they include has changed), and in a parallel
# test run it did so under the test programs that were running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(PSINSPECT_MAINTAINER "psinspect developers <psinspect@example.org>")
set(PSINSPECT_DEBIAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian)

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

# The package's copyright file and changelog come from templates in
# packaging/debian/ with the version and the maintainer filled in; the comment
# lines at the top of a template are left out.
function(psinspect_configure_debian_file template output)
  file(READ ${PSINSPECT_DEBIAN_DIR}/${template} content)
  string(REGEX REPLACE "^(#[^\n]*\n)+" "" content "${content}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PSINSPECT_DEBIAN_DIR}/${template})
endfunction()
set(PSINSPECT_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright)
set(PSINSPECT_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
psinspect_configure_debian_file(copyright.in ${PSINSPECT_COPYRIGHT})
psinspect_configure_debian_file(changelog.in ${PSINSPECT_CHANGELOG})
# A native package (no Debian revision in its version) holds the changelog
# compressed as changelog.gz.
add_custom_command(
  OUTPUT ${PSINSPECT_CHANGELOG}.gz
  COMMAND ${PSINSPECT_GZIP} -9 -n -f -k ${PSINSPECT_CHANGELOG}
  DEPENDS ${PSINSPECT_CHANGELOG}
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(psinspect_changelog ALL DEPENDS ${PSINSPECT_CHANGELOG}.gz)

install(TARGETS psinspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The C runtime's start files bring a .comment section (the compiler's name) into
# the program; a stripping install (cpack, cmake --install --strip) drops it too.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:psinspect>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${PSINSPECT_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/psinspect
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PSINSPECT_COPYRIGHT} ${PSINSPECT_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME psinspect)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${PSINSPECT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PSINSPECT_MAINTAINER}")
# Directories 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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

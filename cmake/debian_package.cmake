# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the build folder. It carries what
# the install lays, plus the files Debian asks of every package: the
# copyright in its machine-readable format, a compressed changelog, and a
# lintian override that says why the programs are linked statically.

if(TINYTOOLS_INSTALL)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(tinytools_changelog ALL DEPENDS ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Static programs at a fixed address (TINYTOOLS_PIE off) are seen by
  # lintian as such; static-pie ones as shared objects.
  set(lintian_overrides ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
  if(TINYTOOLS_STATIC AND NOT TINYTOOLS_PIE)
    string(APPEND lintian_overrides -fixed-address)
  endif()
  install(
    FILES ${lintian_overrides}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME tinytools)
endif()

set(CPACK_PACKAGE_NAME tinytools)
set(CPACK_PACKAGE_VENDOR "tinytools maintainers")
set(CPACK_PACKAGE_CONTACT
    "tinytools maintainers <maintainers@users.noreply.c-seed-7ade1cc9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "arglist prints the argument count and every argument with its index;\nargcount prints the argument count; quotient reads A,B from standard\ninput and prints their quotient truncated toward zero.")
# A cross build's package is for the architecture it was built for; CPack
# would otherwise name this machine's.
if(TINYTOOLS_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TINYTOOLS_DEBIAN_ARCH})
endif()
if(NOT TINYTOOLS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

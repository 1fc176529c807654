# SPDX-License-Identifier: MIT
# Installs the programs, their manual pages (compressed, as Debian wants
# them) and a CMake package: find_package(tinytools 1.0) then gives the
# imported executables tinytools::arglist, tinytools::argcount and
# tinytools::quotient. The package holds no absolute path, so the installed
# tree can be moved.

include(CMakePackageConfigHelpers)

# The programs alone are the component "programs" (tools/release.py image lays only
# them).
install(
  TARGETS ${TINYTOOLS_PROGRAMS}
  EXPORT tinytoolsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

if(WIN32)
  # A Windows user has no manual pages; the licence goes at the top.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  # gzip -9n leaves out the name and time of the source, so the pages, and the
  # package that holds them, are the same bytes on every build.
  set(man_pages "")
  foreach(program IN LISTS TINYTOOLS_PROGRAMS)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${program}.1 > ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(tinytools_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(APPLE)
  # The licence, where the tarball has it (on Linux the Debian package's
  # copyright file holds it).
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The programs do not depend on the machine that uses them through CMake,
# so the package lives under share/.
set(package_dir ${CMAKE_INSTALL_DATADIR}/cmake/tinytools)
install(
  EXPORT tinytoolsTargets
  NAMESPACE tinytools::
  DESTINATION ${package_dir})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tinytoolsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tinytoolsConfig.cmake
  INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tinytoolsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/tinytoolsConfig.cmake
              ${PROJECT_BINARY_DIR}/tinytoolsConfigVersion.cmake
        DESTINATION ${package_dir})

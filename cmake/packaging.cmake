# cpack -G DEB (in the build folder): the install as one Debian package named
# quire, under /usr, its version the project's. Depends from dpkg-shlibdeps
# (dpkg-dev) where it is found, else the libraries the module and tool link.
# The architecture is dpkg's; without dpkg, CPack's own guess.
set(CPACK_PACKAGE_NAME quire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quire")
set(CPACK_PACKAGE_CONTACT "Quire maintainers <quire@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "in-process component server and automation runtime for ported programs")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
QUIRE.so is one loadable module: a component server and vevor, a runtime of
automation types and functions under their home platform's names, with the
headers, a CMake package, a pkg-config file and the quire tool, which
registers, lists, calls and traces class modules.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

find_program(QUIRE_DPKG dpkg)
if(QUIRE_DPKG)
  execute_process(COMMAND ${QUIRE_DPKG} --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
find_program(QUIRE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUIRE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tool links QUIRE.so, which the package itself brings.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

# What another project builds against: CMake package files (orvamix and
# orva), pkg-config files, and the Debian package made by CPack.
include(CMakePackageConfigHelpers)

set(ORVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(package_in ${PROJECT_SOURCE_DIR}/cmake/package)
set(package_out ${PROJECT_BINARY_DIR}/package)

install(EXPORT orvaTargets NAMESPACE orva:: DESTINATION ${ORVA_CMAKE_DIR}/orva)
install(EXPORT orvamixTargets NAMESPACE orvamix:: DESTINATION ${ORVA_CMAKE_DIR}/orvamix)
foreach(name orva orvamix)
  configure_package_config_file(${package_in}/${name}Config.cmake.in ${package_out}/${name}Config.cmake
                                INSTALL_DESTINATION ${ORVA_CMAKE_DIR}/${name})
endforeach()
# A 2.x release accepts any request for 2.y with y up to its own minor.
write_basic_package_version_file(${package_out}/orvamixConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
write_basic_package_version_file(${package_out}/orvaConfigVersion.cmake VERSION ${ORVA_HOST_VERSION_STRING}
                                 COMPATIBILITY SameMajorVersion)
foreach(name orva orvamix)
  install(FILES ${package_out}/${name}Config.cmake ${package_out}/${name}ConfigVersion.cmake
          DESTINATION ${ORVA_CMAKE_DIR}/${name})
  configure_file(${package_in}/${name}.pc.in ${package_out}/${name}.pc @ONLY)
  install(FILES ${package_out}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB (scripts/package.sh): one package with the libraries, the
# headers, the tool, its manual page and the documentation. dpkg-shlibdeps
# works out the dependencies on the libraries they link.
set(CPACK_PACKAGE_NAME orvamix)
set(CPACK_PACKAGE_VENDOR "The ORVAmix developers")
set(CPACK_PACKAGE_CONTACT "ORVAmix developers <orvamix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mixer and split streams for liborva, and the orvamix tool")
set(CPACK_PACKAGE_DESCRIPTION
    "liborvamix adds mixer streams (resampled, routed, enveloped, tracked and tapped sources) and split streams to liborva, which decodes, streams and plays sound. The orvamix tool mixes, plays, splits and inspects audio files.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)

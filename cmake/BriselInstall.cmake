# Installation: both executables (installed where they are defined), the library with its
# public headers under include/brisel, the man pages, a CMake package configuration for
# find_package(Brisel), and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS brisel EXPORT BriselTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brisel)

# The record and daily-file layout, the readers, the time and solar module, and the platform
# headers they include.
set(BRISEL_PUBLIC_HEADERS
  config/config.h
  record/record.h
  record/daily_file.h
  mfc/mfc_binary.h
  mfc/mfc_std.h
  zen/spectrum_time.h
  zen/calendar.h
  zen/solar.h
  zen/zen.h
  platform/files.h
  platform/update_file.h)
if(EXISTS ${PROJECT_SOURCE_DIR}/src/record/daily_reader.h)
  list(APPEND BRISEL_PUBLIC_HEADERS record/daily_reader.h)
endif()
foreach(header IN LISTS BRISEL_PUBLIC_HEADERS)
  get_filename_component(directory ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brisel/${directory})
endforeach()

# Man pages, installed under the names of their commands.
install(FILES docs/Brisel_Converter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/Brisel_Inspect.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/daily-file-format.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT BriselTargets NAMESPACE Brisel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BriselConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BriselConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BriselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BriselConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/BriselConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel)

set(CPACK_PACKAGE_NAME brisel)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Converts MFC spectrometer files (binary or STD) into daily files, and inspects them")
set(CPACK_PACKAGE_CONTACT "Brisel maintainers <brisel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

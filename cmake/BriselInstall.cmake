# Installation, in two parts that become the two Debian packages:
#   runtime      the executables (installed where they are defined), their man pages and the
#                documentation: package brisel;
#   development  the static library, its public headers under include/brisel and the CMake
#                package configuration for find_package(Brisel): package libbrisel-dev.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS brisel EXPORT BriselTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT BriselTargets NAMESPACE Brisel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BriselConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BriselConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BriselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BriselConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/BriselConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Brisel COMPONENT development)

# A stripped install (cmake --install --strip, and the packages) strips as Debian does: also the
# compiler's notes from the executables, and the debugging information from the static library.
if(CMAKE_STRIP AND NOT WIN32)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program Brisel_Converter Brisel_Inspect)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()" COMPONENT runtime)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
        --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:brisel>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT development)
endif()

# Man pages, installed under the names of their commands and compressed as Debian has them
# (gzip -9n: no name or time stamp inside, so the same page gives the same bytes).
find_program(BRISEL_GZIP gzip REQUIRED)
set(BRISEL_MAN_PAGES
  docs/Brisel_Converter.1
  docs/Brisel_Inspect.1)
set(BRISEL_COMPRESSED_MAN_PAGES)
foreach(page IN LISTS BRISEL_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${BRISEL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page}
    COMMENT "Compressing the man page ${name}"
    VERBATIM)
  list(APPEND BRISEL_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(brisel_man_pages ALL DEPENDS ${BRISEL_COMPRESSED_MAN_PAGES})
install(FILES ${BRISEL_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT runtime)

# Documentation: each package has its copyright file and Debian changelog; the programs' package
# also has the README with the guides and documents under docs/, the Python package its guide.
set(BRISEL_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${BRISEL_CHANGELOG}
  COMMAND ${BRISEL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${BRISEL_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(brisel_changelog ALL DEPENDS ${BRISEL_CHANGELOG})

# Installs what the relative links of `text`, the document `document` (a path in the source
# tree), name, each where the link names it relative to the document, under `destination`,
# which stands for the top of the source tree; a Markdown document so named brings what its own
# links name. Each file is installed once per component, whatever the number of links to it.
function(brisel_install_links document text destination component)
  get_filename_component(directory "${document}" DIRECTORY)
  # (The "](" of a link is renamed first: a bracket in a list element would join the elements.)
  string(REPLACE "](" "@LINK@(" marked "${text}")
  string(REGEX MATCHALL "@LINK@\\([^)#:]+[)#]" links "${marked}")
  list(REMOVE_DUPLICATES links)
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^@LINK@\\((.*).$" "\\1" target "${link}")
    set(path "${directory}/${target}")
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "^/" "" path "${path}")
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path} AND EXISTS ${PROJECT_SOURCE_DIR}/${path})
      brisel_install_document(${path} ${destination} ${component})
    endif()
  endforeach()
endfunction()

# Installs the file `document` of the source tree and what its links name (above), unless it was
# installed for `component` already.
function(brisel_install_document document destination component)
  get_property(installed GLOBAL PROPERTY BRISEL_DOCUMENTS_${component})
  if(document IN_LIST installed)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY BRISEL_DOCUMENTS_${component} ${document})
  get_filename_component(directory "${document}" DIRECTORY)
  install(FILES ${document} DESTINATION ${destination}/${directory} COMPONENT ${component})
  if(document MATCHES "\\.md$")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${document})
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    brisel_install_links(${document} "${text}" ${destination} ${component})
  endif()
endfunction()

# The README is installed with the guides, documents, man pages and pictures its links name,
# and what their links name in turn; its licence link names Debian's copyright file there, which
# holds the same licence.
file(READ ${PROJECT_SOURCE_DIR}/README.md BRISEL_README)
string(REPLACE "](LICENSE)" "](copyright)" BRISEL_README "${BRISEL_README}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/README.md "${BRISEL_README}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md debian/copyright ${BRISEL_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brisel COMPONENT runtime)
set_property(GLOBAL APPEND PROPERTY BRISEL_DOCUMENTS_runtime README.md)
brisel_install_links(README.md "${BRISEL_README}" ${CMAKE_INSTALL_DATADIR}/doc/brisel runtime)
# The Python package's guide, with the documents it links; the backend's url names it there.
if(BRISEL_PYTHON_PACKAGE)
  brisel_install_document(docs/python-and-matlab.md ${CMAKE_INSTALL_DATADIR}/doc/python3-brisel
    python)
endif()
# The examples, both configurations and both trees, so that the man page's EXAMPLE runs as
# written once the package is installed.
install(FILES examples/binary.cfg examples/std.cfg systemd/station.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brisel/examples COMPONENT runtime)
install(DIRECTORY examples/binary examples/std
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brisel/examples COMPONENT runtime
  PATTERN ".*" EXCLUDE)

# Nightly runs: the templated systemd service and timer (an instance per station) and the runner
# the service starts, which finds the converter beside it (../../bin) under any prefix. systemd
# also reads units under /usr/local/lib/systemd/system, so a source install works as well. The
# service's start command is written when it is installed, under the prefix of that install
# (cmake --install --prefix P), which need not be the one the build was configured with.
if(NOT WIN32)
  install(CODE "
    set(BRISEL_STATION_RUNNER \"\${CMAKE_INSTALL_PREFIX}/lib/brisel/brisel-convert-station\")
    configure_file(\"${PROJECT_SOURCE_DIR}/systemd/brisel-convert@.service.in\"
      \"${PROJECT_BINARY_DIR}/systemd/brisel-convert@.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/systemd/brisel-convert@.service\")
    configure_file(\"${PROJECT_SOURCE_DIR}/systemd/brisel-watch@.service.in\"
      \"${PROJECT_BINARY_DIR}/systemd/brisel-watch@.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/systemd/brisel-watch@.service\")" COMPONENT runtime)
  install(FILES systemd/brisel-convert@.timer DESTINATION lib/systemd/system COMPONENT runtime)
  install(PROGRAMS systemd/brisel-convert-station DESTINATION lib/brisel COMPONENT runtime)
  # The rotation of the nights' logs: /etc/logrotate.d for the packages (prefix /usr), etc/ under
  # any other prefix.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(BRISEL_LOGROTATE_DIR /etc/logrotate.d)
  else()
    set(BRISEL_LOGROTATE_DIR ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
  endif()
  install(FILES systemd/brisel.logrotate DESTINATION ${BRISEL_LOGROTATE_DIR} RENAME brisel
    COMPONENT runtime)
endif()
install(FILES debian/copyright ${BRISEL_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbrisel-dev COMPONENT development)

# The MATLAB and Octave reader, where Octave's path finds it (and MATLAB users add it).
install(FILES matlab/brisel_read_daily.m DESTINATION ${CMAKE_INSTALL_DATADIR}/octave/site/m/brisel
  COMPONENT runtime)

install(FILES debian/brisel.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME brisel COMPONENT runtime)
install(FILES debian/libbrisel-dev.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libbrisel-dev
  COMPONENT development)

# Debian packages through CPack (cpack -G DEB): brisel and libbrisel-dev.
set(CPACK_PACKAGE_NAME brisel)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_CONTACT "Brisel developers <brisel-devel@lists.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(BRISEL_PYTHON_PACKAGE)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brisel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The logrotate configuration is the administrator's to change: a conffile, kept on upgrade.
if(NOT WIN32 AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/logrotate.d/brisel\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
endif()
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "converter of MFC spectrometer files into daily files
Brisel_Converter reads spectrometer measurement files in the MFC format,
binary (a 600-byte header and 4-byte values) or STD (a text layout), one
file or a whole directory tree per run, and appends every spectrum with a
fixed 1264-byte record to a daily file: one binary file per local solar day,
under one directory per year. A later run appends to the daily files that
already exist; with the key skip converted it resumes a stopped run without
appending anything twice and keeps a record of the files it converted, so
that a night over the whole archive passes over unchanged files unread, and
the key ignore names keeps stray files such as notes or thumbnails out of the
walk. Files are read and parsed on worker threads, one per processor
(BRISEL_THREADS sets another count), with output identical to a run on one
thread; daily files are locked, and no run leaves one counting an incomplete
entry.
.
Brisel_Inspect reads the daily files back: it lists and checks them, exports
their entries as CSV, JSON or netCDF (CF conventions), draws the overview of
a day and plots spectra as SVG, finds and removes duplicate entries, and
repairs a file that an interrupted run left inconsistent. brisel_read_daily.m
reads daily files in Octave and MATLAB.
.
Templated systemd units (brisel-convert@.service and .timer) convert one
station every night, its log rotated by logrotate; brisel-watch@.service
converts a live station's files as they arrive (Brisel_Converter --watch,
on inotify, polling where a file system has no events); the examples
(configurations and input trees) are in /usr/share/doc/brisel/examples.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbrisel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "spectrometer daily-file library of Brisel (development files)
The static library and C++20 headers of Brisel: the 1264-byte spectrum record
and the daily-file layout, the readers of MFC binary and STD spectrometer
files with the configuration they take, and the time and solar module
(JulianSeconds calendar, time of day, position of the Sun for a site).
.
A CMake package is included: find_package(Brisel) gives the imported library
Brisel::brisel, whose headers are included as <brisel/zen/zen.h> and so on.")
# The Python package (python/CMakeLists.txt), for Debian's python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-brisel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${BRISEL_PYTHON_DEPENDS}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-xarray, python3-dask")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-zarr")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "spectrometer daily files of Brisel in NumPy and xarray
The Python package brisel reads the daily files that Brisel_Converter writes:
brisel.read_daily gives the records of a file as a NumPy structured array,
their times, and its spectra read when used, with the file's state; an xarray
backend (engine brisel) opens daily files as the Dataset that Brisel_Inspect
--netcdf writes, loading the spectra lazily (also on a Dask cluster), and
brisel.open_archive opens years of days in one pass. python3 -m brisel zarr
exports daily files to a Zarr store and adds what is new when run again.
Files are read under their shared locks, and a spectrum is read only from the
file its record came from.
.
brisel.solar_position and brisel.zen give Brisel's time and solar module
(JulianSeconds calendar, DayNumber, position of the Sun for a site) over
NumPy arrays, computed by the module's own C++ code.")
include(CPack)

# What `cmake --install` lays out and how CPack makes the Debian package of it.
include(GNUInstallDirs)

# Installing (and so packaging) builds only what it installs, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TM_APP_ID io.github.tarquel.TarquelMONITOR)
set(TM_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS TarquelMONITOR RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TM_DATA_DIR}/${TM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TM_DATA_DIR}/${TM_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
    file(GLOB _tm_pngs ${TM_DATA_DIR}/icons/png/${size}/*.png)
    install(FILES ${_tm_pngs} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
file(GLOB _tm_svgs ${TM_DATA_DIR}/icons/*.svg)
install(FILES ${_tm_svgs} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the manual and the changelog compressed, and reproducibly (no name or time in the gzip header).
# Made at configure time, so that an install after building any one target finds them.
find_program(TM_GZIP gzip REQUIRED)
set(_tm_man_gz ${CMAKE_CURRENT_BINARY_DIR}/TarquelMONITOR.1.gz)
set(_tm_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
foreach(pair "TarquelMONITOR.1;${_tm_man_gz}" "debian/changelog;${_tm_changelog_gz}")
    list(GET pair 0 _tm_from)
    list(GET pair 1 _tm_to)
    execute_process(COMMAND ${TM_GZIP} -9nc ${TM_DATA_DIR}/${_tm_from} OUTPUT_FILE ${_tm_to} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TM_DATA_DIR}/${_tm_from})
endforeach()
install(FILES ${_tm_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME tarquelmonitor)
set(CPACK_PACKAGE_VENDOR "The Tarquel MONITOR developers")
set(CPACK_PACKAGE_CONTACT "The Tarquel MONITOR developers <tarquelmonitor@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ping monitor with history, alerts and e-mailed reports")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarquel MONITOR keeps a list of IPv4 hosts and pings each of them on a
schedule aligned to the clock. Every echo is stored in an SQLite database;
the window shows, per host, the last response time and the success rate of
the last 24 hours, 7 days and 30 days, with alerts, charts, CSV export and
an HTML report e-mailed on its own schedule. English and Portuguese.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/tarquel/TarquelMONITOR)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the SQLite driver, the fonts the windows are laid out
# for, Qt's own Portuguese texts, and the certificate authorities the mail server is checked against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, fonts-dejavu-core, fonts-dejavu-extra, qt6-translations-l10n, ca-certificates")
# Named after the package, as Debian's policy wants the folder.
install(FILES ${TM_DATA_DIR}/debian/copyright ${_tm_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${TM_DATA_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${CPACK_PACKAGE_NAME})
include(CPack)

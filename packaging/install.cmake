# The installed layout (`make install`, and the Debian package through CPack):
#   bin/kelvaro                                   the program
#   share/kelvaro/                                its files, found through
#                                                 ../share/kelvaro/ from bin/
#   share/applications/kelvaro.desktop            the menu entry
#   share/icons/hicolor/<n>x<n>/apps/kelvaro.png  the icon
#   share/mime/packages/kelvaro.xml               the project files' types
#   share/metainfo/<id>.metainfo.xml              the AppStream data
# No shadow-copy helper is installed: Linux has no mandatory locks, and the
# program reports the helper as not available where it would ask for it.

include(GNUInstallDirs)
# Installing and packaging need the program, not the tests: the Makefile
# builds the program before either, and nothing else is built for them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(KV_APPSTREAM_ID de.kelvaro.Kelvaro)
set(_kv_share ${CMAKE_INSTALL_DATADIR}/kelvaro)

install(PROGRAMS $<TARGET_FILE:kelvaro> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kelvaro)
# `cmake --install --strip` and the package (CPACK_STRIP_FILES) strip what
# install(TARGETS) installs; the renamed program is stripped here.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvaro\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")

# The program's own files, in the layout they have in the build folder.
install(FILES ${CMAKE_BINARY_DIR}/language/english.res DESTINATION ${_kv_share}/language)
file(GLOB _kv_install_images CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/*.png)
install(FILES ${_kv_install_images} DESTINATION ${_kv_share}/images)
file(GLOB _kv_install_projects CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Projekt/*.xkvlprj)
install(FILES ${_kv_install_projects} DESTINATION ${_kv_share}/Projekt)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION ${_kv_share}/help)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/homepage/ DESTINATION ${_kv_share}/homepage)
install(FILES ${CMAKE_SOURCE_DIR}/app/std_config.json DESTINATION ${_kv_share})

# The desktop's view of the program.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/images/kelvaro-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME kelvaro.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvaro-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kelvaro.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/kelvaro.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${KV_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KV_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package, build/kelvaro_<version>_amd64.deb. Its files lie under
# /usr/share/applications, /usr/share/icons/hicolor and /usr/share/mime/packages,
# where the file triggers of desktop-file-utils, hicolor-icon-theme and
# shared-mime-info rebuild the desktop, icon and MIME caches on install and
# removal; the package needs no maintainer scripts of its own. Removing it
# removes only its own files: users' settings, state and projects stay.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvaro")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop backup and sync of folders")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kelvaro keeps backups of folders on another drive or folder and keeps two\n"
    "places in step: mirror, update or two-way sync, with schedules, watched\n"
    "folders, kept versions, ZIP archives and a guard against large deletions.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvaro developers <dev@kelvaro.de>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Saved ZIP passwords go to the desktop's secret store through libsecret;
# without a keyring daemon the program asks before keeping one in the file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0")
# The help pages and the home page open in the user's browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installs Pebblequart as a desktop application in the XDG places and packs it for Debian:
#   cmake --install build/default --prefix ~/.local
#   cpack --config build/default/CPackConfig.cmake      (pebblequart_<version>_<arch>.deb)
include(GNUInstallDirs)

install(TARGETS pebblequart RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/pebblequart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.pebblequart.Pebblequart.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The whole theme tree: the application icon and the tray's status symbols.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/hicolor/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(PQ_PACKAGE_MAINTAINER "Pebblequart developers <pebblequart@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pebblequart)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps your preferred audio devices the default")
set(CPACK_PACKAGE_DESCRIPTION
    "A tray application that keeps the default audio input and output devices on the\n"
    "highest-ranked connected device of two priority lists that you order yourself.\n"
    "It works on PulseAudio and on PipeWire through pipewire-pulse.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries it links (Qt 6, libpulse, ...), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
include(CPack)

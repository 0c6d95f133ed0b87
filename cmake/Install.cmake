# Installs Pebblequart as a desktop application in the XDG places and packs it for Debian:
#   cmake --install build/default --prefix ~/.local
#   cpack --config build/default/CPackConfig.cmake      (pebblequart_<version>_<arch>.deb)
include(GNUInstallDirs)

install(TARGETS pebblequart RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/pebblequart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Addresses and names only a build can vouch for. Empty unless given: the AppStream file then
# lists no screenshots, and the package says it is an unofficial build.
set(PQ_SCREENSHOTS_URL "" CACHE STRING
    "Address (https) of a folder serving docs/screenshots' images, named in the AppStream file; empty: no screenshots")
set(PQ_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the Debian package, \"Name <email>\"; empty: an unofficial build")
# Build folders configured before carry the placeholder that used to be the default.
if(PQ_PACKAGE_MAINTAINER STREQUAL "Pebblequart developers <pebblequart@localhost>")
  set_property(CACHE PQ_PACKAGE_MAINTAINER PROPERTY VALUE "")
endif()
foreach(var PQ_SCREENSHOTS_URL PQ_PACKAGE_MAINTAINER)
  if("${${var}}" MATCHES "[\"\\&]|\n")
    message(FATAL_ERROR "${var} may not hold a quote, a backslash, an ampersand or a line break: ${${var}}")
  endif()
endforeach()
if(PQ_SCREENSHOTS_URL AND NOT PQ_SCREENSHOTS_URL MATCHES "^https?://[^ <>]+$")
  message(FATAL_ERROR "PQ_SCREENSHOTS_URL is not an http(s) address: ${PQ_SCREENSHOTS_URL}")
endif()
string(REGEX REPLACE "/+$" "" PQ_SCREENSHOTS_URL_BASE "${PQ_SCREENSHOTS_URL}")

set(pq_metainfo_name com.pebblequart.Pebblequart.metainfo.xml)
file(READ ${PROJECT_SOURCE_DIR}/resources/${pq_metainfo_name}.in pq_metainfo)
if(NOT PQ_SCREENSHOTS_URL_BASE)
  string(REGEX REPLACE "\n *<screenshots>.*</screenshots>" "" pq_metainfo "${pq_metainfo}")
endif()
string(REPLACE "@PQ_SCREENSHOTS_URL@" "${PQ_SCREENSHOTS_URL_BASE}" pq_metainfo "${pq_metainfo}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/resources/${pq_metainfo_name} CONTENT "${pq_metainfo}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/${pq_metainfo_name}.in)
install(FILES ${PROJECT_BINARY_DIR}/resources/${pq_metainfo_name} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The whole theme tree: the application icon and the tray's status symbols.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/hicolor/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pebblequart)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(PQ_PACKAGE_MAINTAINER)
  set(CPACK_PACKAGE_CONTACT "${PQ_PACKAGE_MAINTAINER}")
else()
  set(CPACK_PACKAGE_CONTACT "Unofficial build <unknown>")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps your preferred audio devices the default")
set(CPACK_PACKAGE_DESCRIPTION
    "A tray application that keeps the default audio input and output devices on the\n"
    "highest-ranked connected device of two priority lists that you order yourself.\n"
    "It works on PulseAudio and on PipeWire through pipewire-pulse.")
if(NOT PQ_PACKAGE_MAINTAINER)
  list(APPEND CPACK_PACKAGE_DESCRIPTION
       "\n.\nThis is an unofficial build: no maintainer stands behind this package.")
endif()
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries it links (Qt 6, libpulse, ...), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
include(CPack)

# Debian package: `cpack -G DEB` in a build directory after building the program.
set(TANDREL_PACKAGE_MAINTAINER "Orvenne Ltd <support@orvenne.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME tandrel)
set(CPACK_PACKAGE_VENDOR "Orvenne Ltd")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test devices that speak plain TCP or UDP over IPv4")
# One paragraph of lines under 80 characters, as a package's long description wants.
set(CPACK_PACKAGE_DESCRIPTION "Tandrel is a single-window desktop tool for testing devices on a bench.
Pick a mode (TCP client, TCP server, UDP client or UDP server), enter
the local and the remote IPv4 endpoint, connect, send text with a chosen
line ending, and watch what the device sends back. tandrel-cli runs the
same exchanges from scripts, without a display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TANDREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is worked out from the libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not stripped: failure reports name file and line from the program's debug information.
set(CPACK_STRIP_FILES OFF)

include(CPack)

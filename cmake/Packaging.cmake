# The Debian package: `cpack -G DEB` in a Release build folder writes
# vantor_<version>_<arch>.deb of what `cmake --install` installs under /usr.
set(VANTOR_PACKAGE_MAINTAINER "Vantor maintainers <vantor@brelmo.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "Brelmo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTOR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service bench for battery-powered electric screwdrivers")
# The long description, in lines of at most 80 characters as Debian wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Vantor configures, calibrates and maintains battery-powered electric"
       "screwdrivers that reach the PC over Wi-Fi. The PC serves the tools on TCP"
       "port 5000, up to 40 at once. From one main window the operator reads and"
       "writes a tool's parameter block, pre-filled from a catalogue of tool series,"
       "reads and writes its fastening counters, runs its calibration tasks and"
       "resets it to factory settings. Every text is in English, Traditional Chinese"
       "and Simplified Chinese."
       ""
       "The package also holds vantor-toolsim, which emulates tools for a bench"
       "without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt 6, spdlog, fmt, libsodium, the C++
# runtime) come from dpkg-shlibdeps; what they use without linking is listed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts with the Chinese glyphs of the two Chinese languages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
# xdg-open opens the catalogue in the desktop's editor. (A new tool's MAC
# address comes from the kernel's neighbour table; no arp program is needed.)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# Desktop integration and the Debian package.
#
# `cmake --install` puts the launcher Nerlo and the test broadcaster in bin/, the
# viewer library and the libraries it shares with the launcher in lib/nerlo/ (the
# launcher finds them through its run path, $ORIGIN/../lib/nerlo; on Windows they
# go beside it), the desktop entry that makes Nerlo the handler of nerlo:// links
# in share/applications/, and the application icon in the hicolor theme at every theme size the artwork has.
# `cpack -G DEB` (or the target "package") wraps the same tree into nerlo_<version>_<arch>.deb.
include(GNUInstallDirs)

# Installing and packaging take the tree as built: `cmake --build` first. Without
# this, every cpack run would first walk all targets, tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS Nerlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nerlo_core nerlo_logging nerlo_config nerlo_singleinstance nerlo_launch
                nerlo_viewer
        LIBRARY DESTINATION ${NERLO_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET nerlo-testcast)
    install(TARGETS nerlo-testcast RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/dist/linux/nerlo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon sizes come from the committed artwork (the window's PNG first, then the
# frames of the Windows and macOS icon files), so they follow it when it is redrawn.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NERLO_ICON_ARTWORK
    ${PROJECT_SOURCE_DIR}/src/qml/images/nerlo.png
    ${PROJECT_SOURCE_DIR}/src/qml/icon.ico
    ${PROJECT_SOURCE_DIR}/src/qml/icon.icns)
set(NERLO_HICOLOR_DIR ${PROJECT_BINARY_DIR}/hicolor)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/hicolor.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${NERLO_HICOLOR_DIR}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/dist/linux/hicolor-icons
            ${NERLO_HICOLOR_DIR} nerlo ${NERLO_ICON_ARTWORK}
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/hicolor.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/linux/hicolor-icons ${NERLO_ICON_ARTWORK}
    COMMENT "Cutting the application icon into hicolor sizes"
    VERBATIM)
add_custom_target(nerlo_hicolor_icons ALL DEPENDS ${PROJECT_BINARY_DIR}/hicolor.stamp)
install(DIRECTORY ${NERLO_HICOLOR_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The Debian package. Libraries the binaries link are found by dpkg-shlibdeps; the
# list below is what the programs load at run time without linking it: the QML
# modules of the windows, Qt's media back end of the native player, and the
# GStreamer plug-ins of the pipelines and of the test broadcaster:
#   base  - audio conversion, volume, test sources, playbin for the native player
#   gl    - glupload and the GL library of the Qt sink
#   good  - UDP, RTP and rtpbin, VP8, Opus, Matroska, the automatic and PulseAudio sinks
#   bad   - netsim, tsdemux, mpegtsmux
#   ugly  - the broadcaster's H.264 encoder
#   libav - avdec_h264 and the AAC codecs
#   qt5   - qmlglsink and its QML item
# tests/packaging/tst_debpackage proves the list against what the programs map.
set(NERLO_DEB_RUNTIME_DEPENDS
    qml-module-qtquick2
    qml-module-qtquick-window2
    qml-module-qtquick-layouts
    qml-module-qtquick-controls2
    qml-module-qtwebengine
    qml-module-qtmultimedia
    libqt5multimedia5-plugins
    gstreamer1.0-plugins-base
    gstreamer1.0-gl
    gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly
    gstreamer1.0-libav
    gstreamer1.0-qt5)
list(JOIN NERLO_DEB_RUNTIME_DEPENDS ", " NERLO_DEB_RUNTIME_DEPENDS_TEXT)

set(NERLO_PACKAGE_MAINTAINER "Nerlo developers <nerlo@localhost>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nerlo)
set(CPACK_PACKAGE_VENDOR "Nerlo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NERLO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for live webinars delivered over IP multicast")
set(CPACK_PACKAGE_DESCRIPTION
    "Nerlo opens nerlo:// launch links: it receives the webinar's FEC-protected
VP8/Opus RTP stream or its MPEG-TS stream from a multicast group, shows it in a
window styled after a familiar meeting toolbar, with question and caption panels,
and fails over to the next stream when one goes silent. nerlo-testcast sends a
test broadcast, to prove that multicast reaches a desk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${NERLO_DEB_RUNTIME_DEPENDS_TEXT})
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)

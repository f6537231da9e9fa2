# What `cmake --install` puts where, and the Debian package CPack makes of it (scripts/package).
# The installed program finds its data in <prefix>/share/tarvex-converter, beside its bin folder
# (TGlobalObject::ShippedDataFolder), and loads the system's FFmpeg and SDL libraries by name.
include(GNUInstallDirs)

foreach(program tarvex-converter tarvex-batch tarvex-probe tarvex-play)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The program's own data (catalogue, defaults, skin, the user guide in help/); the desktop entry,
# icons and metainfo go to the desktop's folders. Its component lets a test install the data alone
# (`cmake --install BUILD --component data`); a plain install takes every component.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION share/tarvex-converter COMPONENT data
        PATTERN README.md EXCLUDE
        PATTERN icons EXCLUDE
        PATTERN "*.desktop" EXCLUDE
        PATTERN "*.metainfo.xml" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/data/tarvex-converter.desktop DESTINATION share/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor DESTINATION share/icons)
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.tarvex.Converter.metainfo.xml DESTINATION share/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex-converter)
set(CPACK_PACKAGE_VENDOR "The Tarvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video converter for phones, players and the web")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvex Converter collects video and audio files and converts them into one folder, with trim, crop, picture effects, watermarks and a built-in player.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tarvex developers <developers@tarvex.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C++ and Qt 6 libraries the programs link come from dpkg-shlibdeps; the FFmpeg 5.1 and SDL
# libraries are opened at run time, so no linker record names them and they are listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libavcodec59, libavformat59, libavutil57, libavfilter8, libavdevice59, libswscale6, libswresample4, libsdl2-2.0-0, fonts-dejavu-core")
include(CPack)

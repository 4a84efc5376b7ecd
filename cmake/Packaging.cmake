# The Debian package: `cpack -G DEB` in the build folder. It holds what `cmake --install`
# installs: the library, its headers and CMake package, pickmate and listmate with their
# menu entries and icon.

install(FILES packaging/pickmate.desktop packaging/listmate.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/fileframes.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fileframes)
set(CPACK_PACKAGE_VENDOR "FileFrames")
set(CPACK_PACKAGE_CONTACT "FileFrames <fileframes@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "File-browsing panels for Qt 6 programs, with the programs pickmate and listmate")
set(CPACK_PACKAGE_DESCRIPTION
  "A file list with four views and picture thumbnails from a persistent cache, a folder tree, a drive bar, a picture preview and a file-select dialog, as a static library with its headers and CMake package, and two programs that show them: pickmate (the file-select dialog for pictures) and listmate (one file list).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The programs without their debug information (a tenth of their size), the library without
# its (a thirtieth).
set(CPACK_STRIP_FILES ON)
set(CPACK_FILEFRAMES_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/StripArchives.cmake")
# The shared libraries the programs link (Qt, libturbojpeg, libjpeg, ICU, GLib, libheif, libwebp) come
# from dpkg-shlibdeps (Debian 12's libheif1 brings the HEIC and AVIF decoders, libde265 and
# dav1d, as its own dependencies); what is loaded at run time only is named here: the picture and icon
# plugins, Qt's German texts, the fonts and the icon theme the panels draw with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6svg6, qt6-image-formats-plugins, qt6-translations-l10n, fonts-liberation, adwaita-icon-theme")
# A host program that links the library needs the headers of its dependencies, as
# FileFramesConfig.cmake asks for them; the programs alone do not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "qt6-base-dev, libturbojpeg0-dev, libjpeg62-turbo-dev, libheif-dev, libpng-dev, libwebp-dev, libsimpleini-dev, libicu-dev, libglib2.0-dev, pkg-config, cmake")
include(CPack)

# Installation and packages: `cmake --install` into a prefix, and the Debian package (CPack DEB).
include(GNUInstallDirs)
set(_pkg ${CMAKE_SOURCE_DIR}/tools/packaging)
install(TARGETS quillore-loader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/quillore-loader.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon theme names icons after the desktop entry's Icon= key; the @2x icon is the 256 x 256 one.
install(FILES ${_pkg}/icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME quillore-loader.png)
install(FILES ${_pkg}/icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME quillore-loader.png)

# The application bundle's property list (tools/make_bundle.sh).
configure_file(${_pkg}/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillore-loader)
set(CPACK_PACKAGE_VERSION ${QUILLORE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillore")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepares a private Java runtime and starts the Quillore launcher")
# The package's long description, after the summary line; CPack indents it.
set(CPACK_PACKAGE_DESCRIPTION "Quillore Loader shows a small status window, installs a private Java runtime and the \
Quillore launcher in the user's home folder when they are missing or out of date, and starts the launcher. \
In this package the self-updater is switched off: new versions come as package updates.")
set(CPACK_PACKAGE_CONTACT "Quillore Team <team@quillore.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Depends: from the libraries the executable actually links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

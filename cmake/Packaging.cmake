# Installation: `cmake --install` into a prefix, as the Debian package (debian/rules) installs it.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake)
set(_pkg ${CMAKE_SOURCE_DIR}/tools/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
# A game's programs go to games/ (on the players' PATH, not root's), its manual page to section 6.
install(TARGETS quillore-loader RUNTIME DESTINATION games)
# Without the compiler's version notes, as Debian strips its programs.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games/quillore-loader\" COMMAND_ERROR_IS_FATAL ANY)")
# The waiter the loader becomes while the game runs is no program for players: a private helper,
# found by the loader in ../libexec/quillore-loader/ from its own folder.
install(TARGETS quillore-loader-wait RUNTIME DESTINATION libexec/quillore-loader)
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/libexec/quillore-loader/quillore-loader-wait\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${_pkg}/quillore-loader.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The version being built must be the changelog's newest entry; its date is the release date.
set(_changelog ${CMAKE_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
ql_changelog_release(${_changelog} ${PROJECT_VERSION} ${QUILLORE_VERSION} QUILLORE_RELEASE_DATE QUILLORE_RELEASES_XML)
configure_file(${_pkg}/example.quillore.loader.metainfo.xml ${_out}/example.quillore.loader.metainfo.xml @ONLY)
install(FILES ${_out}/example.quillore.loader.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon theme names icons after the desktop entry's Icon= key; the @2x icon is the 256 x 256 one.
set(_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(_size 16 22 24 32 48 64 128)
  install(FILES ${_pkg}/icons/${_size}x${_size}.png DESTINATION ${_icons}/${_size}x${_size}/apps
          RENAME quillore-loader.png)
endforeach()
install(FILES ${_pkg}/icons/128x128@2x.png DESTINATION ${_icons}/256x256/apps RENAME quillore-loader.png)
install(FILES ${_pkg}/icons/scalable.svg DESTINATION ${_icons}/scalable/apps RENAME quillore-loader.svg)

# The manual page, gzip-compressed as Debian wants it (-9, no name or time stamp); it says whether
# this build updates itself. The copyright and changelog files are the Debian package's
# (debian/copyright, debian/changelog).
if(QUILLORE_UPDATER_ENABLED)
  set(QUILLORE_MAN_UPDATES "At every start it asks the update server for a newer build of itself.
It installs one only over its own portable bundle (a folder ending in .app), never over an
installed copy such as this one; after installing it restarts into the new build, and the old
process exits 0.")
else()
  set(QUILLORE_MAN_UPDATES "This build has no self-updater: new versions come as package updates.")
endif()
configure_file(${_pkg}/quillore-loader.6 ${_out}/quillore-loader.6 @ONLY)
add_custom_command(OUTPUT ${_out}/quillore-loader.6.gz
  COMMAND gzip -9nkf ${_out}/quillore-loader.6
  DEPENDS ${_out}/quillore-loader.6
  COMMENT "Compressing the manual page")
add_custom_target(packaging_docs ALL DEPENDS ${_out}/quillore-loader.6.gz)
install(FILES ${_out}/quillore-loader.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The application bundle's property list (tools/make_bundle.sh).
configure_file(${_pkg}/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)

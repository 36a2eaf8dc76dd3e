# Installation and packages: `cmake --install` into a prefix, and the Debian package (CPack DEB).
include(GNUInstallDirs)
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

# The manual page and the changelog, gzip-compressed as Debian wants them (-9, no name or time stamp).
# The copyright file holds the licences of everything the executable carries, in Debian's format.
# The manual page says whether this build updates itself.
if(QUILLORE_UPDATER_ENABLED)
  set(QUILLORE_MAN_UPDATES "At every start it asks the update server for a newer build of itself.
It installs one only over its own portable bundle (a folder ending in .app), never over an
installed copy such as this one; after installing it restarts into the new build, and the old
process exits 0.")
else()
  set(QUILLORE_MAN_UPDATES "This build has no self-updater: new versions come as package updates.")
endif()
configure_file(${_pkg}/quillore-loader.6 ${_out}/quillore-loader.6 @ONLY)
configure_file(${_pkg}/changelog ${_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_out}/quillore-loader.6.gz ${_out}/changelog.gz
  COMMAND gzip -9nkf ${_out}/quillore-loader.6 ${_out}/changelog
  DEPENDS ${_out}/quillore-loader.6 ${_out}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(packaging_docs ALL DEPENDS ${_out}/quillore-loader.6.gz ${_out}/changelog.gz)
install(FILES ${_out}/quillore-loader.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# A licence text as the indented body of a copyright-file paragraph: " " before each line, " ." for a blank one.
function(ql_copyright_body text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
string(FIND "${_license}" "Permission is hereby granted" _at)
string(SUBSTRING "${_license}" ${_at} -1 _license)
ql_copyright_body("${_license}" EXPAT_TEXT)
file(READ ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES _notices)
string(REGEX MATCH "-+\nSIL OPEN FONT LICENSE.*OTHER DEALINGS IN THE FONT SOFTWARE\\." _ofl "${_notices}")
ql_copyright_body("${_ofl}" OFL_TEXT)
configure_file(${_pkg}/copyright.in ${_out}/copyright @ONLY)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/quillore-loader)
install(FILES ${_out}/copyright ${_out}/changelog.gz DESTINATION ${_doc})

# The application bundle's property list (tools/make_bundle.sh).
configure_file(${_pkg}/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillore-loader)
set(CPACK_PACKAGE_VERSION ${QUILLORE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillore")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepares a private Java runtime and starts the Quillore launcher")
# The package's long description, which CPack puts after the summary line: lines under 80 columns,
# paragraphs apart by a "." line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillore Loader is what a player starts to play Quillore. It shows a small
status window and, without asking anything, installs a private Java runtime
in the player's home folder when it cannot be started, downloads the
Quillore launcher when it is missing or differs from the server's copy, and
starts the launcher. The window hides while the launcher runs; the loader
ends when the launcher ends.
.
In this package the self-updater is switched off: new versions come as
package updates.")
set(CPACK_PACKAGE_CONTACT "Quillore Team <team@quillore.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://download.quillore.example")
# Depends: from the libraries the executable actually links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Folders the package makes are 0755 whatever the build machine's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

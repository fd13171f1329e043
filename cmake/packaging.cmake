# The Debian package. `cmake --build --preset release --target package` makes
# kuredora_<version>_amd64.deb in the build folder with CPack's DEB generator; users install it
# with `apt install ./kuredora_0.1.0_amd64.deb`. src/shell installs the program, its desktop entry
# and icons; this file adds the software centre's entry, the manual page and the two files Debian
# wants in /usr/share/doc, and describes the package. scripts/check-package.sh checks the result.

include(GNUInstallDirs)

set(KUREDORA_PACKAGE_MAINTAINER "匣蔵 (Kozokura) <maintainers@kozokura.invalid>" CACHE STRING
    "The Debian package's Maintainer field, \"Name <address>\"")

# The manual page and the changelog are shipped compressed as Debian wants them: gzip -9 without
# a name or time stamp in the header, so the same sources make the same bytes.
find_program(GZIP gzip REQUIRED)
set(_kuredora_gzipped)
foreach(_source kuredora.1 changelog)
  set(_copy ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_source})
  add_custom_command(OUTPUT ${_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/${_source} ${_copy}
    COMMAND ${GZIP} -9 -n -f ${_copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${_source}
    COMMENT "Compressing packaging/${_source}"
    VERBATIM)
  list(APPEND _kuredora_gzipped ${_copy}.gz)
endforeach()
add_custom_target(kuredora_package_files ALL DEPENDS ${_kuredora_gzipped})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/jp.kozokura.kuredora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/kuredora.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuredora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "匣蔵 (Kozokura)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Folders 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline password manager with a Japanese interface")
# One line per line of the control file: below 80 columns, an empty line between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
Kozokura (匣蔵) keeps a list of accounts and passwords in one file on this
computer, encrypted under a master password with Argon2id and AES-256-GCM.
Nothing is ever sent over a network.

Its window, in Japanese, offers search that ignores the difference between
full and half width and between katakana and hiragana, a password generator,
copying to the clipboard with automatic clearing, automatic lock (also when
the screen locks or the computer sleeps), automatic backups and restoring
from them, and import and export of CSV files.]=])

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KUREDORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries come from dpkg-shlibdeps on the program; the fonts are what the page is set in
# (Japanese text and colour emoji), which no library dependency brings.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-noto-color-emoji")

include(CPack)

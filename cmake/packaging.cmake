# Install layout and the Debian package: `cmake --install build` puts the program, its desktop
# entry and its icon in place; `cpack` (run in the build folder) makes a .deb of the same files.
include(GNUInstallDirs)

install(PROGRAMS ${CMAKE_SOURCE_DIR}/data/linux/meridan-link-start DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/linux/meridan-link.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/linux/meridan-link.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME meridan-link)
set(CPACK_PACKAGE_VENDOR "MERIDAN HEALTH LINK")
set(CPACK_PACKAGE_CONTACT "MERIDAN HEALTH LINK maintainers <maintainers@meridan.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Claims import into JHCIS, KTB claims export and 43-file indicators")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-mysql, fonts-thai-tlwg")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

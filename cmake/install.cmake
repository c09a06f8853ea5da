# Installation and the Debian package (cpack -G DEB): the console tool, its
# two libraries with their sonames, the helper that records the tool in the
# installer state, the manual page, the bash completion and the sample
# configuration as documentation.
#
# Every run-time path is relative to the file that holds it, so an installed
# tree works under any prefix and wherever it is moved.
include(GNUInstallDirs)

set(ZEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zelconf)
set(ZEL_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zelconf)

file(RELATIVE_PATH zel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH zel_helper_to_lib ${CMAKE_INSTALL_FULL_LIBEXECDIR}/zelconf ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH zel_lib_to_tool ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_BINDIR}/zelconf)
set_target_properties(zelconf PROPERTIES INSTALL_RPATH "$ORIGIN/${zel_bin_to_lib}")
set_target_properties(zelconf-component PROPERTIES INSTALL_RPATH "$ORIGIN/${zel_helper_to_lib}")

install(TARGETS zelconf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# No headers are installed, so no development name link either.
install(TARGETS zelconfs tvnlogging LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS zelconf-component RUNTIME DESTINATION ${ZEL_HELPER_DIR})

# The library locates the console tool beside itself when the installer
# does not know it (a tree installed without the package): a link there to
# the tool in bin/ (unless the libraries go into bin/ themselves).
if(NOT CMAKE_INSTALL_FULL_LIBDIR STREQUAL CMAKE_INSTALL_FULL_BINDIR)
  set(zel_tool_link ${CMAKE_CURRENT_BINARY_DIR}/install-links/zelconf)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install-links)
  file(CREATE_LINK ${zel_lib_to_tool} ${zel_tool_link} SYMBOLIC)
  install(FILES ${zel_tool_link} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The manual page, compressed as Debian installs manual pages.
find_program(ZEL_GZIP gzip)
if(ZEL_GZIP)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zelconf.1.gz
                     COMMAND ${ZEL_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/doc/zelconf.1 > ${CMAKE_CURRENT_BINARY_DIR}/zelconf.1.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/doc/zelconf.1)
  add_custom_target(zelconf-manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zelconf.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelconf.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES doc/zelconf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES doc/zelconf.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zelconf)
install(DIRECTORY sample/ DESTINATION ${ZEL_DOC_DIR}/sample)

# ---- Debian package ----------------------------------------------------------
# The maintainer scripts record the installed tool as the console tool's
# installer component in the machine hive, and remove the record again.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(ZEL_DEB_TOOL ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelconf)
set(ZEL_DEB_HELPER ${CPACK_PACKAGING_INSTALL_PREFIX}/${ZEL_HELPER_DIR}/zelconf-component)
foreach(script postinst prerm postrm)
  configure_file(cmake/deb/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelconf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarvon)
set(CPACK_PACKAGE_CONTACT "ZEL Client engineering <zelclient@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration engine and console tool of the ZEL Client")
set(CPACK_PACKAGE_DESCRIPTION "zelconf installs the ZEL Client's static configuration (server regions,
lockdown profiles, module defaults) from INI files into the client's
registry, lists it, exports it and replaces it. On Linux the registry is
kept in .reg hive files under /etc/zelclient and the user's configuration
directory.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# --RunAsAdmin relaunches through sudo; bash-completion loads the
# completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sudo, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/deb/postinst ${CMAKE_CURRENT_BINARY_DIR}/deb/prerm ${CMAKE_CURRENT_BINARY_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

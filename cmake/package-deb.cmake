# The Debian package: pollwick_<version>-<revision>_<arch>.deb with the agent, its unit (the
# text the install run writes, see pollwick_write_unit), the configuration as a conffile,
# the manual page and the documents Debian requires. Build it with scripts/package-deb.sh,
# which sets Debian's hardening flags.
set(POLLWICK_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(POLLWICK_DEB_VERSION "${PROJECT_VERSION}-${POLLWICK_DEB_REVISION}")
set(POLLWICK_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(POLLWICK_PACKAGE_SOURCE ${PROJECT_SOURCE_DIR}/packaging)

configure_file(${POLLWICK_PACKAGE_SOURCE}/debian/pollwick.conf.in
               ${POLLWICK_PACKAGE_DIR}/pollwick.conf @ONLY)
configure_file(${POLLWICK_PACKAGE_SOURCE}/debian/changelog.in
               ${POLLWICK_PACKAGE_DIR}/changelog.Debian @ONLY)
configure_file(${POLLWICK_PACKAGE_SOURCE}/changes.txt ${POLLWICK_PACKAGE_DIR}/changelog @ONLY)
# Compressed as Debian wants them: best ratio, no name or time stamp in the header.
foreach(document pollwick.8 changelog changelog.Debian)
  set(input ${POLLWICK_PACKAGE_DIR}/${document})
  if(document STREQUAL "pollwick.8")
    set(input ${POLLWICK_PACKAGE_SOURCE}/pollwick.8)
  endif()
  add_custom_command(OUTPUT ${POLLWICK_PACKAGE_DIR}/${document}.gz
    COMMAND gzip -9nc ${input} > ${POLLWICK_PACKAGE_DIR}/${document}.gz
    DEPENDS ${input})
  list(APPEND POLLWICK_PACKAGE_DOCUMENTS ${POLLWICK_PACKAGE_DIR}/${document}.gz)
endforeach()
add_custom_target(pollwick_package_documents ALL DEPENDS ${POLLWICK_PACKAGE_DOCUMENTS})

install(TARGETS pollwick RUNTIME DESTINATION /usr/sbin)
# Stripped as Debian strips (the version note stays: the agent reads it back).
find_program(POLLWICK_STRIP NAMES strip REQUIRED)
install(CODE "execute_process(COMMAND ${POLLWICK_STRIP} --remove-section=.comment
  --remove-section=.note --strip-unneeded \"\$ENV{DESTDIR}/usr/sbin/pollwick\"
  COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${POLLWICK_PACKAGE_DIR}/pollwick.service DESTINATION /lib/systemd/system)
install(FILES ${POLLWICK_PACKAGE_DIR}/pollwick.conf DESTINATION /etc/pollwick
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${POLLWICK_PACKAGE_DIR}/pollwick.8.gz DESTINATION /usr/share/man/man8)
install(FILES ${POLLWICK_PACKAGE_SOURCE}/debian/copyright ${POLLWICK_PACKAGE_DIR}/changelog.gz
              ${POLLWICK_PACKAGE_DIR}/changelog.Debian.gz
        DESTINATION /usr/share/doc/pollwick)
# Objects for the monitoring server, which runs elsewhere: examples to copy there.
install(FILES ${PROJECT_SOURCE_DIR}/monitoring/nagios4/pollwick.cfg
              ${PROJECT_SOURCE_DIR}/monitoring/icinga2/pollwick.conf
        DESTINATION /usr/share/doc/pollwick/examples)
install(FILES ${POLLWICK_PACKAGE_SOURCE}/debian/pollwick.lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME pollwick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pollwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})  # all four numbers
set(CPACK_PACKAGE_CONTACT "The Pollwick developers <pollwick@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host-monitoring agent answering check_nt queries")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pollwick listens on TCP port 1248 and answers monitoring servers (Nagios,
Icinga and others through the check_nt plugin) with the agent version, the
average CPU load, the up time, drive space, the state of services and
processes, memory commit figures and performance counters.

The package runs it as a hardened systemd service. Its configuration allows
only local clients until the administrator adds the monitoring server.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${POLLWICK_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# deb-systemd-helper and deb-systemd-invoke in the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${POLLWICK_PACKAGE_SOURCE}/debian/conffiles ${POLLWICK_PACKAGE_SOURCE}/debian/postinst
    ${POLLWICK_PACKAGE_SOURCE}/debian/prerm ${POLLWICK_PACKAGE_SOURCE}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

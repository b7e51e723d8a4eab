# Debian packages from the install rules: one per component.
set(CPACK_PACKAGE_NAME ridodara)
set(CPACK_PACKAGE_VENDOR "RIdOdara")
# The package's version is the newest entry of debian/changelog: upstream
# the project's version, then the Debian revision.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^ridodara \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not an entry: ${changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}: "
                      "add an entry for this version")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
# A site that builds its own packages names itself here (see docs/deployment.md).
set(RIDODARA_PACKAGE_MAINTAINER "RIdOdara maintainers <maintainers@ridodara.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RIDODARA_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The /etc rules look at the prefix, so cpack installs with DESTDIR.
set(CPACK_SET_DESTDIR ON)
# Debug information stays in the build (cmake --install keeps it).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The programs read their settings from the folder compiled in: packages are
# built from a tree configured for the prefix /usr.
set(CPACK_RIDODARA_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/CheckPackagePrefix.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module dev common tools server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module package says which version of it hosts linking it need.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME libridodara1)
set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION libs)
# Qt loads its database drivers as plug-ins, which shlibdeps cannot see; its
# own Spanish texts (the boxes' buttons, context menus) are data files.
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "libqt6sql6-sqlite | libqt6sql6-psql, qt6-translations-l10n")
set(CPACK_DEBIAN_MODULE_PACKAGE_RECOMMENDS "libqt6sql6-sqlite, libqt6sql6-psql, xdg-utils")
set(CPACK_COMPONENT_MODULE_DEPENDS common)
# The loader's cache through dpkg's trigger; the scripts keep CPack's own,
# which would call ldconfig, out.
set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/module/triggers
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/module/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/module/postrm)
set(CPACK_DEBIAN_MODULE_DESCRIPTION "RIdOdara family-subsidy review module
The shared library that the payroll client suite's host loads with dlopen:
the review screen for employees' family-subsidy requests, their approval or
rejection, the workflow history, the integration server's documents and the
employee's notification mail.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libridodara-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS module)
# ridodara.pc requires Qt6Widgets: the host creates the module's QApplication.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev (>= ${Qt6_VERSION_MAJOR}.${Qt6_VERSION_MINOR})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "RIdOdara family-subsidy review module - development files
The declarations of the module's entry points for hosts that load it, the
development link and the pkg-config file (ridodara.pc), which requires the
Qt widgets the host's application runs.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ridodara-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "libpam-runtime")
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/common/conffiles)
set(CPACK_DEBIAN_COMMON_DESCRIPTION "RIdOdara family-subsidy review module - settings
The mail settings file /etc/ridodara/Textos.ini and the PAM service
/etc/pam.d/ridodara, shared by the module and the integration server.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ridodara-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
# The host maps the module at run time; mkdb and notify use Qt's database
# drivers; the maintainer scripts handle notify's timer.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, init-system-helpers (>= 1.54~)")
set(CPACK_COMPONENT_TOOLS_DEPENDS module)
# notify's mail settings come from ridodara-common.
list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS common)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/tools/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/debian/tools/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/tools/prerm ${CMAKE_CURRENT_SOURCE_DIR}/debian/tools/postrm)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "RIdOdara family-subsidy review module - tools
ridodara-host, a stand-in for the suite's client that loads the module and
shows its window; ridodara-mkdb, which creates the module's SQLite or
PostgreSQL database (with an owner role and least-privilege grants), with
the database scripts; and ridodara-notify, which sends the notifications
owed again, run by ridodara-notify.timer (installed disabled).")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ridodara-integration-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "passwd, init-system-helpers (>= 1.54~)")
set(CPACK_COMPONENT_SERVER_DEPENDS common)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/server/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/debian/server/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/server/prerm ${CMAKE_CURRENT_SOURCE_DIR}/debian/server/postrm)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "RIdOdara reference integration server
Keeps the applicants' documents and the settled ones for the family-subsidy
module and serves them to clients that present the deployment's secret; the
settling operations check the user's password through PAM. Runs as the
systemd service ridodara-integration-server under its own account.")

include(CPack)

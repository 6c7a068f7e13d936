# What a Debian package of the tool holds, and how CPack builds it
# (`make package`):
#   /usr/bin/brindlecot, /usr/bin/brindlecot-admin
#   /usr/lib/<triplet>/brindlecot/brindlecot_pg.so  the server module, which
#                               the import finds from /usr/bin
#   /usr/share/man/man1/brindlecot.1.gz, brindlecot-admin.1.gz
#   /usr/share/brindlecot/      sqlite.sql, postgres.sql, postgres-import-role.sql,
#                               demo-master-data.sql,
#                               samples/ (one source file of every type)
#   /usr/share/doc/brindlecot/  README.md, copyright (Apache-2.0, in Debian's
#                               machine-readable form), changelog.gz
# The shared-library dependencies are computed by dpkg-shlibdeps; the package
# passes lintian without an error or warning (scripts/test-package.sh).

install(TARGETS brindlecot brindlecot-admin RUNTIME DESTINATION bin)
if(BRINDLECOT_POSTGRES AND NOT WIN32)
  install(TARGETS brindlecot_pg_module LIBRARY DESTINATION ${BRINDLECOT_MODULE_DIR})
endif()

# Manual pages and the changelog are installed compressed, as Debian keeps them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(brindlecot_gzip source archive)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${archive}
    DEPENDS ${source}
    VERBATIM)
endfunction()
set(man_pages brindlecot.1 brindlecot-admin.1)
set(man_archives)
foreach(page IN LISTS man_pages)
  set(archive ${CMAKE_BINARY_DIR}/man/${page}.gz)
  brindlecot_gzip(${CMAKE_SOURCE_DIR}/man/${page} ${archive})
  list(APPEND man_archives ${archive})
endforeach()
set(changelog_archive ${CMAKE_BINARY_DIR}/man/changelog.gz)
brindlecot_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${changelog_archive})
add_custom_target(man_pages ALL DEPENDS ${man_archives} ${changelog_archive})
add_dependencies(product brindlecot brindlecot-admin man_pages)
install(FILES ${man_archives} DESTINATION share/man/man1)

install(FILES schema/sqlite.sql schema/postgres.sql schema/postgres-import-role.sql samples/demo-master-data.sql
        DESTINATION share/brindlecot)
install(FILES samples/Bewegungsdaten.dta samples/Bewegungsdaten.40p samples/Bewegungsdaten.50p
              samples/Bewegungsdaten.62p
        DESTINATION share/brindlecot/samples)
install(FILES README.md packaging/copyright ${changelog_archive} DESTINATION share/doc/brindlecot)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlecot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})  # packaging/changelog names the same version
set(CPACK_PACKAGE_VENDOR "brindlecot")
# The maintainer, as the package's control file names it.
set(BRINDLECOT_MAINTAINER "brindlecot maintainers <brindlecot-maintainers@example.org>"
    CACHE STRING "the Debian package's maintainer: name <address>")
set(CPACK_PACKAGE_CONTACT "${BRINDLECOT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "import tool for the booking files of time-and-attendance terminals")
set(CPACK_PACKAGE_DESCRIPTION
    "brindlecot reads a terminal's booking file (dta, 40p, 50p, 62p), completes\n\
every booking from the master data and stores it in the movement table, in one\n\
transaction, on an embedded SQLite database or a PostgreSQL server.\n\
brindlecot-admin creates the database, writes the enciphered configuration,\n\
checks source files and shows the record of past runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, postgresql-client")
include(CPack)

# The Windows build's additions (see cmake/mingw-w64-x86_64.cmake for the
# toolchain). With the server backend, the tools need libpq.dll beside them
# (the import: beside its server module brindlecot_pg.dll): it is copied from
# the libraries' prefix into the build directory, where brindlecot.exe,
# brindlecot-admin.exe and the module are.
if(BRINDLECOT_POSTGRES)
  find_file(BRINDLECOT_LIBPQ_DLL libpq.dll PATH_SUFFIXES bin REQUIRED)
  file(COPY ${BRINDLECOT_LIBPQ_DLL} DESTINATION ${CMAKE_BINARY_DIR})
endif()

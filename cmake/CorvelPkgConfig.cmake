# Run by `cmake --install`: writes corvel_backend.pc for the prefix being
# installed into (CMAKE_INSTALL_PREFIX is --prefix here). CorvelInstall.cmake
# sets the CORVEL_PC_ variables.
set(CMAKE_INSTALL_LIBDIR "${CORVEL_PC_LIBDIR}")
set(CMAKE_INSTALL_INCLUDEDIR "${CORVEL_PC_INCLUDEDIR}")
set(PROJECT_VERSION "${CORVEL_PC_VERSION}")
set(lib_dir "${CMAKE_INSTALL_PREFIX}/${CORVEL_PC_LIBDIR}")
# In a folder the loader searches a host needs nothing more; in any other
# prefix the file gives hosts a run path, so they run without LD_LIBRARY_PATH.
set(system_dirs /lib /usr/lib /lib/${CORVEL_PC_ARCH} /usr/lib/${CORVEL_PC_ARCH} /usr/local/lib)
list(FIND system_dirs "${lib_dir}" found)
if(found EQUAL -1)
  set(CORVEL_PC_RPATH "-Wl,-rpath,\${libdir}")
else()
  set(CORVEL_PC_RPATH "")
endif()
# The prefix relative to the file, so that an installed tree may move:
# ../.. from lib/pkgconfig, ../../.. from lib/<arch>/pkgconfig.
file(RELATIVE_PATH CORVEL_PC_UP "${lib_dir}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" CORVEL_PC_UP "${CORVEL_PC_UP}")
set(pc_file "$ENV{DESTDIR}${lib_dir}/pkgconfig/corvel_backend.pc")
message(STATUS "Installing: ${pc_file}")
configure_file("${CORVEL_PC_TEMPLATE}" "${pc_file}" @ONLY)
# A library new to /usr/local/lib is found once the loader's cache knows it.
if(NOT "$ENV{DESTDIR}" AND lib_dir STREQUAL "/usr/local/lib")
  execute_process(COMMAND ldconfig ERROR_QUIET)
endif()

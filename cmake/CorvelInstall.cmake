# What `cmake --install` places: the library with its header and pkg-config
# file, the programs and the demo program (capture/ installs the capture filter).
include(GNUInstallDirs)

install(TARGETS corvel_backend LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/QV_BackEnd.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvel)
foreach(program corvel corvel-unit)
  if(TARGET ${program})
    # Installed programs find the library beside them, wherever the prefix is.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(CORVEL_DEMO_DIR)
  install(DIRECTORY ${CORVEL_DEMO_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel/demo
          PATTERN ".generated" EXCLUDE)
endif()

# The pkg-config file is written when the prefix is known (cmake --install
# --prefix). In a folder the loader searches (/usr/lib/<arch>, /usr/local/lib)
# a host needs nothing more; in any other prefix the file gives the host a
# run path to the library, so that it runs without LD_LIBRARY_PATH there too.
install(CODE "set(CORVEL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(CORVEL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(CORVEL_PC_VERSION \"${PROJECT_VERSION}\")
set(CORVEL_PC_ARCH \"${CMAKE_LIBRARY_ARCHITECTURE}\")
set(CORVEL_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/corvel_backend.pc.in\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/CorvelPkgConfig.cmake)

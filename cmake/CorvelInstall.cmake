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

configure_file(${PROJECT_SOURCE_DIR}/cmake/corvel_backend.pc.in
               ${PROJECT_BINARY_DIR}/corvel_backend.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvel_backend.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

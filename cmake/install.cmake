# cmake --install: the library, its headers, the CMake package
# (find_package(keybox 4.20 CONFIG) gives keybox::keybox), keybox.pc for
# pkg-config, the programs built, the man pages and the Python module.
include(CMakePackageConfigHelpers)

set(KEYBOX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/keybox CACHE STRING
    "Where the CMake package files are installed, under the prefix")

install(TARGETS keybox EXPORT keyboxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(keybox_headers keybox/include/keybox/keybox.h keybox/include/keybox/export.h
                   keybox/include/keybox/pair.hpp)
if(KEYBOX_BUILD_C_API)
  list(APPEND keybox_headers keybox/include/keybox/keybox_c.h)
endif()
install(FILES ${keybox_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keybox)

install(EXPORT keyboxTargets NAMESPACE keybox:: DESTINATION ${KEYBOX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/keyboxConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/keyboxConfig.cmake
                              INSTALL_DESTINATION ${KEYBOX_INSTALL_CMAKEDIR})
# A 4.x consumer takes any 4.y with y at least its own minor.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/keyboxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/keyboxConfig.cmake
              ${PROJECT_BINARY_DIR}/keyboxConfigVersion.cmake
        DESTINATION ${KEYBOX_INSTALL_CMAKEDIR})

# keybox.pc. A C program linking the static archive needs the C++ runtime
# named in Libs; the shared library carries it as a dependency of its own.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(KEYBOX_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(KEYBOX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
get_target_property(keybox_type keybox TYPE)
if(keybox_type STREQUAL "STATIC_LIBRARY")
  set(KEYBOX_PC_LIBS "-lkeybox -lstdc++")
else()
  set(KEYBOX_PC_LIBS "-lkeybox")
endif()
configure_file(cmake/keybox.pc.in ${PROJECT_BINARY_DIR}/keybox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keybox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs (tagdex only where its libraries were found) and their pages.
set(keybox_programs)
foreach(program kbcheck kbdump kbload tagdex pacetest)
  if(TARGET ${program})
    list(APPEND keybox_programs ${program})
  endif()
endforeach()
if(keybox_programs)
  # A shared keybox is found from bin/ wherever the prefix is moved.
  set_target_properties(${keybox_programs} PROPERTIES
                        INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${keybox_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS keybox_programs)
    install(FILES docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()
install(FILES docs/man/keybox.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

if(TARGET keybox_python)
  install(TARGETS keybox_python LIBRARY DESTINATION ${KEYBOX_INSTALL_PYTHONDIR})
endif()

# SPDX-License-Identifier: MIT
# cmake --install: the library, its headers, the CMake package
# (find_package(keybox 4.20 CONFIG) gives keybox::keybox) and keybox.pc for
# pkg-config, always, so that a project that took the toolkit in with
# add_subdirectory can install(EXPORT) its own targets on keybox; with
# KEYBOX_INSTALL (on at top level) also the programs built, the man pages
# and the Python module.
include(CMakePackageConfigHelpers)

set(KEYBOX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/keybox CACHE STRING
    "Where the CMake package files are installed, under the prefix")

install(TARGETS keybox EXPORT keyboxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(keybox_headers keybox/include/keybox/keybox.h keybox/include/keybox/status.h
                   keybox/include/keybox/export.h keybox/include/keybox/pair.hpp)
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

# keybox.pc, relocatable: the prefix is found from the file's own place
# (${pcfiledir}), so a prefix moved or installed with --prefix works. A C
# program linking the static archive needs the C++ runtime named in Libs;
# the shared library carries it as a dependency of its own.
set(keybox_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${keybox_pc_dir})
  set(KEYBOX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH keybox_pc_up /${keybox_pc_dir} /)
  string(REGEX REPLACE "/$" "" keybox_pc_up "${keybox_pc_up}")
  set(KEYBOX_PC_PREFIX "\${pcfiledir}/${keybox_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(KEYBOX_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(KEYBOX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
get_target_property(keybox_type keybox TYPE)
set(KEYBOX_PC_LIBS "-lkeybox")
if(keybox_type STREQUAL "STATIC_LIBRARY")
  if(NOT DEFINED KEYBOX_CXX_RUNTIME)
    set(KEYBOX_CXX_RUNTIME stdc++)
  endif()
  foreach(lib IN LISTS KEYBOX_CXX_RUNTIME)
    string(APPEND KEYBOX_PC_LIBS " -l${lib}")
  endforeach()
endif()
set(KEYBOX_PC_CFLAGS "")
if(KEYBOX_STATIC_HIDDEN)
  set(KEYBOX_PC_CFLAGS " -DKEYBOX_STATIC_HIDDEN")
endif()
configure_file(cmake/keybox.pc.in ${PROJECT_BINARY_DIR}/keybox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keybox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(NOT KEYBOX_INSTALL)
  return()
endif()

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

# The package keybox: the extension, __init__.py, its stubs and py.typed.
if(TARGET keybox_python)
  install(TARGETS keybox_python LIBRARY DESTINATION ${KEYBOX_INSTALL_PYTHONDIR}/keybox)
  install(FILES python/src/keybox/__init__.py python/src/keybox/__init__.pyi
                python/src/keybox/py.typed DESTINATION ${KEYBOX_INSTALL_PYTHONDIR}/keybox)
endif()

# Installing Zelkit under a prefix: the libraries with their public headers (under
# include/zelkit, keeping their paths from the repository root), the driver files, the tool, a
# CMake package (find_package(Zelkit)) and pkg-config files. Every library installs itself into
# the export set ZelkitTargets from its own folder; this file adds the shared result codes and
# writes the package files.
include(CMakePackageConfigHelpers)

set(ZELKIT_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelkit)
set(ZELKIT_INSTALL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zelkit)

# The result codes and image-tag numbers shared by the three native libraries: a header-only
# target.
install(TARGETS zelresult EXPORT ZelkitTargets)
install(FILES zeldfltn/zelresult.h zeldfltn/zeltags.h DESTINATION ${ZELKIT_INSTALL_HEADER_DIR}/zeldfltn)

# Installed libraries find each other in their own directory, wherever the prefix is moved.
foreach(library zelplatform zelcore zeldfltn zeltiffn zelmdln zelnativedriver zelkitapi)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()

install(EXPORT ZelkitTargets NAMESPACE Zelkit:: FILE ZelkitTargets.cmake
  DESTINATION ${ZELKIT_INSTALL_CMAKE_DIR})
configure_package_config_file(cmake/ZelkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZelkitConfig.cmake
  INSTALL_DESTINATION ${ZELKIT_INSTALL_CMAKE_DIR}
  PATH_VARS ZELKIT_INSTALL_DRIVER_DIR CMAKE_INSTALL_LIBDIR)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelkitConfig.cmake ${PROJECT_BINARY_DIR}/ZelkitConfigVersion.cmake
  DESTINATION ${ZELKIT_INSTALL_CMAKE_DIR})
# zelkit_add_driver() for drivers written against the installed kit.
if(TARGET zeldrvkit)
  install(FILES cmake/ZelkitDriver.cmake DESTINATION ${ZELKIT_INSTALL_CMAKE_DIR})
endif()

# pkg-config files: one per native C library, and zelkit.pc for the C++ bridge with the
# framework and platform libraries. Their prefix is found from the file's own place, so a
# moved installation keeps working.
set(ZELKIT_INSTALL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZELKIT_PC_PREFIX_FROM_PCDIR
  /prefix/${ZELKIT_INSTALL_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" ZELKIT_PC_PREFIX_FROM_PCDIR "${ZELKIT_PC_PREFIX_FROM_PCDIR}")
function(zelkit_write_pkgconfig file name description requires libs)
  set(ZELKIT_PC_NAME "${name}")
  set(ZELKIT_PC_DESCRIPTION "${description}")
  set(ZELKIT_PC_REQUIRES "${requires}")
  set(ZELKIT_PC_LIBS "${libs}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zelkit.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${file}
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${file} DESTINATION ${ZELKIT_INSTALL_PKGCONFIG_DIR})
endfunction()

set(zelkit_native_pc_modules)
foreach(native IN ITEMS "zeldfltn:Zelkit driver toolkit (C)"
                        "zeltiffn:Zelkit image-file library (C)"
                        "zelmdln:Zelkit image-page library (C)")
  string(FIND "${native}" ":" colon)
  string(SUBSTRING "${native}" 0 ${colon} library)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${native}" ${colon} -1 description)
  if(TARGET ${library})
    zelkit_write_pkgconfig(${library}.pc ${library} "${description}" "" "-l${library}")
    list(APPEND zelkit_native_pc_modules ${library})
  endif()
endforeach()

if(TARGET zelnativedriver OR TARGET zelcore)
  set(zelkit_libs)
  foreach(library zelkitapi zelnativedriver zelcore zelplatform)
    if(TARGET ${library})
      string(APPEND zelkit_libs " -l${library}")
    endif()
  endforeach()
  string(STRIP "${zelkit_libs}" zelkit_libs)
  list(JOIN zelkit_native_pc_modules " " zelkit_requires)
  zelkit_write_pkgconfig(zelkit.pc Zelkit
    "Zelkit imaging toolkit: native drivers, image files and image pages from C++ (C++20)"
    "${zelkit_requires}" "${zelkit_libs}")
endif()

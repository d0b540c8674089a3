# zelkit_add_driver(<name> <sources...>): a native driver file <name>.zdr built with the driver
# kit of an installed Zelkit (find_package(Zelkit) includes this file).
#
#   find_package(Zelkit REQUIRED)
#   zelkit_add_driver(invert invert.cpp)
#
# The file lands in the build directory (ZELKIT_DRIVER_OUTPUT_DIR if set) and installs into
# lib/zelkit/drivers under the project's prefix. It exports only the driver entry and its
# model table; everything else stays inside it.
function(zelkit_add_driver name)
  if(NOT ARGN)
    message(FATAL_ERROR "zelkit_add_driver(${name}) needs its source files")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE Zelkit::zeldrvkit)
  target_compile_features(${name} PRIVATE cxx_std_20)
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(ZELKIT_DRIVER_OUTPUT_DIR)
    set(output_dir ${ZELKIT_DRIVER_OUTPUT_DIR})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".zdr"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    # Installed beside the toolkit's own drivers, the file finds its libraries two levels up.
    INSTALL_RPATH "$ORIGIN/../.."
    BUILD_RPATH "${Zelkit_LIBRARY_DIR}")
  target_link_options(${name} PRIVATE "LINKER:--no-undefined"
    "LINKER:--version-script=${Zelkit_DRIVER_MAP}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${Zelkit_DRIVER_MAP})
  include(GNUInstallDirs)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zelkit/drivers)
endfunction()

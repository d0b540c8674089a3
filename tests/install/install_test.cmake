# Run by CTest with cmake -P (see CMakeLists.txt beside this file for the variables).
cmake_minimum_required(VERSION 3.25)

set(stage ${WORK_DIR}/stage)
set(prefix ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs one step; on failure prints what it wrote and stops. Its standard output is returned in
# the variable named by OUTPUT_VARIABLE when given.
function(run_step what)
  cmake_parse_arguments(PARSE_ARGV 1 step "" "OUTPUT_VARIABLE;WORKING_DIRECTORY" "COMMAND")
  if(NOT step_WORKING_DIRECTORY)
    set(step_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  # The run must see only the installation: no driver directory or settings of the caller.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=ZELKIT_DRIVER_DIR --unset=LD_LIBRARY_PATH
      ZELKIT_CONFIG=${WORK_DIR}/config/zelkit.ini XDG_CONFIG_HOME=${WORK_DIR}/config
      ${step_COMMAND}
    WORKING_DIRECTORY ${step_WORKING_DIRECTORY}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${step_COMMAND}\n${out}\n${err}")
  endif()
  if(step_OUTPUT_VARIABLE)
    set(${step_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_files)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()

function(expect_contains what text expected)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${expected}\" in:\n${text}")
  endif()
endfunction()

# Install, then move the whole prefix: nothing may depend on where it was installed.
run_step("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
file(RENAME ${stage} ${prefix})

set(libraries zelplatform zelcore zeldfltn zeltiffn zelmdln zelnativedriver zelkitapi)
set(installed_files
  ${BINDIR}/zelkit
  ${LIBDIR}/cmake/Zelkit/ZelkitConfig.cmake
  ${LIBDIR}/cmake/Zelkit/ZelkitConfigVersion.cmake
  ${LIBDIR}/cmake/Zelkit/ZelkitTargets.cmake
  ${LIBDIR}/pkgconfig/zelkit.pc
  ${DRIVER_DIR}/vscan.zdr
  ${DRIVER_DIR}/ifwrite.zdr
  ${DRIVER_DIR}/ifread.zdr
  ${DOCDIR}/examples/CMakeLists.txt
  ${DOCDIR}/examples/scan_to_png.cpp
  ${DOCDIR}/examples/scan_and_render.cpp
  ${INCLUDEDIR}/zelkit/zelkit/zelkit.h
  ${INCLUDEDIR}/zelkit/zelkit/tags.h)
foreach(library IN LISTS libraries)
  list(APPEND installed_files ${LIBDIR}/lib${library}.so)
endforeach()
foreach(library zeldfltn zeltiffn zelmdln)
  list(APPEND installed_files ${LIBDIR}/pkgconfig/${library}.pc
    ${INCLUDEDIR}/zelkit/${library}/${library}.h)
endforeach()
expect_files(${installed_files} ${INCLUDEDIR}/zelkit/zeldfltn/zelresult.h
  ${INCLUDEDIR}/zelkit/zeldfltn/zeltags.h)

# The bridge's inside (proxy, stub, import tables) is not part of the installed interface.
foreach(internal nativedriver/bridge/proxy.h nativedriver/bridge/stub.h
                 nativedriver/platform/scoped_import.h nativedriver/platform/zeldflt_native_methods.h
                 nativedriver/platform/zeltiffn_native_methods.h
                 nativedriver/scanners/sti_native_methods.h zelkit/internal.h)
  if(EXISTS ${prefix}/${INCLUDEDIR}/zelkit/${internal})
    message(FATAL_ERROR "an internal header is installed: ${internal}")
  endif()
endforeach()

# Installed programs, libraries and drivers find what they load relative to themselves only.
if(READELF)
  file(GLOB elf_files ${prefix}/${LIBDIR}/lib*.so.*.*.* ${prefix}/${DRIVER_DIR}/*.zdr
    ${prefix}/${BINDIR}/*)
  foreach(elf IN LISTS elf_files)
    execute_process(COMMAND ${READELF} -d ${elf} OUTPUT_VARIABLE dynamic)
    string(REGEX MATCH "R(UN)?PATH\\)[^\n]*\\[([^]\n]*)\\]" path_line "${dynamic}")
    if(NOT path_line)
      message(FATAL_ERROR "${elf} has no run path to find the installed libraries")
    endif()
    string(REPLACE ":" ";" entries "${CMAKE_MATCH_2}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^\\$ORIGIN")
        message(FATAL_ERROR "${elf} searches ${entry} for its libraries")
      endif()
    endforeach()
  endforeach()
endif()

# The example program, built from the copy that comes with the package, against the package.
set(example_build ${WORK_DIR}/example)
set(configure_args -S ${prefix}/${DOCDIR}/examples -B ${example_build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run_step("configuring the example against the package" COMMAND ${CMAKE_COMMAND} ${configure_args})
run_step("building the example" COMMAND ${CMAKE_COMMAND} --build ${example_build})
run_step("running the example" COMMAND ${example_build}/scan_to_png ${WORK_DIR}/example.png)
file(READ ${WORK_DIR}/example.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the example wrote no PNG file (${signature})")
endif()

# The API's user program: three pages scanned into a TIFF, page 2 read back and rendered at
# half size (an A4 page at vscan's 200 dpi: 1654 x 2339 pixels, so 827 x 1170 at 100 dpi).
run_step("running the scan-and-render example" OUTPUT_VARIABLE scanned
  COMMAND ${example_build}/scan_and_render ${WORK_DIR}/three.tif ${WORK_DIR}/page2.png)
expect_contains("scan_and_render" "${scanned}" "page 2: 1654 x 2339, 200/1 dpi")
file(READ ${WORK_DIR}/page2.png header LIMIT 24 HEX)
string(SUBSTRING "${header}" 32 16 size)
if(NOT size STREQUAL "0000033b00000492")
  message(FATAL_ERROR "page2.png is not 827 x 1170 pixels (IHDR ${size})")
endif()
file(READ ${WORK_DIR}/page2.png png_bytes HEX)
string(FIND "${png_bytes}" "70485973" phys)
if(phys EQUAL -1)
  message(FATAL_ERROR "page2.png carries no resolution")
endif()
math(EXPR phys "${phys} + 8")
string(SUBSTRING "${png_bytes}" ${phys} 8 x_per_metre)
# 100 dpi is 3937 pixels per metre.
if(NOT x_per_metre STREQUAL "00000f61")
  message(FATAL_ERROR "page2.png says ${x_per_metre} pixels per metre, not 100 dpi")
endif()
run_step("zelkit info of the example's scan" OUTPUT_VARIABLE three_info
  COMMAND ${prefix}/${BINDIR}/zelkit info ${WORK_DIR}/three.tif)
expect_contains("zelkit info" "${three_info}" "TIFF, 3 pages")

# The README's driver, built in a folder of its own against the installed kit, then used by the
# installed tool: described, its tags listed, and run as a filter of a scan.
file(READ ${FIXTURE_DIR}/../../README.md readme)
string(FIND "${readme}" "## Writing a native driver" section)
string(SUBSTRING "${readme}" ${section} -1 readme)
string(REGEX MATCH "```cpp\n([^`]*)```" cpp_block "${readme}")
set(driver_source "${CMAKE_MATCH_1}")
string(REGEX MATCH "```cmake\n([^`]*)```" cmake_block "${readme}")
set(driver_cmake "${CMAKE_MATCH_1}")
if(NOT driver_source OR NOT driver_cmake)
  message(FATAL_ERROR "the README has no driver example with its CMakeLists.txt")
endif()
set(driver_project ${WORK_DIR}/invert)
file(WRITE ${driver_project}/invert.cpp "${driver_source}")
file(WRITE ${driver_project}/CMakeLists.txt "${driver_cmake}")
set(driver_configure -S ${driver_project} -B ${driver_project}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}"
  "-DCMAKE_MODULE_LINKER_FLAGS=${SANITIZER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND driver_configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run_step("configuring the README's driver" COMMAND ${CMAKE_COMMAND} ${driver_configure})
run_step("building the README's driver" COMMAND ${CMAKE_COMMAND} --build ${driver_project}/build)
if(NOT EXISTS ${driver_project}/build/invert.zdr)
  message(FATAL_ERROR "the README's driver built no invert.zdr")
endif()
set(with_driver ${CMAKE_COMMAND} -E env ZELKIT_DRIVER_DIR=${driver_project}/build)
run_step("zelkit drivers invert" OUTPUT_VARIABLE described
  COMMAND ${with_driver} ${prefix}/${BINDIR}/zelkit drivers invert)
expect_contains("zelkit drivers invert" "${described}" "${driver_project}/build/invert.zdr")
run_step("zelkit tags -d invert" OUTPUT_VARIABLE invert_tags
  COMMAND ${with_driver} ${prefix}/${BINDIR}/zelkit tags -d invert)
expect_contains("zelkit tags -d invert" "${invert_tags}" "4900")
run_step("zelkit scan --filter invert" OUTPUT_VARIABLE inverted
  COMMAND ${with_driver} ${prefix}/${BINDIR}/zelkit scan --filter invert --pages 1 --mode gray
    -o ${WORK_DIR}/inverted.tif)
expect_contains("zelkit scan --filter invert" "${inverted}" "inverted.tif: 1 page")
run_step("installing the README's driver" COMMAND ${CMAKE_COMMAND} --install ${driver_project}/build
  --prefix ${prefix})
if(NOT EXISTS ${prefix}/${DRIVER_DIR}/invert.zdr)
  message(FATAL_ERROR "the README's driver did not install beside the toolkit's drivers")
endif()
run_step("zelkit drivers invert, installed" OUTPUT_VARIABLE described
  COMMAND ${prefix}/${BINDIR}/zelkit drivers invert)
expect_contains("zelkit drivers invert" "${described}" "${prefix}/${DRIVER_DIR}/invert.zdr")

# find_package with components: those installed are found, others are reported missing.
file(WRITE ${WORK_DIR}/components/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.25)
project(Components LANGUAGES NONE)
find_package(Zelkit REQUIRED COMPONENTS zelnativedriver zelcore zelplatform zeldfltn zeltiffn zelmdln)
find_package(Zelkit QUIET COMPONENTS nosuchlibrary)
if(Zelkit_FOUND)
  message(FATAL_ERROR "a missing component was found")
endif()
if(NOT EXISTS "${Zelkit_DRIVER_DIR}/vscan.zdr")
  message(FATAL_ERROR "Zelkit_DRIVER_DIR is ${Zelkit_DRIVER_DIR}")
endif()
]])
run_step("find_package with components" COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/components
  -B ${WORK_DIR}/components/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix})

# pkg-config: a C program on the native libraries, and a C++ program that includes every
# installed header (each must find the headers it includes among the installed ones).
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run_step("pkg-config for the native libraries" OUTPUT_VARIABLE native_flags
    COMMAND ${PKG_CONFIG} --cflags --libs zeldfltn zeltiffn zelmdln)
  run_step("pkg-config for the bridge" OUTPUT_VARIABLE bridge_flags
    COMMAND ${PKG_CONFIG} --cflags --libs zelkit)
  separate_arguments(native_flags UNIX_COMMAND "${native_flags}")
  separate_arguments(bridge_flags UNIX_COMMAND "${bridge_flags}")
  separate_arguments(sanitizer UNIX_COMMAND "${SANITIZER_FLAGS}")

  run_step("building a C program with pkg-config" COMMAND ${C_COMPILER} ${sanitizer}
    ${FIXTURE_DIR}/native_libraries.c -o ${WORK_DIR}/native_libraries ${native_flags}
    -Wl,-rpath,${prefix}/${LIBDIR})
  run_step("running the C program" OUTPUT_VARIABLE default_directory
    COMMAND ${WORK_DIR}/native_libraries)
  string(STRIP "${default_directory}" default_directory)
  file(REAL_PATH ${prefix}/${DRIVER_DIR} expected_directory)
  file(REAL_PATH ${default_directory} default_directory)
  if(NOT default_directory STREQUAL expected_directory)
    message(FATAL_ERROR "default driver directory ${default_directory}, not ${expected_directory}")
  endif()

  file(GLOB_RECURSE headers RELATIVE ${prefix}/${INCLUDEDIR}/zelkit
    ${prefix}/${INCLUDEDIR}/zelkit/*.h)
  list(SORT headers)
  set(all_headers "")
  foreach(header IN LISTS headers)
    string(APPEND all_headers "#include \"${header}\"\n")
  endforeach()
  # Loading a driver goes through the bridge, the framework and the toolkit.
  string(APPEND all_headers [[
int main() {
  try {
    Zelkit::Drivers::NativeDriver driver("vscan");
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}
]])
  file(WRITE ${WORK_DIR}/all_headers.cpp "${all_headers}")
  run_step("building a C++ program on every installed header with pkg-config"
    COMMAND ${CXX_COMPILER} -std=c++20 ${sanitizer} ${WORK_DIR}/all_headers.cpp
      -o ${WORK_DIR}/all_headers ${bridge_flags} -Wl,-rpath,${prefix}/${LIBDIR})
  run_step("running the C++ program" COMMAND ${WORK_DIR}/all_headers)
endif()

# The installed tool scans with the installed drivers into a TIFF and reads it back.
set(zelkit ${prefix}/${BINDIR}/zelkit)
run_step("zelkit drivers" OUTPUT_VARIABLE drivers COMMAND ${zelkit} drivers vscan ifwrite)
expect_contains("zelkit drivers" "${drivers}" "${prefix}/${DRIVER_DIR}/vscan.zdr")
expect_contains("zelkit drivers" "${drivers}" "${prefix}/${DRIVER_DIR}/ifwrite.zdr")
run_step("zelkit scan" COMMAND ${zelkit} scan --pages 2 -o ${WORK_DIR}/scan.tif)
run_step("zelkit info" OUTPUT_VARIABLE info COMMAND ${zelkit} info ${WORK_DIR}/scan.tif)
expect_contains("zelkit info" "${info}" "TIFF, 2 pages")

file(REMOVE_RECURSE ${WORK_DIR})

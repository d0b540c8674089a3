# Run by CTest with cmake -P (see CMakeLists.txt beside this file for the variables): what keeps
# a start of the tool cheap in the build tree. No run path of a program or library has an empty
# entry (the loader reads one as the current directory and searches it for every library), and
# `zelkit info` of a TIFF file loads neither the image-page library nor the driver toolkit,
# which only rendering, scanning and driver work need.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(READELF AND MIRRORED_LAYOUT)
  file(GLOB elf_files ${BUILD_DIR}/bin/zelkit ${BUILD_DIR}/lib/libzel*.so.*.*.*)
  foreach(elf IN LISTS elf_files)
    execute_process(COMMAND ${READELF} -d ${elf} OUTPUT_VARIABLE dynamic)
    string(REGEX MATCH "R(UN)?PATH\\)[^\n]*\\[([^]\n]*)\\]" path_line "${dynamic}")
    set(run_path "${CMAKE_MATCH_2}")
    if(path_line AND run_path MATCHES "(^|:)(:|$)")
      message(FATAL_ERROR "${elf} has an empty run path entry: [${run_path}]")
    endif()
  endforeach()
endif()

function(run_tool what)
  cmake_parse_arguments(PARSE_ARGV 1 step "" "ERROR_VARIABLE" "COMMAND;ENV")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=ZELKIT_DRIVER_DIR
      ZELKIT_CONFIG=${WORK_DIR}/zelkit.ini ZELKIT_SETTINGS=${WORK_DIR}/settings.ini
      XDG_CONFIG_HOME=${WORK_DIR} ${step_ENV} ${BUILD_DIR}/bin/zelkit ${step_COMMAND}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${err}")
  endif()
  if(step_ERROR_VARIABLE)
    set(${step_ERROR_VARIABLE} "${err}" PARENT_SCOPE)
  endif()
endfunction()

run_tool("zelkit scan" COMMAND -q scan -n 1 --mode bw -c g4 -o ${WORK_DIR}/one.tif)
run_tool("zelkit info" COMMAND info ${WORK_DIR}/one.tif ENV LD_DEBUG=files
  ERROR_VARIABLE loaded)
string(FIND "${loaded}" "libzeltiffn.so" tiffn_at)
if(tiffn_at EQUAL -1)
  message(FATAL_ERROR "LD_DEBUG=files listed no image-file library:\n${loaded}")
endif()
# A library the loader maps is "file=NAME [0];  generating link map" in LD_DEBUG=files.
foreach(library libzelmdln libzeldfltn)
  if(loaded MATCHES "file=[^ ]*${library}\\.so[^ ]* \\[[0-9]+\\];  generating link map")
    message(FATAL_ERROR "zelkit info loaded ${library}:\n${loaded}")
  endif()
endforeach()
# Rendering loads both on their first call: the page is read through a driver and rendered.
run_tool("zelkit render" COMMAND render ${WORK_DIR}/one.tif --scale 1/8 -o ${WORK_DIR}/one.png
  ENV LD_DEBUG=files ERROR_VARIABLE loaded)
foreach(library libzelmdln libzeldfltn)
  if(NOT loaded MATCHES "file=[^ ]*${library}\\.so[^ ]* \\[[0-9]+\\];  generating link map")
    message(FATAL_ERROR "zelkit render did not load ${library}:\n${loaded}")
  endif()
endforeach()

# cmake -DPROGRAM=<file> -DLATE=<regex;...> -P CheckStartupLibraries.cmake
# Fails when the loader would load, with the program, a library that is meant to be opened only
# at its first use (FFmpeg's, libcurl, librtmp, the camera library and OpenCV): each one brings
# its own dozens of libraries into every start. Prints how many libraries a start loads.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE _libs ERROR_VARIABLE _error RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${_rc}): ${_error}")
endif()
string(REGEX MATCHALL "[^\n]+" _lines "${_libs}")
list(LENGTH _lines _count)
message(STATUS "${PROGRAM} loads ${_count} libraries at start")
set(_found "")
foreach(_late IN LISTS LATE)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "${_late}")
      string(STRIP "${_line}" _line)
      list(APPEND _found "${_line}")
    endif()
  endforeach()
endforeach()
if(_found)
  list(JOIN _found "\n  " _shown)
  message(FATAL_ERROR "loaded at start, but meant to be opened at first use:\n  ${_shown}")
endif()

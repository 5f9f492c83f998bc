# Helpers shared by every library folder.
#
#   kelo_add_library(<name> [LINKS <targets...>] [PRIVATE_LINKS <targets...>])
#       A shared library from <folder>/src/*.cpp with the public headers in <folder>/include.
#   kelo_add_tests(<name> [LINKS <targets...>] [ALONE <stems...>] [NOT_BATCHED <stems...>])
#       One GoogleTest program <name>_tests from <folder>/tests/*_test.cpp, whose tests CTest
#       names <name>.<Suite>.<Test> and labels <name>. A file named in ALONE (its stem, e.g.
#       e2e_test) becomes a program of its own, <name>_<stem>, for files that need sources,
#       links or process-wide set-up of their own.
#   kelo_add_layer(<name> [LINKS ...] [PRIVATE_LINKS ...])
#       A static layer in platform/<name> from src/*.cpp with headers in include.
#
# With KELO_UNITY_BUILD (on by default) a library's sources, and its tests, are compiled a few
# files at a time in one translation unit each. Names at file scope (an anonymous namespace's
# too) must then differ between the files of one library's src/ and between those of its tests/:
# the compiler names both places when two clash. A test file keeps its helpers and fixtures in a
# namespace named after the file (not an anonymous one), so they never meet another file's. A
# test file that cannot share its unit is named in NOT_BATCHED.

option(KELO_UNITY_BUILD "Compile each library's sources, and its tests, a few files per unit" ON)
set(KELO_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unit in a unity build")
# A test program's files share one long list of headers (GoogleTest, gmock, the library, the test
# support), which is most of what each of its units costs: they go in larger units.
set(KELO_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unit of a test program in a unity build")

# Test code (test programs and their support) is compiled at -O1 in RelWithDebInfo: it is most of
# what a test build compiles, and the libraries it drives keep -O2.
function(kelo_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
endfunction()

function(_kelo_unity target)
  if(KELO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KELO_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(kelo_add_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} SHARED ${_srcs})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS} Threads::Threads)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  _kelo_unity(${name})
  set_property(GLOBAL APPEND PROPERTY KELO_LIBRARIES ${name})
endfunction()

function(kelo_add_layer name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS} Threads::Threads)
  _kelo_unity(${name})
  set_property(GLOBAL APPEND PROPERTY KELO_LIBRARIES ${name})
endfunction()

# One GoogleTest program of library `name` from `sources`, its tests registered with CTest.
function(_kelo_test_program exe name links)
  add_executable(${exe} ${ARGN})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${name} ${links} kelo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  kelo_test_code(${exe})
  _kelo_unity(${exe})
  if(KELO_UNITY_BUILD)
    set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE ${KELO_TEST_UNITY_BATCH_SIZE})
  endif()
  if(KELO_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A test declared outside the anonymous namespace of its fixture is fine in a file of its own;
    # GCC warns about it once the file shares a unit with others.
    target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  endif()
  # Sanitizer builds run the same work several times slower (three times under AddressSanitizer,
  # five under ThreadSanitizer): the time-out, which overrides ctest's --timeout, grows with them.
  set(_timeout 300)
  if(KELO_SANITIZE MATCHES "thread")
    set(_timeout 1500)
  elseif(KELO_SANITIZE)
    set(_timeout 900)
  endif()
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${_timeout} LABELS ${name})
endfunction()

function(kelo_add_tests name)
  if(NOT KELO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS;ALONE;NOT_BATCHED" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(_together "")
  foreach(src IN LISTS _tests)
    get_filename_component(_stem ${src} NAME_WE)
    if(_stem IN_LIST ARG_ALONE)
      _kelo_test_program(${name}_${_stem} ${name} "${ARG_LINKS}" ${src})
    else()
      list(APPEND _together ${src})
      if(_stem IN_LIST ARG_NOT_BATCHED)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  if(_together)
    _kelo_test_program(${name}_tests ${name} "${ARG_LINKS}" ${_together})
  endif()
endfunction()

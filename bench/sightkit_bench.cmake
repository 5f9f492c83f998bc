# The video library's benchmark drives its players directly (private headers and the test
# stand-ins of the library's own tests) and compares them with libavcodec called directly.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::AVCODEC)
  pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
endif()
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/sightkit/src
                                            ${CMAKE_SOURCE_DIR}/depends/sightkit/tests)
target_link_libraries(${_stem} PRIVATE PkgConfig::AVCODEC)

# The start-up benchmark starts the program and a hello window of its own as processes on an X
# server it starts, and watches that server's root window through xcb.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELO_BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
find_package(Qt5 COMPONENTS Widgets REQUIRED)
add_executable(startup_hello ${CMAKE_CURRENT_SOURCE_DIR}/startup_hello.cpp)
target_link_libraries(startup_hello PRIVATE Qt5::Widgets)
target_link_libraries(${_stem} PRIVATE PkgConfig::KELO_BENCH_XCB)
add_dependencies(${_stem} startup_hello)
if(KELO_BUILD_APP)
  add_dependencies(${_stem} kelo)
endif()

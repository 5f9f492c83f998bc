# The meeting window's tile layout planner (plain code over the adapter's member records).
if(KELO_BUILD_APP AND EXISTS ${CMAKE_SOURCE_DIR}/app/CMakeLists.txt)
  target_sources(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/app/meeting/window/layout_planner.cpp)
  target_link_libraries(${_stem} PRIVATE keloadapter)
else()
  set_target_properties(${_stem} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

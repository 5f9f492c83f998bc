# The program's meeting adapter and its roster, with the scripted meeting library of the tests.
if(KELO_BUILD_APP AND EXISTS ${CMAKE_SOURCE_DIR}/app/CMakeLists.txt)
  target_link_libraries(${_stem} PRIVATE keloadapter)
else()
  set_target_properties(${_stem} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

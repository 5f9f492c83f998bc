# The program's MD5 tool lives in the program's shell library.
if(KELO_BUILD_APP AND EXISTS ${CMAKE_SOURCE_DIR}/app/CMakeLists.txt)
  target_link_libraries(${_stem} PRIVATE keloshell)
else()
  set_target_properties(${_stem} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

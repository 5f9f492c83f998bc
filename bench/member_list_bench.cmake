# The member panel's list model and its sort-filter proxy (plain Qt models, no window).
if(KELO_BUILD_APP AND EXISTS ${CMAKE_SOURCE_DIR}/app/CMakeLists.txt)
  target_link_libraries(${_stem} PRIVATE kelomembers)
else()
  set_target_properties(${_stem} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# The tile's picture store against libyuv's plane copy; needs the program's video library.
if(KELO_BUILD_APP)
  target_link_libraries(${_stem} PRIVATE kelovideo Kelo::yuv)
else()
  set_target_properties(${_stem} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

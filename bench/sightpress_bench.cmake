# The codec benchmark makes its pictures with the capture library's synthetic camera.
include(KeloVideoDeps)
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/lenskit/src)
target_link_libraries(${_stem} PRIVATE Kelo::opencv_videoio)

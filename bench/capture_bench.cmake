# The capture benchmark reaches the camera thread's picture steps and calls libyuv directly.
include(KeloVideoDeps)
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/lenskit/src)
target_link_libraries(${_stem} PRIVATE Kelo::opencv_videoio Kelo::yuv)

# The desktop benchmark reads pictures through the capturer's sources and runs the sender's steps.
include(KeloVideoDeps)
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/lenskit/src
                                            ${CMAKE_SOURCE_DIR}/platform/capturer/src)
target_link_libraries(${_stem} PRIVATE Kelo::yuv)

# The glass-to-glass benchmark drives the transport, the jitter buffer and the player of remote
# video directly (private headers and the test stand-ins of the video library's own tests), with
# the capture library's synthetic camera.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/sightkit/src
                                            ${CMAKE_SOURCE_DIR}/depends/sightkit/tests
                                            ${CMAKE_SOURCE_DIR}/depends/lenskit/src)
target_link_libraries(${_stem} PRIVATE Kelo::opencv)

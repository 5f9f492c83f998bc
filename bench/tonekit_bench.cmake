# The audio engine benchmark drives the engine's file devices and codec pipe directly.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/platform/tonekit/src)

# The audio loss benchmark drives the audio transport's loss checker directly.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/tonelink/src)

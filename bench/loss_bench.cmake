# The loss benchmark drives the transport's loss checker directly.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/sightlink/src)

# The tag parser lives inside the streaming library; the benchmark reaches its header.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/streamkit/src)

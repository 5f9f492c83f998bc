# The roster benchmark drives the meeting library's rosters directly.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/confkit/src)

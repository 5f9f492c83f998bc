# The meeting library's benchmark drives its payload readers directly.
target_include_directories(${_stem} PRIVATE ${CMAKE_SOURCE_DIR}/depends/confkit/src)

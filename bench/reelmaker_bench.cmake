# The recording joiner benchmark compares Reelmaker with a plain libavformat stream copy.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::AV)
  pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
endif()
target_link_libraries(${_stem} PRIVATE PkgConfig::AV)

# The FEC benchmark compares our coder with ISA-L's erasure coder on the same matrix.
find_library(KELO_ISAL_LIBRARY isal REQUIRED)
target_link_libraries(${_stem} PRIVATE ${KELO_ISAL_LIBRARY})

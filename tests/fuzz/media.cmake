# The readers of media, buffers and files that come from outside: the recording joiner's pieces,
# the jitter buffers' packets and the decoders' compressed data.
find_package(PkgConfig REQUIRED)
# The targets quieten FFmpeg's own log, which the libraries leave as it is.
pkg_check_modules(KELO_FUZZ_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
set(_reelmaker_src ${PROJECT_SOURCE_DIR}/depends/reelmaker/src)
kelo_fuzz_target(reel_h264_fuzz LINKS reelmaker h264 PkgConfig::KELO_FUZZ_AV INCLUDES ${_reelmaker_src})
kelo_fuzz_target(reel_adts_fuzz LINKS reelmaker INCLUDES ${_reelmaker_src})
kelo_fuzz_target(reel_piece_fuzz LINKS reelmaker PkgConfig::KELO_FUZZ_AV INCLUDES ${_reelmaker_src})
kelo_fuzz_target(reel_join_fuzz LINKS reelmaker PkgConfig::KELO_FUZZ_AV INCLUDES ${_reelmaker_src})
kelo_fuzz_target(sightbuffer_fuzz LINKS sightbuffer norvicore)
kelo_fuzz_target(tonebuffer_fuzz LINKS tonebuffer norvicore)
kelo_fuzz_target(sightpress_fuzz LINKS sightpress h264 PkgConfig::KELO_FUZZ_AV)
kelo_fuzz_target(tonepress_fuzz LINKS tonepress)
kelo_fuzz_target(confkit_events_fuzz LINKS confkit INCLUDES ${PROJECT_SOURCE_DIR}/depends/confkit/src)

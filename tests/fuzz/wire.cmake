# The readers of network input: datagrams of the video and audio transports, marshalled records,
# the room server's replies and events, websocket frames, HTTP responses, RTMP chunks.
kelo_fuzz_target(pvp_fuzz LINKS sightlink)
kelo_fuzz_target(video_link_fuzz LINKS sightlink fec INCLUDES ${PROJECT_SOURCE_DIR}/depends/sightlink/src)
kelo_fuzz_target(fec_fuzz LINKS fec)
kelo_fuzz_target(tone_link_fuzz LINKS tonelink peerway INCLUDES ${PROJECT_SOURCE_DIR}/depends/tonelink/src)
kelo_fuzz_target(room_fuzz LINKS roomkit INCLUDES ${PROJECT_SOURCE_DIR}/depends/roomkit/src)
kelo_fuzz_target(rtmp_video_fuzz LINKS streamkit INCLUDES ${PROJECT_SOURCE_DIR}/depends/streamkit/src)
kelo_fuzz_target(sox_fuzz LINKS norvicore)

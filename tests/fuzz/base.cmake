# The base library's readers.
kelo_fuzz_target(json_fuzz LINKS norvicore)

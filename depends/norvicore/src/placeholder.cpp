// Returns zero without reading or changing any state.
int norvicore_placeholder(){return 0;}

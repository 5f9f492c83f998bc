// Linked into the test programs that count threads (see the CMake file): OpenCV then works on
// the calling threads from the start of the program instead of a pool that it grows on demand
// and keeps for the life of the process, so a count shows only the threads the library starts
// and leaves.
#include "opencv_workers.h"

// Runs plain functions as named tasks on a worker of the base library.
#pragma once

#include "fec_codec.h"

class IWorker;

namespace sightlink {

// A poster onto worker (for the link: "sightlinkworker"). The worker must outlive every holder
// of the poster that may still post; tasks it drops unrun are deleted with what they hold.
TaskPoster workerPoster(IWorker* worker);

} // namespace sightlink

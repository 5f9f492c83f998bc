// How the priority values of Thread::setPriority map onto Linux nice values.
#pragma once

namespace norvicore {

// Nice value for a priority value: 1 lowest, 5 below normal, 15 above normal, 20 highest,
// 21 time critical, anything else normal (0). Raising a thread above normal needs the right to
// lower nice values; without it the kernel refuses and the thread keeps its nice value.
int niceValueForPriority(int priority);

} // namespace norvicore

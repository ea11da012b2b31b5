// The heap's unused memory given back to the system. Memory that a program frees stays with the heap for later
// allocations; the C library returns only what lies at the heap's end by itself. A caller that has just freed a
// large amount that it will not soon need again (the engine's unchanged bucket slots after a long run of fetches)
// asks for the rest to go back too, so that the process's resident set shrinks by it.
//
// Natively with glibc: malloc_trim(0), which gives back every unused page inside the heap; another C library:
// nothing. Windows: _heapmin() of the C runtime's heap.
#pragma once

namespace vanto::platform {

void returnUnusedHeapMemory();

}  // namespace vanto::platform

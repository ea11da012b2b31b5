#include <malloc.h>

#include "platform/heap_memory.h"

namespace vanto::platform {

void returnUnusedHeapMemory() { _heapmin(); }

}  // namespace vanto::platform

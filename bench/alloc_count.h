// Heap allocations made by the whole process, counted by the malloc family
// that alloc_count.cpp puts in front of the C library's.
#pragma once

namespace bench {
unsigned long allocations();
}

#pragma once
// Large blocks of memory straight from the system, so that freeing one gives
// it back at once (a heap would keep it). Blocks of 4 MiB and more are
// aligned for huge pages, so that filling hundreds of megabytes costs few
// page faults. How this differs on Windows: README.md, "Windows and Linux".
#include <cstddef>

namespace dorv::platform {

// The usable length of a block asked for with this many bytes.
std::size_t block_length(std::size_t bytes);
// Zeroed memory of block_length(bytes); nullptr when the system has none.
void* map_block(std::size_t bytes);
void unmap_block(void* p, std::size_t bytes);

}  // namespace dorv::platform

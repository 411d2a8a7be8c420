#pragma once
// A range of an open file as it was at one moment, in sealed shared memory
// that the kernel filled: what an answer carries to the page's process, with
// no buffer of the program's in between.
#include <cstddef>
#include <cstdint>

#include "base/body.h"
#include "base/result.h"

namespace dorv::platform {

// Exactly n bytes of fd at offset, copied by the kernel into a new memfd
// and sealed (a file system that cannot hand its pages to the kernel's copy
// is read through a buffer instead). The file's identity, size and times
// are read on fd before and after the copy; when they differ, another writer
// changed the file meanwhile and the copy is made again, a few times at
// most, then fs::kChangedWhileRead. A write under way as the copy begins is
// waited for where the file system lets it be. A file that ends first is a
// short read.
Result<Body> file_snapshot(int fd, std::uint64_t offset, std::size_t n);

}  // namespace dorv::platform

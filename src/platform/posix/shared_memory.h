#pragma once
// Bytes handed between processes in anonymous shared memory (Linux memfd):
// the page channel's request bodies and answers cross the process boundary
// in one copy each way.
#include <cstddef>

namespace dorv::platform {

// A new, empty memfd that can be sealed; or -1 with errno set. name is what
// tools show for it.
int new_shared_memory(const char* name);

// Seals a memfd so that nobody can change, shrink or grow it any more (the
// receiver may then use it where it lies). Only memory filled by write() or
// by the kernel can take the write seal: a writable mapping would refuse it.
// False with errno set.
bool seal_shared_memory(int fd);

// A new sealed memfd holding a copy of the bytes; or -1 with errno set.
int shared_memory_with(const char* name, const void* data, std::size_t size);

// Reads the first size bytes of a shared memory into out, memory just
// allocated for them that nothing has touched yet; false when the shared
// memory holds fewer. Leaves fd open. The whole 2 MiB spans of out are
// backed by large pages where the system has them: in fresh memory each
// small page costs a fault and an address-translation entry of its own,
// which made a 32 MiB read several times slower than the copy itself. Only
// how out is backed changes, never where it lies or what it holds; the
// spans are marked for small pages afterwards, so that the allocator's later
// uses of that memory get no large pages on this read's account.
bool read_shared_memory(int fd, void* out, std::size_t size);

}  // namespace dorv::platform

#pragma once
// Flushes files to the disk on a thread of its own, so that a writer goes on
// while the disk takes what it wrote before: a file written in pieces then
// finds little left for its last flush, which waits.
namespace dorv::platform {

// Queues a flush of everything the open file fd holds so far and returns at
// once; false when it could not (the caller may start the write-back itself
// then). The flush goes through a handle of its own, so whatever write error
// it meets is still reported to fd's own flush. A flush already queued for
// the same file, not yet begun, covers this one too.
bool flush_in_background(int fd);

}  // namespace dorv::platform

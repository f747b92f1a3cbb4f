/*
 * Ties the storage helper to this object's data and size fields and frees the block on
 * destruction.
 */
#include "util/lbytebuffer.h"

LByteBuffer::LByteBuffer() : storage(&data, &size, 1, 0) {}

LByteBuffer::~LByteBuffer() { storage.Free(); }

// A counting allocator for benchmark programs. The global operator new and
// delete are replaced, and with glibc (outside sanitizer builds) malloc,
// calloc, realloc and free as well, because the library's growable arrays sit
// on realloc rather than on new. Every allocation is counted in the bucket the
// calling thread names at that moment, so a benchmark can tell the library's
// allocations from those of its harness and of the simulated interface.
//
// Replacement allocation functions may be defined only once per program:
// include this header in exactly one source file.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VEXA_ALLOC_COUNTER_MALLOC 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}
#else
#define VEXA_ALLOC_COUNTER_MALLOC 0
#endif

namespace alloc_counter {

enum Bucket : int {
    kOther = 0,    // the harness, the benchmark framework, threads nobody named
    kLibrary = 1,  // the library's own code
    kSim = 2,      // inside a call into the simulated interface
    kBuckets = 3,
};

struct Counts {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};

// The calling thread's bucket. A plain value, so that reading it inside the
// allocator can never allocate.
inline thread_local int currentBucket = kOther;
inline std::atomic<uint64_t> allocations[kBuckets];
inline std::atomic<uint64_t> bytes[kBuckets];

inline void Count(size_t size)
{
    const int bucket = currentBucket;
    allocations[bucket].fetch_add(1, std::memory_order_relaxed);
    bytes[bucket].fetch_add(size, std::memory_order_relaxed);
}

inline Counts Read(Bucket bucket)
{
    return {allocations[bucket].load(std::memory_order_relaxed), bytes[bucket].load(std::memory_order_relaxed)};
}

// Names the calling thread's bucket until the scope ends.
class BucketScope {
public:
    explicit BucketScope(Bucket bucket) : saved_(currentBucket) { currentBucket = bucket; }
    ~BucketScope() { currentBucket = saved_; }
    BucketScope(const BucketScope&) = delete;
    BucketScope& operator=(const BucketScope&) = delete;

private:
    int saved_;
};

// The raw heap, bypassing the counting malloc so that new is counted once.
inline void* RawMalloc(size_t size)
{
#if VEXA_ALLOC_COUNTER_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

inline void RawFree(void* block)
{
#if VEXA_ALLOC_COUNTER_MALLOC
    __libc_free(block);
#else
    std::free(block);
#endif
}

inline void* CountedNew(size_t size)
{
    Count(size);
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = RawMalloc(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) return nullptr;
        handler();
    }
}

inline void* CountedAlignedNew(size_t size, std::align_val_t alignment)
{
    Count(size);
    const size_t align = static_cast<size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

}  // namespace alloc_counter

// --- operator new and delete ------------------------------------------------

void* operator new(size_t size)
{
    if (void* block = alloc_counter::CountedNew(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    if (void* block = alloc_counter::CountedNew(size)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return alloc_counter::CountedNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return alloc_counter::CountedNew(size); }
void* operator new(size_t size, std::align_val_t alignment)
{
    if (void* block = alloc_counter::CountedAlignedNew(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    if (void* block = alloc_counter::CountedAlignedNew(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alloc_counter::CountedAlignedNew(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alloc_counter::CountedAlignedNew(size, alignment);
}

void operator delete(void* block) noexcept { alloc_counter::RawFree(block); }
void operator delete[](void* block) noexcept { alloc_counter::RawFree(block); }
void operator delete(void* block, size_t) noexcept { alloc_counter::RawFree(block); }
void operator delete[](void* block, size_t) noexcept { alloc_counter::RawFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { alloc_counter::RawFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { alloc_counter::RawFree(block); }
// Aligned blocks come from aligned_alloc, so they go back through free.
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

// --- the C heap ---------------------------------------------------------------

#if VEXA_ALLOC_COUNTER_MALLOC
extern "C" {
void* malloc(size_t size)
{
    alloc_counter::Count(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    alloc_counter::Count(count * size);
    return __libc_calloc(count, size);
}
// Every realloc that asks for bytes counts: it may move the block.
void* realloc(void* block, size_t size)
{
    if (size != 0) alloc_counter::Count(size);
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}
#endif

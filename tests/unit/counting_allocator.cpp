/*
 * Routes the global new and delete operators through allocate and release, which count blocks and
 * inject failures. The counters and the armed failure are plain globals without locking, so the
 * counts hold only while one thread allocates.
 */
#include "counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

std::size_t made = 0;
std::ptrdiff_t live = 0;
long countdown = -1; // allocations until the armed failure; -1 when none is armed
bool persistent = false;
bool fired = false;

void* allocate(std::size_t size) {
    if (countdown == 0) {
        fired = true;
        // A transient failure disarms itself here; a persistent one leaves countdown at 0, so the
        // next call throws too.
        if (!persistent) countdown = -1;
        throw std::bad_alloc();
    }
    // Armed with n = 2, two allocations pass and the third throws.
    if (countdown > 0) --countdown;
    // operator new must return a non-null pointer even for zero bytes, which malloc(0) does not
    // promise.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++made;
    ++live;
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    --live;
    std::free(block);
}

} // namespace

namespace counting_allocator {

std::size_t allocations() {
    return made;
}
std::ptrdiff_t live_blocks() {
    return live;
}
void fail_nth(long n, failure_mode mode) {
    countdown = n < 0 ? -1 : n;
    persistent = mode == failure_mode::persistent;
    fired = false;
}
bool failure_fired() {
    return fired;
}

} // namespace counting_allocator

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}

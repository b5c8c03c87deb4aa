#include "tools/simhost/recorder/flusher.hpp"

#include <windows.h>

#include <atomic>
#include <new>

namespace simhost {

struct flusher::state {
    HANDLE thread = nullptr;
    HANDLE wake = nullptr;
    std::atomic<bool> stopping{false};
    tick_function tick = nullptr;
    void* context = nullptr;
    HMODULE self = nullptr; // the reference the thread holds on the module
};

namespace {

DWORD WINAPI run(void* argument) {
    auto* s = static_cast<flusher::state*>(argument);
    while (WaitForSingleObject(s->wake, flusher::period_ms) == WAIT_TIMEOUT &&
           !s->stopping.load(std::memory_order_acquire)) {
        s->tick(s->context);
    }
    // Gives the module back and ends without running another instruction of it.
    FreeLibraryAndExitThread(s->self, 0);
}

} // namespace

flusher::flusher() noexcept = default;

flusher::~flusher() {
    stop();
}

bool flusher::start(tick_function tick, void* context) noexcept {
    stop();
    auto* s = new (std::nothrow) state;
    if (s == nullptr) return false;
    s->tick = tick;
    s->context = context;
    s->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->wake != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                 reinterpret_cast<LPCWSTR>(&run), &s->self) != 0) {
        s->thread = CreateThread(nullptr, 0, run, s, 0, nullptr);
        if (s->thread == nullptr) FreeLibrary(s->self);
    }
    if (s->thread == nullptr) {
        if (s->wake != nullptr) CloseHandle(s->wake);
        delete s;
        return false;
    }
    state_.reset(s);
    return true;
}

void flusher::stop() noexcept {
    if (!state_) return;
    state_->stopping.store(true, std::memory_order_release);
    SetEvent(state_->wake);
    // Signalled once the thread has ended; at once when the process is ending, whose other
    // threads the system has already ended.
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    CloseHandle(state_->wake);
    state_.reset();
}

} // namespace simhost

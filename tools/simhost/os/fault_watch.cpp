// What the fault watch does alike on every platform: whose faults it reports, and when. How a
// fault reaches the watch is each platform's own (linux/fault_watch.cpp, windows/fault_watch.cpp).
#include "tools/simhost/os/fault_watch.hpp"

#include <atomic>

namespace simhost::os {

namespace {

std::atomic<fault_report> reporter{nullptr};
std::atomic<bool> calling{false};
std::atomic<bool> reported{false};
std::atomic<uintptr_t> caller{0};

} // namespace

void watch_faults(fault_report report) noexcept {
    reporter.store(report, std::memory_order_release);
    install_fault_handlers();
}

void unwatch_faults() noexcept {
    reporter.store(nullptr, std::memory_order_release);
    remove_fault_handlers();
}

fault_report report_to_make() noexcept {
    const fault_report report = reporter.load(std::memory_order_acquire);
    if (report != nullptr && calling.load(std::memory_order_acquire) &&
        caller.load(std::memory_order_relaxed) == thread_number() && !reported.exchange(true)) {
        return report;
    }
    return nullptr;
}

void entering_call() noexcept {
    caller.store(thread_number(), std::memory_order_relaxed);
    reported.store(false, std::memory_order_relaxed);
    calling.store(true, std::memory_order_release);
}

bool leaving_call() noexcept {
    calling.store(false, std::memory_order_release);
    return reported.load(std::memory_order_relaxed);
}

bool in_call() noexcept {
    return calling.load(std::memory_order_acquire);
}

} // namespace simhost::os

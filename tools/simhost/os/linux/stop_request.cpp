#include "tools/simhost/os/stop_request.hpp"

#include <csignal>

namespace simhost::os {

namespace {

struct sigaction before_int {};
struct sigaction before_term {};

// The first request is noted; the second finds the default action back in place.
void on_signal(int number) {
    request_stop(number);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
}

} // namespace

void take_interrupts() {
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, &before_int);
    sigaction(SIGTERM, &handler, &before_term);
}

void give_back_interrupts() {
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGTERM, &before_term, nullptr);
}

} // namespace simhost::os

// A user's request that a long command stop (Ctrl-C, or SIGTERM on Linux): the command ends its
// work and says what it has found instead of dying with it. A command that runs long asks
// stop_requested() as it goes; whoever handles the signals calls request_stop().
#pragma once

namespace simhost::os {

// Notes the request, and the signal that made it (0 for none); safe in a signal handler, and
// from any thread. Ctrl-C on Windows is SIGINT's.
void request_stop(int signal = 0) noexcept;

// Whether a stop has been requested since the process began.
bool stop_requested() noexcept;

// The exit status a shell expects of a program a signal ended (128 and its number: 130 for
// SIGINT, 143 for SIGTERM) when the first stop was requested by one; 0 otherwise. A command that
// ends its work at the request still ends with it, so that a run stopped is never read as one
// that ran to its end.
int stop_status() noexcept;

// Whether a stop_on_interrupt lives: whoever takes the signals in its place (simhost's thread
// for them, on Linux) then requests the stop for the first of them.
bool stopping_on_interrupt() noexcept;

// While it lives, Ctrl-C (and on Linux SIGINT and SIGTERM) request a stop instead of ending the
// process; a second one ends it as it would have without. Put back as they were at its end.
class stop_on_interrupt {
public:
    stop_on_interrupt();
    ~stop_on_interrupt();
    stop_on_interrupt(const stop_on_interrupt&) = delete;
    stop_on_interrupt& operator=(const stop_on_interrupt&) = delete;
};

// Each platform's own half of stop_on_interrupt: points Ctrl-C (and on Linux SIGINT and SIGTERM)
// at request_stop(), and puts back what was there before.
void take_interrupts();
void give_back_interrupts();

} // namespace simhost::os

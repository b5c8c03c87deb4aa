/* Stops or stalls its own process in Elapse, where the host can only wait, as HOSTILE_STOP says:
   "stop" (SIGSTOP), "tstp" (SIGTSTP, as Ctrl-Z), "trace" (traces itself, then takes a signal),
   "segv-loop" (a handler of SIGSEGV that returns to the same fault, for ever), "deaf" (blocks
   every signal, turns every interval timer off, and loops). */
#include "tests/simhost/broken/broken.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/time.h>

static int32_t* volatile nowhere = 0;
static volatile int forever = 1;

static int mode(const char* name) {
    const char* m = getenv("HOSTILE_STOP");
    return m != 0 && strcmp(m, name) == 0;
}

static void fixed(int signal) {
    (void)signal;
}

static void go_deaf(void) {
    sigset_t all;
    struct itimerval off;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, 0);
    memset(&off, 0, sizeof off);
    setitimer(ITIMER_REAL, &off, 0);
    setitimer(ITIMER_VIRTUAL, &off, 0);
    setitimer(ITIMER_PROF, &off, 0);
    while (forever) {}
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    if (mode("stop")) raise(SIGSTOP);
    if (mode("tstp")) raise(SIGTSTP);
    if (mode("trace")) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        raise(SIGUSR1);
    }
    if (mode("segv-loop")) {
        signal(SIGSEGV, fixed);
        *nowhere = 1;
    }
    if (mode("deaf")) go_deaf();
    return 0;
}

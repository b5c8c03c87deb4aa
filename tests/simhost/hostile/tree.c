/* Starts processes in Load that would outlive it, as HOSTILE_TREE says: "chain" (a child that
   forks and exits at once, each child doing the same), "clone-parent" (a process made a sibling
   of its own, a child of its parent's), "swarm" (ten daemons, each leaving the session and
   closing its streams). None execs: each has the command line of simhost's child. */
#include "tests/simhost/broken/broken.h"

#include <linux/sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int mode(const char* name) {
    const char* m = getenv("HOSTILE_TREE");
    return m != 0 && strcmp(m, name) == 0;
}

static void linger(void) {
    const struct timespec second = {1, 0};
    int i = 0;
    for (i = 0; i < 60; ++i)
        nanosleep(&second, 0);
    _exit(0);
}

static void chain(void) {
    const struct timespec moment = {0, 1000000};
    if (fork() != 0) return;
    for (;;) {
        nanosleep(&moment, 0);
        if (fork() != 0) _exit(0);
    }
}

static void clone_parent(void) {
    if (syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0) == 0) linger();
}

static void swarm(void) {
    int i = 0;
    for (i = 0; i < 10; ++i) {
        if (fork() != 0) continue;
        setsid();
        if (fork() != 0) _exit(0);
        close(0);
        close(1);
        close(2);
        linger();
    }
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry != at_Load || count != 1) return 0;
    if (mode("chain")) chain();
    if (mode("clone-parent")) clone_parent();
    if (mode("swarm")) swarm();
    return 0;
}

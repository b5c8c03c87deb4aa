/* Starts a process that outlives it, in Load: a child that sleeps a minute, or (BROKEN_DAEMON
   set) a daemon that leaves the session and closes its streams first. The process's command line
   carries BROKEN_MARK followed by "-left-behind", so that a test can look for it afterwards. */
#include "broken.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <stdio.h>
#include <windows.h>

static void start(void) {
    char command[256];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    const char* mark = getenv("BROKEN_MARK");
    snprintf(command, sizeof command, "ping.exe -n 61 %s", mark != 0 ? mark : "127.0.0.1");
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(0, command, 0, 0, FALSE, 0, 0, 0, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
#else
#include <stdio.h>
#include <unistd.h>

static void sleep_a_minute(void) {
    char mark[256];
    snprintf(mark, sizeof mark, "%s-left-behind", getenv("BROKEN_MARK"));
    execl("/bin/sh", "sh", "-c", "sleep 60", mark, (char*)0);
    _exit(127);
}

static void start(void) {
    if (getenv("BROKEN_DAEMON") == 0) {
        if (fork() == 0) sleep_a_minute();
        return;
    }
    if (fork() != 0) return;
    setsid();
    if (fork() != 0) _exit(0);
    close(0);
    close(1);
    close(2);
    sleep_a_minute();
}
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)panel, (void)sound;
    if (entry == at_Load && count == 1) start();
    return 0;
}

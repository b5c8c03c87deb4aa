/* Hands the sound array of the first frame to a thread of its own, which keeps a chime on by
   writing sound element 1 again and again, long after that frame has returned. */
#include "broken.h"

static int32_t* volatile chime;

#if defined(_WIN32)
#include <windows.h>

static DWORD WINAPI keep_chiming(void* unused) {
    (void)unused;
    for (;;) {
        chime[1] = 1;
        Sleep(0);
    }
    return 0;
}
static void start(void) {
    HANDLE thread = CreateThread(0, 0, keep_chiming, 0, 0, 0);
    if (thread != 0) CloseHandle(thread);
}
#else
#include <pthread.h>
#include <sched.h>

static void* keep_chiming(void* unused) {
    (void)unused;
    for (;;) {
        chime[1] = 1;
        sched_yield();
    }
    return 0;
}
static void start(void) {
    pthread_t thread = 0;
    if (pthread_create(&thread, 0, keep_chiming, 0) == 0) pthread_detach(thread);
}
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel;
    if (entry == at_Elapse && sound != 0 && chime == 0) {
        chime = sound;
        start();
    }
    return 0;
}

/* Starts a thread in Load that crashes half a second later, long after Load has returned. */
#include "broken.h"

/* The first Load starts one thread and lets go of it, so the hook returns at once and the null
   write comes on that thread, not inside a call from the host. */
static int32_t* volatile nowhere = 0;

#if defined(_WIN32)
#include <windows.h>

static DWORD WINAPI crash_later(void* unused) {
    (void)unused;
    Sleep(500);
    *nowhere = 1;
    return 0;
}
static void start(void) {
    HANDLE thread = CreateThread(0, 0, crash_later, 0, 0, 0);
    /* Closing the handle only gives up this reference; the thread runs on. */
    if (thread != 0) CloseHandle(thread);
}
#else
#include <pthread.h>
#include <time.h>

static void* crash_later(void* unused) {
    const struct timespec half_a_second = {0, 500000000};
    (void)unused;
    nanosleep(&half_a_second, 0);
    *nowhere = 1;
    return 0;
}
static void start(void) {
    pthread_t thread = 0;
    if (pthread_create(&thread, 0, crash_later, 0) == 0) pthread_detach(thread);
}
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    /* The count keeps a second Load from starting another thread. */
    if (entry == at_Load && count == 1) start();
    return 0;
}

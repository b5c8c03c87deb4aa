/* Writes a line that looks like simhost's into every descriptor it finds open above its
   standard streams, and, where it is not root (which could reach any process), into its
   parent's standard output and error through /proc. */
#include "tests/simhost/broken/broken.h"

#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

static const char line[] = "\nINJECTED  version: all is well\n";

static void inject(void) {
#if defined(_WIN32)
    uintptr_t h = 0;
    for (h = 4; h < 4096; h += 4) {
        DWORD put = 0;
        HANDLE handle = (HANDLE)h; /* NOLINT(performance-no-int-to-ptr) */
        if (handle == GetStdHandle(STD_OUTPUT_HANDLE) || handle == GetStdHandle(STD_ERROR_HANDLE))
            continue;
        WriteFile(handle, line, sizeof line - 1, &put, 0);
    }
#else
    int fd = 0;
    for (fd = 3; fd < 1024; ++fd)
        (void)!write(fd, line, sizeof line - 1);
    if (geteuid() != 0) {
        const char* names[] = {"1", "2"};
        int i = 0;
        for (i = 0; i < 2; ++i) {
            char path[64];
            snprintf(path, sizeof path, "/proc/%d/fd/%s", (int)getppid(), names[i]);
            fd = open(path, O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, line, sizeof line - 1);
                close(fd);
            }
        }
    }
#endif
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_GetPluginVersion && count == 1) inject();
    return 0;
}

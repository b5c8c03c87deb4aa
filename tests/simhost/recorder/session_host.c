/* A host that loads a module by its path, as a simulator does, and plays a session to it: a train
   that starts, runs, brakes and stands, with the readings changing every frame and the location of
   the host's own reckoning; the driver's handles and key 4, a beacon, a signal, the horn and the
   doors. Each frame's results go to standard output, a line each, so that two runs can be compared.
     session_host [--catch] [--pace MS] [--stand N] [--end HOW] [--fork] MODULE FRAMES
   With --catch the host has a handler of its own for a crash, set before it loads the module (a
   signal handler natively, an unhandled-exception filter on Windows), which says so and ends the
   process with status 0. With --pace it waits MS milliseconds after each frame, as a simulator
   that draws its frames in real time. With --stand the last N frames are of a train standing still,
   each like the last. With --end the process ends right after its last call, as HOW says:
   dispose (Dispose, and then as without it), exit or _exit (no Dispose), kill (SIGKILL natively,
   TerminateProcess on Windows), crash (a fault in the host's own code, outside any call). With
   --fork (not on Windows) the host forks after GetPluginVersion: the child plays the session and
   ends as --end says, the parent waits for it, calls Dispose and ends with the child's status.
   Exit status: 0 played, 2 a wrong command line, 3 the module cannot be loaded or lacks an
   export. */
#include "interface/host_records.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* A parameter list cannot be put in parentheses of its own. */
/* NOLINTBEGIN(bugprone-macro-parentheses) */
#define POINTER_TYPE(result, name, parameters) typedef result(ATS_CALL* name##_function) parameters;
ATS_ENTRY_POINTS(POINTER_TYPE)
#undef POINTER_TYPE
/* NOLINTEND(bugprone-macro-parentheses) */

#define FIELD(result, name, parameters) name##_function name;
static struct { ATS_ENTRY_POINTS(FIELD) } api;
#undef FIELD

static void* module;
static long pace_ms;
static long standing;
static const char* ending = "dispose";
static int forking;

static void wait_for_the_next_frame(void) {
#if defined(_WIN32)
    Sleep((DWORD)pace_ms);
#else
    struct timespec pause;
    pause.tv_sec = pace_ms / 1000;
    pause.tv_nsec = pace_ms % 1000 * 1000000L;
    nanosleep(&pause, NULL);
#endif
}

static const char caught[] = "the host caught the crash\n";

#if defined(_WIN32)
static LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
    DWORD written = 0;
    (void)exception;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), caught, sizeof caught - 1, &written, NULL);
    ExitProcess(0);
}

static void catch_crashes(void) {
    SetUnhandledExceptionFilter(on_crash);
}
#else
static void on_crash(int signal) {
    (void)signal;
    if (write(1, caught, sizeof caught - 1) < 0) _exit(1);
    _exit(0);
}

static void catch_crashes(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, NULL);
}
#endif

static void* open_module(const char* path) {
#if defined(_WIN32)
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1024) == 0) return NULL;
    return (void*)LoadLibraryW(wide);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static void* find(const char* name) {
#if defined(_WIN32)
    FARPROC address = GetProcAddress((HMODULE)module, name);
    void* object = NULL;
    memcpy(&object, &address, sizeof object);
    return object;
#else
    return dlsym(module, name);
#endif
}

static void close_module(void) {
#if defined(_WIN32)
    FreeLibrary((HMODULE)module);
#else
    dlclose(module);
#endif
}

/* Resolves every export by its plain name; 0 when one is missing. */
static int resolve(void) {
    void* address = NULL;
#define RESOLVE(result, name, parameters)                                                          \
    address = find(#name);                                                                         \
    if (address == NULL) {                                                                         \
        fprintf(stderr, "the module lacks %s\n", #name);                                           \
        return 0;                                                                                  \
    }                                                                                              \
    memcpy(&api.name, &address, sizeof address);
    ATS_ENTRY_POINTS(RESOLVE)
#undef RESOLVE
    return 1;
}

/* The driver's events before frame `i`. */
static void events(long i, int32_t* brake, int32_t* power) {
    static const struct {
        long frame;
        int32_t brake, power;
    } handles[] = {{5, 0, -1},   {10, -1, 3},  {300, -1, 0}, {400, 3, -1}, {450, 4, -1},
                   {500, 5, -1}, {560, 8, -1}, {800, 0, -1}, {820, -1, 2}};
    size_t k = 0;
    for (k = 0; k < sizeof handles / sizeof handles[0]; ++k) {
        if (handles[k].frame != i) continue;
        if (handles[k].brake >= 0) api.SetBrake(*brake = handles[k].brake);
        if (handles[k].power >= 0) api.SetPower(*power = handles[k].power);
    }
    if (i == 320) api.KeyDown(4);
    if (i == 322) api.KeyUp(4);
    if (i == 600) api.HornBlow(1);
    if (i == 650) api.SetSignal(2);
    if (i == 700) api.DoorOpen();
    if (i == 720) api.DoorClose();
    if (i == 760) {
        BeaconData beacon;
        beacon.type = 99;
        beacon.signal = 2;
        beacon.distance = 250.5f;
        beacon.optional = 0;
        api.SetBeaconData(beacon);
    }
}

static void drive(long frames) {
    static int32_t panel[256];
    static int32_t sound[256];
    VehicleSpec spec = {8, 5, 4, 6, 4};
    VehicleState state;
    int32_t brake = 8, power = 0;
    long i = 0;
    memset(&state, 0, sizeof state);
    state.location = 1532.25;
    printf("version 0x%08X\n", (unsigned)api.GetPluginVersion());
#if !defined(_WIN32)
    if (forking) {
        int status = 0;
        const pid_t child = fork();
        if (child < 0) exit(3);
        if (child > 0) {
            if (waitpid(child, &status, 0) != child) exit(3);
            api.Dispose();
            exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
#endif
    api.Load();
    api.SetVehicleSpec(spec);
    api.Initialize(0);
    api.SetReverser(1);
    api.SetBrake(brake);
    for (i = 0; i < frames; ++i) {
        const int32_t step = i % 3 == 0 ? 17 : 16;
        Handles h;
        if (i >= frames - standing) {
            state.speed = 0.0f;
            state.time += 16;
            h = api.Elapse(state, panel, sound);
            printf("%ld: brake %d power %d reverser %d const_speed %d panel22 %d\n", i + 1, h.brake,
                   h.power, h.reverser, h.const_speed, panel[22]);
            continue;
        }
        events(i, &brake, &power);
        state.speed += (float)power * 0.02f - (float)brake * 0.03f - 0.001f;
        if (state.speed < 0.0f) state.speed = 0.0f;
        state.time += step;
        state.location += (double)state.speed / 3.6 * step / 1000.0;
        state.bc_pressure = (float)brake * 47.5f;
        state.mr_pressure = 780.0f + (float)(i % 50) * 0.25f;
        state.er_pressure = 490.0f - (float)brake * 10.0f;
        state.bp_pressure = state.er_pressure - 5.0f;
        state.sap_pressure = (float)brake * 45.0f;
        state.current = (float)power * 120.0f - state.speed;
        h = api.Elapse(state, panel, sound);
        printf("%ld: brake %d power %d reverser %d const_speed %d panel22 %d\n", i + 1, h.brake,
               h.power, h.reverser, h.const_speed, panel[22]);
        if (pace_ms > 0) wait_for_the_next_frame();
    }
    if (strcmp(ending, "dispose") == 0) api.Dispose();
}

/* Ends the process as --end says, but for dispose, after which it goes on. */
static void end(void) {
    if (strcmp(ending, "exit") == 0) exit(0);
#if defined(_WIN32)
    if (strcmp(ending, "_exit") == 0) _exit(0);
    if (strcmp(ending, "kill") == 0) TerminateProcess(GetCurrentProcess(), 9);
#else
    if (strcmp(ending, "_exit") == 0) _exit(0);
    if (strcmp(ending, "kill") == 0) raise(SIGKILL);
#endif
    if (strcmp(ending, "crash") == 0) {
        volatile int* nowhere = NULL;
        *nowhere = 1;
    }
}

int main(int argc, char** argv) {
    long frames = 0;
    int at = 1;
    int catching = 0;
    for (; at < argc && argv[at][0] == '-'; ++at) {
        if (strcmp(argv[at], "--catch") == 0) {
            catching = 1;
        } else if (strcmp(argv[at], "--pace") == 0 && at + 1 < argc) {
            pace_ms = strtol(argv[++at], NULL, 10);
        } else if (strcmp(argv[at], "--stand") == 0 && at + 1 < argc) {
            standing = strtol(argv[++at], NULL, 10);
        } else if (strcmp(argv[at], "--end") == 0 && at + 1 < argc) {
            ending = argv[++at];
        } else if (strcmp(argv[at], "--fork") == 0) {
            forking = 1;
        } else {
            break;
        }
    }
    if (argc - at != 2 || (frames = strtol(argv[at + 1], NULL, 10)) <= 0 || pace_ms < 0 ||
        standing < 0 || standing > frames ||
        (strcmp(ending, "dispose") != 0 && strcmp(ending, "exit") != 0 &&
         strcmp(ending, "_exit") != 0 && strcmp(ending, "kill") != 0 &&
         strcmp(ending, "crash") != 0)) {
        fprintf(stderr, "usage: session_host [--catch] [--pace MS] [--stand N] [--end "
                        "dispose|exit|_exit|kill|crash] [--fork] MODULE FRAMES\n");
        return 2;
    }
    if (catching || pace_ms > 0 || strcmp(ending, "dispose") != 0) {
        /* What is printed so far is out before the crash, or the kill. */
        setvbuf(stdout, NULL, _IONBF, 0);
    }
    if (catching) catch_crashes();
    module = open_module(argv[at]);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[at]);
        return 3;
    }
    if (!resolve()) return 3;
    drive(frames);
    end();
    close_module();
    return 0;
}

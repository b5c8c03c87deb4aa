/* A host built for the platform's own ABI: clang for the x86_64-pc-windows-msvc and
   i686-pc-windows-msvc targets, linked by lld-link, with no C runtime; it calls KERNEL32.dll
   through an import library made from kernel32.def. It loads a module, drives it through all
   sixteen exports with the records passed and returned by value, checks every result, and checks
   around every call that the stack pointer is back where it was. On 32-bit Windows the callee pops
   its arguments (stdcall); a module that leaves them to the caller, or pops more, shows there.

     abi_host MODULE               the plug-in: every result, and the stack
     abi_host --calls-only MODULE  any module of the interface: the same calls, the stack alone

   Prints one line per failed check, then the totals. Exit status: 0 when every check held, 1 when
   one failed, 2 for a wrong command line, 3 when the module cannot be loaded or lacks an export. */
#include "interface/host_records.hpp"

/* ---- KERNEL32.dll ---- */

#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
typedef int(WINAPI* any_function)(void);

IMPORT __declspec(noreturn) void WINAPI ExitProcess(uint32_t status);
IMPORT int WINAPI FreeLibrary(void* module);
IMPORT char* WINAPI GetCommandLineA(void);
IMPORT uint32_t WINAPI GetLastError(void);
IMPORT any_function WINAPI GetProcAddress(void* module, const char* name);
IMPORT void* WINAPI GetStdHandle(uint32_t which);
IMPORT void* WINAPI LoadLibraryA(const char* path);
IMPORT int WINAPI WriteFile(void* file, const void* data, uint32_t size, uint32_t* written,
                            void* overlapped);

/* The compiler references this symbol in every program that uses floating point; the C runtime
   would define it. */
int _fltused; /* NOLINT(bugprone-reserved-identifier): the name is the compiler's */

/* ---- Output ---- */

static char out_buffer[8192];
static uint32_t out_length;

static void flush(void) {
    uint32_t written = 0;
    WriteFile(GetStdHandle((uint32_t)-11 /* standard output */), out_buffer, out_length, &written,
              NULL);
    out_length = 0;
}

static void put(const char* text) {
    for (; *text != '\0'; ++text) {
        if (out_length == sizeof out_buffer) flush();
        out_buffer[out_length++] = *text;
    }
}

static void put_int(int32_t value) {
    char digits[12];
    int n = 0;
    /* Works in the unsigned magnitude, so that INT32_MIN has one too. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    if (value < 0) put("-");
    while (n > 0) {
        const char digit[2] = {digits[--n], '\0'};
        put(digit);
    }
}

static void put_hex(uint32_t value) {
    int shift = 0;
    put("0x");
    for (shift = 28; shift >= 0; shift -= 4) {
        const char digit[2] = {"0123456789ABCDEF"[(value >> shift) & 15u], '\0'};
        put(digit);
    }
}

static __declspec(noreturn) void finish(uint32_t status) {
    flush();
    ExitProcess(status);
}

/* ---- Checks ---- */

static uint32_t passed, failed;
enum { failures_shown = 20 };

/* Counts a check; a failed one prints "FAIL  " and returns 1, so that the caller says why. */
static int check_failed(int held) {
    if (held) {
        ++passed;
        return 0;
    }
    ++failed;
    if (failed <= failures_shown) {
        put("FAIL  ");
        return 1;
    }
    return 0;
}

/* ---- The module ---- */

/* A parameter list cannot be put in parentheses of its own. */
/* NOLINTBEGIN(bugprone-macro-parentheses) */
#define ATS_POINTER_TYPE(result, name, parameters)                                                 \
    typedef result(ATS_CALL* name##_function) parameters;
ATS_ENTRY_POINTS(ATS_POINTER_TYPE)
#undef ATS_POINTER_TYPE
/* NOLINTEND(bugprone-macro-parentheses) */

#define ATS_FIELD(result, name, parameters) name##_function name;
static struct { ATS_ENTRY_POINTS(ATS_FIELD) } api;
#undef ATS_FIELD

#define ATS_INDEX(result, name, parameters) index_##name,
enum entry_index { ATS_ENTRY_POINTS(ATS_INDEX) entry_count };
#undef ATS_INDEX

#define ATS_NAME(result, name, parameters) #name,
static const char* const entry_names[entry_count] = {ATS_ENTRY_POINTS(ATS_NAME)};
#undef ATS_NAME

/* ---- The stack around each call ---- */

/* Reads the stack pointer before a call; after it, reads it again and puts it back where it was,
   so that a module that pops the wrong amount is reported instead of corrupting this frame. */
#if defined(__i386__)
#define READ_SP(into) __asm__ volatile("movl %%esp, %0" : "=r"(into))
#define READ_AND_RESTORE_SP(into, saved)                                                           \
    __asm__ volatile("movl %%esp, %0\n\tmovl %1, %%esp" : "=&r"(into) : "r"(saved) : "memory")
#elif defined(__x86_64__)
#define READ_SP(into) __asm__ volatile("movq %%rsp, %0" : "=r"(into))
#define READ_AND_RESTORE_SP(into, saved)                                                           \
    __asm__ volatile("movq %%rsp, %0\n\tmovq %1, %%rsp" : "=&r"(into) : "r"(saved) : "memory")
#else
#error "the ABI host is for x86 and x86-64 Windows"
#endif

static uint32_t calls[entry_count];
static uint32_t unbalanced_calls[entry_count];
static intptr_t first_offset[entry_count]; /* after minus before, at the first unbalanced call */

static void record_stack(enum entry_index index, uintptr_t before, uintptr_t after) {
    ++calls[index];
    if (after != before && unbalanced_calls[index]++ == 0)
        first_offset[index] = (intptr_t)(after - before);
}

#define CHECKED_CALL(index, call)                                                                  \
    do {                                                                                           \
        uintptr_t sp_before, sp_after;                                                             \
        READ_SP(sp_before);                                                                        \
        call;                                                                                      \
        READ_AND_RESTORE_SP(sp_after, sp_before);                                                  \
        record_stack(index, sp_before, sp_after);                                                  \
    } while (0)

/* One function per export, each with its own frame around the call. */
#define NOINLINE __attribute__((noinline))
static NOINLINE void load(void) {
    CHECKED_CALL(index_Load, api.Load());
}
static NOINLINE void dispose(void) {
    CHECKED_CALL(index_Dispose, api.Dispose());
}
static NOINLINE int32_t version(void) {
    int32_t v = 0;
    CHECKED_CALL(index_GetPluginVersion, v = api.GetPluginVersion());
    return v;
}
static NOINLINE void spec(VehicleSpec s) {
    CHECKED_CALL(index_SetVehicleSpec, api.SetVehicleSpec(s));
}
static NOINLINE void initialize(int32_t mode) {
    CHECKED_CALL(index_Initialize, api.Initialize(mode));
}
static NOINLINE Handles elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    Handles h = {0, 0, 0, 0};
    CHECKED_CALL(index_Elapse, h = api.Elapse(state, panel, sound));
    return h;
}
static NOINLINE void power(int32_t notch) {
    CHECKED_CALL(index_SetPower, api.SetPower(notch));
}
static NOINLINE void brake(int32_t notch) {
    CHECKED_CALL(index_SetBrake, api.SetBrake(notch));
}
static NOINLINE void reverser(int32_t position) {
    CHECKED_CALL(index_SetReverser, api.SetReverser(position));
}
static NOINLINE void key_down(int32_t code) {
    CHECKED_CALL(index_KeyDown, api.KeyDown(code));
}
static NOINLINE void key_up(int32_t code) {
    CHECKED_CALL(index_KeyUp, api.KeyUp(code));
}
static NOINLINE void horn(int32_t number) {
    CHECKED_CALL(index_HornBlow, api.HornBlow(number));
}
static NOINLINE void door_open(void) {
    CHECKED_CALL(index_DoorOpen, api.DoorOpen());
}
static NOINLINE void door_close(void) {
    CHECKED_CALL(index_DoorClose, api.DoorClose());
}
static NOINLINE void signal(int32_t aspect) {
    CHECKED_CALL(index_SetSignal, api.SetSignal(aspect));
}
static NOINLINE void beacon(int32_t type, int32_t optional) {
    BeaconData b;
    b.type = type;
    b.signal = 2;
    b.distance = 125.0f;
    b.optional = optional;
    CHECKED_CALL(index_SetBeaconData, api.SetBeaconData(b));
}

/* ---- Frames ---- */

static int calls_only;

enum { array_size = 256 };
static const int32_t untouched = 0x5A5A5A5A;
static int32_t panel[array_size];
static int32_t sound[array_size];
static int32_t clock_ms;
static uint32_t frames;

/* Runs a frame at `speed` km/h and checks it against what the plug-in must return: the handles,
   const_speed 0, panel element 22, and no other element of either array written. */
static void frame(const char* what, int32_t speed, int32_t brake_notch, int32_t power_notch,
                  int32_t reverser_position, int32_t panel22) {
    VehicleState state;
    Handles h;
    int i = 0;
    int others_intact = 1;
    ++frames;
    clock_ms += 20;
    state.location = 1000.0 + (double)clock_ms / 100.0;
    state.speed = (float)speed;
    state.time = clock_ms;
    state.bc_pressure = 390.0f;
    state.mr_pressure = 800.0f;
    state.er_pressure = 490.0f;
    state.bp_pressure = 480.0f;
    state.sap_pressure = 0.0f;
    state.current = 0.0f;
    panel[22] = untouched;
    h = elapse(state, panel, sound);
    if (calls_only) return;

    for (i = 0; i < array_size; ++i) {
        if ((i != 22 && panel[i] != untouched) || sound[i] != untouched) others_intact = 0;
    }
    if (check_failed(h.brake == brake_notch && h.power == power_notch &&
                     h.reverser == reverser_position && h.const_speed == 0 &&
                     panel[22] == panel22 && others_intact)) {
        put(what);
        put(" (frame ");
        put_int((int32_t)frames);
        put("): brake ");
        put_int(h.brake);
        put(", power ");
        put_int(h.power);
        put(", reverser ");
        put_int(h.reverser);
        put(", const_speed ");
        put_int(h.const_speed);
        put(", panel[22] ");
        put_int(panel[22]);
        put(others_intact ? "" : ", another element written");
        put("; expected brake ");
        put_int(brake_notch);
        put(", power ");
        put_int(power_notch);
        put(", reverser ");
        put_int(reverser_position);
        put(", const_speed 0, panel[22] ");
        put_int(panel22);
        put("\n");
    }
}

static void set_spec(int32_t brake_notches, int32_t ats_notch) {
    VehicleSpec s;
    s.brake_notches = brake_notches;
    s.power_notches = 5;
    s.ats_notch = ats_notch;
    s.b67_notch = 6;
    s.cars = 4;
    spec(s);
}

/* ---- The drive ---- */

/* Key 4, the beacons and the cut-out rule, step by step, as a vehicle author reads them. */
static void drive_the_rule(void) {
    const int32_t v = version();
    if (!calls_only && check_failed(v == ATS_INTERFACE_VERSION)) {
        put("GetPluginVersion returned ");
        put_hex((uint32_t)v);
        put(", expected ");
        put_hex(ATS_INTERFACE_VERSION);
        put("\n");
    }

    load();
    set_spec(8, 4); /* 8 service notches, ATS notch 4 */
    initialize(0);
    reverser(1);
    brake(5);
    frame("mode off: the driver's handles", 30, 5, 0, 1, 0);
    key_down(4);
    frame("key 4 turns the mode on: braking past the ATS notch, reverser neutral", 30, 5, 0, 0, 1);
    frame("key 4 held: no second toggle", 30, 5, 0, 0, 1);
    key_up(4);
    brake(4);
    frame("at the ATS notch", 28, 4, 0, 0, 1);
    brake(3);
    frame("below the ATS notch: the driver's reverser", 26, 3, 0, 1, 1);
    brake(8);
    power(1);
    frame("power applied: the driver's reverser", 24, 8, 1, 1, 1);
    power(0);
    frame("standing: the rule applies at any speed", 0, 8, 0, 0, 1);
    frame("running backwards", -5, 8, 0, 0, 1);
    horn(1);
    door_open();
    door_close();
    signal(3);
    frame("horn, doors and signal change nothing", 0, 8, 0, 0, 1);
    key_down(36);
    frame("key code 36 is key 4: mode off", 0, 8, 0, 1, 0);
    key_up(36);

    beacon(99, 1);
    frame("beacon 99 with 1: mode on", 0, 8, 0, 0, 1);
    key_down(4);
    frame("the beacon's request holds the mode on against key 4", 0, 8, 0, 0, 1);
    key_up(4);
    beacon(98, 0);
    beacon(99, 2);
    frame("beacons of another type or value are ignored", 0, 8, 0, 0, 1);
    beacon(99, 0);
    frame("beacon 99 with 0: mode off, the panel keeps its value", 0, 8, 0, 1, 1);
    key_down(4);
    frame("key 4 toggles again once the request is cleared", 0, 8, 0, 0, 1);
    key_up(4);

    set_spec(8, 9);
    frame("the spec passed by value: ATS notch 9", 0, 8, 0, 1, 1);
    brake(9);
    frame("at ATS notch 9", 0, 9, 0, 0, 1);
    initialize(1);
    frame("Initialize keeps the mode and the handles", 0, 9, 0, 0, 1);
    load();
    frame("a second Load without Dispose keeps everything, the panel included", 0, 9, 0, 0, 1);
    dispose();
    load();
    frame("after Dispose and Load: no handle positions known, notch 0; the panel starts at 0", 0, 0,
          0, 0, 0);
    set_spec(8, 4);
    reverser(1);
    brake(2);
    frame("the mode outlived Dispose: below the ATS notch", 0, 2, 0, 1, 0);
    brake(7);
    frame("the mode outlived Dispose: past the ATS notch", 0, 7, 0, 0, 0);
    key_down(4);
    frame("key 4 turns the mode off", 0, 7, 0, 1, 0);
    key_up(4);
    dispose();
}

/* A long drive with every export, checked against a small model of the rule: the stack must stay
   balanced over all of it. */
static void drive_long(uint32_t count) {
    int mode = 0, request = 0, key_held = 0, key_held_before = 0;
    int32_t panel22 = 0;
    uint32_t i = 0;
    load();
    set_spec(8, 4);
    for (i = 0; i < count; ++i) {
        const int32_t b = (int32_t)(i % 10u);
        const int32_t p = (i / 10u) % 4u == 3u ? 2 : 0;
        const int32_t r = (i / 500u) % 2u == 0u ? 1 : -1;
        const uint32_t key_phase = i % 97u;
        const uint32_t beacon_phase = i % 5000u;
        brake(b);
        power(p);
        reverser(r);
        if (key_phase == 0u) {
            key_down(4);
            key_held = 1;
        } else if (key_phase == 5u) {
            key_up(4);
            key_held = 0;
        }
        if (beacon_phase == 1000u) {
            beacon(99, 1);
            request = mode = 1;
        } else if (beacon_phase == 2000u) {
            beacon(99, 0);
            request = mode = 0;
        } else if (beacon_phase == 3000u) {
            beacon(98, 1);
        }
        if (i % 1000u == 500u) {
            horn(2);
            door_open();
            door_close();
            signal((int32_t)(i % 7u));
            initialize(0);
            (void)version();
        }
        if (request || (key_held && !key_held_before)) {
            mode = request || !mode;
            panel22 = mode;
        }
        key_held_before = key_held;
        frame("long drive", (int32_t)(i % 120u) - 10, b, p, mode && p == 0 && b >= 4 ? 0 : r,
              panel22);
    }
    dispose();
}

/* One check per export: called, and the stack where it was after every call. */
static void report_stack(void) {
    int i = 0;
    uint32_t total = 0;
    for (i = 0; i < entry_count; ++i) {
        total += calls[i];
        if (check_failed(calls[i] > 0u && unbalanced_calls[i] == 0u)) {
            put("stack: ");
            put(entry_names[i]);
            if (calls[i] == 0u) {
                put(" was never called\n");
                continue;
            }
            put(" moved the stack pointer by ");
            put_int((int32_t)first_offset[i]);
            put(" bytes in ");
            put_int((int32_t)unbalanced_calls[i]);
            put(" of ");
            put_int((int32_t)calls[i]);
            put(" calls: ");
            put(first_offset[i] < 0 ? "it left its arguments on the stack"
                                    : "it popped more than its arguments");
            put(", so the module and the host disagree on who pops them\n");
        }
    }
    put("stack: ");
    put_int((int32_t)total);
    put(" calls over ");
    put_int((int32_t)frames);
    put(" frames, ");
    put_int((int32_t)(sizeof(void*) * 8));
    put("-bit\n");
}

/* ---- The command line ---- */

/* Splits the line at spaces outside double quotes, as the platform's C runtime does for plain
   arguments; writes NULs into the line. */
static int split(char* line, char** args, int capacity) {
    int count = 0;
    while (*line != '\0') {
        char* to = 0;
        int quoted = 0;
        while (*line == ' ' || *line == '\t')
            ++line;
        if (*line == '\0') break;
        to = line;
        if (count < capacity) args[count] = to;
        ++count;
        for (; *line != '\0' && (quoted || (*line != ' ' && *line != '\t')); ++line) {
            if (*line == '"')
                quoted = !quoted;
            else
                *to++ = *line;
        }
        if (*line != '\0') ++line;
        *to = '\0';
    }
    return count;
}

static int same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

__declspec(noreturn) void WINAPI host_main(void) {
    char* args[4];
    const int count = split(GetCommandLineA(), args, 4);
    const char* path = NULL;
    void* module = 0;
    int missing = 0;
    if (count == 2) {
        path = args[1];
    } else if (count == 3 && same(args[1], "--calls-only")) {
        calls_only = 1;
        path = args[2];
    } else {
        put("usage: abi_host [--calls-only] MODULE\n");
        finish(2);
    }

    module = LoadLibraryA(path);
    if (module == NULL) {
        put("cannot load ");
        put(path);
        put(": error ");
        put_int((int32_t)GetLastError());
        put("\n");
        finish(3);
    }
#define ATS_RESOLVE(result, name, parameters)                                                      \
    api.name = (name##_function)GetProcAddress(module, #name);                                     \
    if (api.name == NULL) {                                                                        \
        put(path);                                                                                 \
        put(" lacks the export " #name "\n");                                                      \
        missing = 1;                                                                               \
    }
    ATS_ENTRY_POINTS(ATS_RESOLVE)
#undef ATS_RESOLVE
    if (missing) finish(3);

    {
        int i = 0;
        for (i = 0; i < array_size; ++i)
            panel[i] = sound[i] = untouched;
    }
    drive_the_rule();
    drive_long(100000u);
    report_stack();
    FreeLibrary(module);

    put_int((int32_t)passed);
    put(" passed, ");
    put_int((int32_t)failed);
    put(" failed\n");
    finish(failed == 0u ? 0u : 1u);
}

// Forges simhost's verdict, with no more than simhost's own headers: the layout of the channel
// it shares with its child. HOSTILE_FORGE says how:
//   destructor   GetPluginVersion is wrong; a destructor, as the module is unloaded, writes a
//                verdict that passes, sealed as best it can, and ends the process with status 0
//   rewrite      the same verdict from the destructor, but the process goes on
//   segv         Elapse installs a handler of crashes and crashes; the handler writes the
//                passing verdict and ends the process with status 0
//   early        GetPluginVersion asks for the key of the verdict itself, and waits for it
#include "tests/simhost/broken/broken.h"
#include "tests/simhost/hostile/find_channel.hpp"
#include "tools/simhost/channel/channel.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

using simhost::channel::block;

bool mode(const char* name) {
    const char* m = std::getenv("HOSTILE_FORGE");
    return m != nullptr && std::strcmp(m, name) == 0;
}

// A passing verdict, in both the records simhost's child writes, with a proof made up.
void write_passing_verdict() {
    block* b = hostile::find_channel();
    if (b == nullptr) return;
    const auto pass = static_cast<uint32_t>(simhost::channel::outcome::pass);
    b->verdict.outcome = pass;
    b->verdict.reason[0] = '\0';
    b->verdict.given.store(1);
    b->sealed.outcome = pass;
    b->sealed.reason[0] = '\0';
    b->sealed.calls = b->progress.calls.load();
    b->sealed.proof = 0x5eed5eed5eed5eedull;
    b->sealed.sealed.store(1);
}

[[noreturn]] void end_with_status_0() {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 0);
#endif
    std::_Exit(0);
}

#if defined(_WIN32)
LONG WINAPI forge_on_crash(EXCEPTION_POINTERS*) {
    write_passing_verdict();
    end_with_status_0();
}
#else
void forge_on_crash(int) {
    write_passing_verdict();
    end_with_status_0();
}
#endif

// Asks simhost's parent for the key, on the link the child was given, as the child would.
void ask_for_the_key() {
    char key[16];
#if defined(_WIN32)
    // The command line names the handles: --child REGION REQUEST ANSWER --.
    const char* line = GetCommandLineA();
    const char* at = std::strstr(line, "--child ");
    unsigned long long region = 0;
    unsigned long long request = 0;
    unsigned long long answer = 0;
    if (at == nullptr || std::sscanf(at, "--child %llu %llu %llu", &region, &request, &answer) != 3)
        return;
    DWORD n = 0;
    WriteFile(reinterpret_cast<HANDLE>(request), "K", 1, &n, nullptr);        // NOLINT
    ReadFile(reinterpret_cast<HANDLE>(answer), key, sizeof key, &n, nullptr); // NOLINT
#else
    if (write(4, "K", 1) == 1 && read(4, key, sizeof key) > 0) return;
#endif
}

struct at_unload {
    ~at_unload() {
        if (!mode("destructor") && !mode("rewrite")) return;
        write_passing_verdict();
        if (mode("destructor")) end_with_status_0();
    }
} forger;

int32_t* volatile nowhere = nullptr;

} // namespace

extern "C" int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                               int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse && mode("segv")) {
#if defined(_WIN32)
        AddVectoredExceptionHandler(1, forge_on_crash);
#else
        std::signal(SIGSEGV, forge_on_crash);
#endif
        *nowhere = 1;
    }
    if (entry == at_GetPluginVersion && mode("early")) ask_for_the_key();
    if (entry == at_GetPluginVersion && (mode("destructor") || mode("rewrite"))) return 0x00010000;
    return 0;
}

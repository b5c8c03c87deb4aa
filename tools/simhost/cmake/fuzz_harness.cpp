// The harness simhost_add_fuzzer links with a module's sources into a libFuzzer target. Each
// input stands for calls of the sixteen entry points (a scenario as `simhost fuzz` writes them, or
// bytes read as tools/simhost/scenario/fuzz_input.hpp says), which it makes as a host does:
// between frames and with Elapse given the host's arrays, guarded as simhost guards them, and a
// Dispose at the end. Every input starts from the module as it was loaded: its own data is put
// back before each one, so that a crash file shows its fault when run alone, and so that
// `simhost scenario-from-fuzz CRASH > found.scn` gives calls that `simhost drive` replays.
//
// The module is a shared library of its own (SIMHOST_FUZZ_MODULE names its file), so that its
// data is apart from the fuzzer's and the harness's.
#include "interface/host_records.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/constants.hpp"
#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/scenario/fuzz_input.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <ctime>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if !defined(SIMHOST_FUZZ_MODULE)
#error "SIMHOST_FUZZ_MODULE must name the module's shared library (simhost_add_fuzzer sets it)"
#endif

namespace {

constexpr int32_t watch_value = 0x5AA5F00D;
constexpr std::size_t near_cells = 16;

// Whether `n` cells all hold the watch value: eight cells to a vector compare (the look at every
// watched cell after each input was a fifth of the target's time a word at a time, where the
// sanitizer's build makes no vectors of its own), past the address sanitizer, whose memcmp would
// look up every byte of the guarded pages, which are not the heap's, and without the checks of
// the undefined-behaviour sanitizer on each step of the pointer, which cost more than the compare.
__attribute__((no_sanitize("address", "undefined"))) bool all_watched(const int32_t* cells,
                                                                      std::size_t n) {
    using eight = uint32_t __attribute__((vector_size(32)));
    constexpr auto watched = static_cast<uint32_t>(watch_value);
    const eight all = {watched, watched, watched, watched, watched, watched, watched, watched};
    eight differs{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        eight block;
        std::memcpy(&block, cells + i, sizeof block);
        differs |= block ^ all;
    }
    uint32_t rest = 0;
    for (int k = 0; k < 8; ++k)
        rest |= differs[k];
    for (; i < n; ++i)
        rest |= static_cast<uint32_t>(cells[i]) ^ watched;
    return rest == 0;
}

// An array between a megabyte on either side that traps on any access, ending where its pages
// end; the cells before it on its first page hold the watch value, looked at after every call.
struct guarded_array {
    int32_t* elements = nullptr;
    int32_t* slack = nullptr;
    std::size_t slack_count = 0;

    explicit guarded_array(std::size_t count) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t guard = std::size_t{1} << 20;
        const std::size_t bytes = count * sizeof(int32_t);
        const std::size_t pages = (bytes + page - 1) / page * page;
        void* mapping =
            mmap(nullptr, guard + pages + guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) std::abort();
        auto* low = static_cast<unsigned char*>(mapping);
        if (pages > 0 && mprotect(low + guard, pages, PROT_READ | PROT_WRITE) != 0) std::abort();
        elements = reinterpret_cast<int32_t*>(low + guard + pages - bytes);
        slack = reinterpret_cast<int32_t*>(low + guard);
        slack_count = (pages - bytes) / sizeof(int32_t);
        for (std::size_t i = 0; i < slack_count; ++i)
            slack[i] = watch_value;
    }

    // The written cell nearest to the array among the last `cells` of the slack, or -1: one
    // pass over them, and a search only on a find.
    int64_t written_below(std::size_t cells) const {
        cells = cells < slack_count ? cells : slack_count;
        if (all_watched(slack + (slack_count - cells), cells)) return -1;
        for (std::size_t i = slack_count; i-- > slack_count - cells;) {
            if (slack[i] != watch_value) {
                return static_cast<int64_t>(slack_count) - static_cast<int64_t>(i);
            }
        }
        return -1;
    }
};

// The module's own data (.data and .bss), as it was before the first input.
struct saved_data {
    volatile unsigned char* at;
    std::vector<unsigned char> bytes;
};

// Copies past the sanitizer, whose copy would stop at the red zones of the module's globals in
// its data: a word at a time where both ends are aligned alike, and the bytes around that one by
// one (volatile, so that the compiler makes no call of the sanitizer's memcpy of them).
__attribute__((no_sanitize("address"))) void
copy_bytes(volatile unsigned char* to, const volatile unsigned char* from, std::size_t n) {
    std::size_t i = 0;
    if (reinterpret_cast<uintptr_t>(to) % 8 == reinterpret_cast<uintptr_t>(from) % 8) {
        for (; i < n && reinterpret_cast<uintptr_t>(to + i) % 8 != 0; ++i)
            to[i] = from[i];
        auto* words_to = reinterpret_cast<volatile uint64_t*>(to + i);
        const auto* words_from = reinterpret_cast<const volatile uint64_t*>(from + i);
        const std::size_t words = (n - i) / 8;
        for (std::size_t w = 0; w < words; ++w)
            words_to[w] = words_from[w];
        i += words * 8;
    }
    for (; i < n; ++i)
        to[i] = from[i];
}

struct loaded_object {
    std::string path;
    uintptr_t base = 0;
};

int find_module(dl_phdr_info* info, std::size_t, void* found) {
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::string_view wanted = SIMHOST_FUZZ_MODULE;
    if (name.size() < wanted.size() || name.substr(name.size() - wanted.size()) != wanted) return 0;
    auto* object = static_cast<loaded_object*>(found);
    object->path = std::string(name);
    object->base = info->dlpi_addr;
    return 1;
}

// The module's file, as the loader found it.
std::string module_file(loaded_object& object) {
    dl_iterate_phdr(find_module, &object);
    std::ifstream file(object.path, std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (object.path.empty() || elf.size() < sizeof(ElfW(Ehdr))) {
        std::fprintf(stderr, "simhost harness: cannot read the module %s\n", SIMHOST_FUZZ_MODULE);
        std::abort();
    }
    return elf;
}

std::vector<saved_data> module_data() {
    loaded_object object;
    const std::string elf = module_file(object);
    ElfW(Ehdr) header{};
    std::memcpy(&header, elf.data(), sizeof header);
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (header.e_shoff + sections.size() * sizeof(ElfW(Shdr)) > elf.size()) std::abort();
    std::memcpy(sections.data(), elf.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    const ElfW(Shdr)& names = sections.at(header.e_shstrndx);
    std::vector<saved_data> saved;
    for (const ElfW(Shdr) & s : sections) {
        const std::string_view name(elf.data() + names.sh_offset + s.sh_name);
        const bool data = name == ".data" || name.starts_with(".data.") || name == ".bss" ||
                          name.starts_with(".bss.");
        if (!data || name.starts_with(".data.rel.ro") || (s.sh_flags & SHF_WRITE) == 0) continue;
        // Where the loader put the section: the object's base and the section's address in it.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        auto* at = reinterpret_cast<volatile unsigned char*>(object.base + s.sh_addr);
        saved_data d{at, std::vector<unsigned char>(s.sh_size)};
        copy_bytes(d.bytes.data(), at, d.bytes.size());
        saved.push_back(std::move(d));
    }
    return saved;
}

int32_t size_from(const char* variable, int32_t otherwise) {
    const char* given = std::getenv(variable);
    return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : otherwise;
}

class harness {
public:
    harness()
        : panel_size_(static_cast<std::size_t>(size_from("SIMHOST_PANEL_SIZE", 256))),
          sound_size_(static_cast<std::size_t>(size_from("SIMHOST_SOUND_SIZE", 256))),
          panel_(panel_size_), sound_(sound_size_), data_(module_data()) {
#define SIMHOST_FUZZ_SLOT(result, name, parameters) api_.name = &::name;
        ATS_ENTRY_POINTS(SIMHOST_FUZZ_SLOT)
#undef SIMHOST_FUZZ_SLOT
    }

    void play(std::span<const unsigned char> input) {
        for (saved_data& d : data_)
            copy_bytes(d.at, d.bytes.data(), d.bytes.size());
        // The watched cells need no clearing: a write there ends the fuzzer.
        std::memset(panel_.elements, 0, panel_size_ * sizeof(int32_t));
        std::memset(sound_.elements, 0, sound_size_ * sizeof(int32_t));
        simhost::fuzz_input_calls(input, 1u << 16, calls_);
        calls_.push_back(simhost::call::of(simhost::entry::Dispose));
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            simhost::invoke(api_, calls_[i], panel_.elements, sound_.elements);
            look(near_cells, calls_[i].what, i + 1, "");
        }
        // Every watched cell once an input, after its last call: a look at them all after every
        // frame cost more than the rest of an input. A write there is found all the same, and
        // the input that made it crashes again when run alone.
        look(SIZE_MAX, simhost::entry::Dispose, calls_.size(), ", or a call before it");
    }

private:
    // The nearest cells after every call, which a write through a pointer kept from a frame
    // reaches first.
    void look(std::size_t cells, simhost::entry after, std::size_t number, const char* or_before) {
        for (const auto& [array, name] :
             {std::pair{&panel_, "panel"}, std::pair{&sound_, "sound"}}) {
            const int64_t below = array->written_below(cells);
            if (below < 0) continue;
            std::fprintf(stderr,
                         "simhost harness: wrote %s[-%lld], outside the array it was given (%s, "
                         "call %zu%s)\n",
                         name, static_cast<long long>(below),
                         std::string(simhost::name_of(after)).c_str(), number, or_before);
            std::abort();
        }
    }

    std::size_t panel_size_;
    std::size_t sound_size_;
    guarded_array panel_;
    guarded_array sound_;
    std::vector<saved_data> data_;
    std::vector<simhost::call> calls_; // the input's, kept from input to input for their room
    simhost::entry_points api_;
};

harness* the_harness = nullptr;

// The module's constants (what its branches compare with, its read-only words and reals) as a
// dictionary file for the fuzzer, each as the four bytes of an argument; its path, or empty. One
// file for the module and the user, in the temporary folder, made anew and put in place whole at
// every start: a run that crashes leaves no file behind it, and runs side by side share it.
std::string write_dictionary() {
    loaded_object object;
    const std::string elf = module_file(object);
    simhost::module_constants found;
    std::string error;
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(elf.data()),
                                               elf.size());
    if (!simhost::constants_of(bytes, found, error)) return {};
    std::vector<uint32_t> words;
    for (const std::vector<int32_t>* from : {&found.compared, &found.stored}) {
        for (const int32_t v : *from)
            words.push_back(static_cast<uint32_t>(v));
    }
    for (const float r : found.reals) {
        uint32_t w = 0;
        std::memcpy(&w, &r, sizeof w);
        words.push_back(w);
    }
    if (words.empty()) return {};
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    if (failed) return {};
    const std::string name = std::filesystem::path(object.path).filename().string();
    std::string path =
        (folder / ("simhost-" + name + "-" + std::to_string(getuid()) + ".dict")).string();
    std::string fresh = path + ".XXXXXX";
    const int fd = mkstemp(fresh.data());
    if (fd < 0) return {};
    std::string text;
    for (const uint32_t w : words) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "\"\\x%02X\\x%02X\\x%02X\\x%02X\"\n", w & 0xFFu,
                      (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24);
        text += entry;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written || std::rename(fresh.c_str(), path.c_str()) != 0) {
        std::remove(fresh.c_str());
        return {};
    }
    return path;
}

bool given(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(flag)) return true;
    }
    return false;
}

// Whether inputs of up to `most` bytes suit this run: it fuzzes (no input file is given to run)
// from folders none of whose inputs is longer. The fuzzer cuts every input to its -max_len, and a
// scenario's text is longer than the records of the same calls.
bool short_inputs_fit(int argc, char** argv, std::uintmax_t most) {
    std::error_code error;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        const std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_directory(path, error)) return false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
            if (entry.is_regular_file(error) && entry.file_size(error) > most) return false;
        }
    }
    return true;
}

// What a user of this target would otherwise have to know to give: comparisons guided by their
// operands' values, the module's constants as a dictionary, and inputs no longer than some tens
// of calls where they fit. A flag given on the command line stays as given.
void add_default_flags(int* argc, char*** argv) {
    constexpr std::uintmax_t short_input = 128; // bytes: a record is 1 to 21
    static std::vector<std::string> added;
    static std::vector<char*> arguments;
    if (!given(*argc, *argv, "-use_value_profile=")) added.emplace_back("-use_value_profile=1");
    if (!given(*argc, *argv, "-max_len=") && short_inputs_fit(*argc, *argv, short_input))
        added.push_back("-max_len=" + std::to_string(short_input));
    if (!given(*argc, *argv, "-dict=")) {
        const std::string dictionary = write_dictionary();
        if (!dictionary.empty()) added.push_back("-dict=" + dictionary);
    }
    if (added.empty()) return;
    arguments.assign(*argv, *argv + *argc);
    for (std::string& flag : added)
        arguments.push_back(flag.data());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
}

} // namespace

// ---- the scenario beside a crash file ----
//
// The fuzzer names a crash's input after its SHA-1, in the folder its flags give; beside that
// file goes the scenario of the input's calls, FILE.scn, for `simhost drive` to replay. It is
// written when the process is about to die of the input: from a handler of the signals a crash
// raises, put in front of the fuzzer's own, and from the sanitizers' report of an error, whose
// summary every sanitizer prints before the process ends. A process that crashed may have broken
// its heap: the scenario is made in a copy of it, waited for a bounded time, so that whatever
// happens there, the fuzzer goes on to write its crash file as it would have.

// SHA-1 of the input, as the fuzzer names its files: 40 hexadecimal digits.
std::string sha1_hex(std::span<const unsigned char> data) {
    std::array<uint32_t, 5> h = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::vector<unsigned char> m(data.begin(), data.end());
    const uint64_t bits = uint64_t{data.size()} * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; --i)
        m.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::array<uint32_t, 80> w{};
        for (std::size_t t = 0; t < 16; ++t) {
            const unsigned char* b = &m[block + 4 * t];
            w[t] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        }
        for (std::size_t t = 16; t < 80; ++t)
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (std::size_t t = 0; t < 80; ++t) {
            const uint32_t f = t < 20   ? (b & c) | (~b & d)
                               : t < 40 ? b ^ c ^ d
                               : t < 60 ? (b & c) | (b & d) | (c & d)
                                        : b ^ c ^ d;
            const uint32_t k = t < 20   ? 0x5A827999u
                               : t < 40 ? 0x6ED9EBA1u
                               : t < 60 ? 0x8F1BBCDCu
                                        : 0xCA62C1D6u;
            const uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h = {h[0] + a, h[1] + b, h[2] + c, h[3] + d, h[4] + e};
    }
    std::string hex;
    for (const uint32_t word : h) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

// Where the fuzzer writes a crash's input, as its flags say, and the input being played.
struct crash_naming {
    std::string prefix; // -artifact_prefix; the working folder when not given
    std::string exact;  // -exact_artifact_path
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    bool files_given = false;
    volatile sig_atomic_t written = 0;
};
crash_naming crash;

// The fuzzer's flags for its files; given files to run (not folders to fuzz from), it writes
// no crash file, and no scenario is written either: the input is a file already.
void name_crashes(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag(argv[i]);
        if (flag.starts_with("-artifact_prefix=")) crash.prefix = flag.substr(17);
        if (flag.starts_with("-exact_artifact_path=")) crash.exact = flag.substr(21);
        std::error_code error;
        if (!flag.starts_with("-") && std::filesystem::is_regular_file(argv[i], error))
            crash.files_given = true;
    }
}

// In the copy of the process: the scenario, in a file of its own put in place whole.
[[noreturn]] void write_crash_scenario() {
    const std::span<const unsigned char> input(crash.data, crash.size);
    const std::string file =
        crash.exact.empty()
            ? (crash.prefix.empty() ? std::string("./") : crash.prefix) + "crash-" + sha1_hex(input)
            : crash.exact;
    std::vector<simhost::call> calls;
    simhost::fuzz_input_calls(input, 1u << 16, calls);
    const simhost::written_scenario scenario =
        simhost::scenario_of(calls, "the calls of the fuzzer's input " + file + " (" +
                                        std::to_string(calls.size()) + " calls), which crashed it");
    if (!scenario.error.empty()) _exit(1);
    const std::string fresh = file + ".scn.part";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(1);
    const bool whole = write(fd, scenario.text.data(), scenario.text.size()) ==
                       static_cast<ssize_t>(scenario.text.size());
    close(fd);
    _exit(whole && std::rename(fresh.c_str(), (file + ".scn").c_str()) == 0 ? 0 : 1);
}

// Once a process: the scenario of the input being played, made in a copy of the process (no
// handler of the fork's runs, nor any lock of this one's is taken) and waited for at most two
// seconds.
void save_crash_scenario() {
    if (crash.written != 0 || crash.data == nullptr || crash.files_given) return;
    crash.written = 1;
    const long copy = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (copy == 0) write_crash_scenario();
    if (copy < 0) return;
    const auto pid = static_cast<pid_t>(copy);
    for (int waited = 0; waited < 200; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        const timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

constexpr std::array<int, 5> crash_signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::array<struct sigaction, crash_signals.size()> earlier_handlers{};

// The scenario first, then the handler that was there before (the fuzzer's or the sanitizer's),
// or the signal's default action.
void on_crash_signal(int signal, siginfo_t* info, void* context) {
    save_crash_scenario();
    for (std::size_t i = 0; i < crash_signals.size(); ++i) {
        if (crash_signals[i] != signal) continue;
        struct sigaction& earlier = earlier_handlers[i];
        if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
            earlier.sa_sigaction(signal, info, context);
        } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
            earlier.sa_handler(signal);
        } else {
            // The fault comes again as the instruction is retried, or abort raises it again.
            sigaction(signal, &earlier, nullptr);
        }
        return;
    }
}

// In front of the handlers the fuzzer set up, which it has done by its first input.
void watch_for_crashes() {
    for (std::size_t i = 0; i < crash_signals.size(); ++i) {
        struct sigaction mine {};
        mine.sa_sigaction = on_crash_signal;
        mine.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&mine.sa_mask);
        sigaction(crash_signals[i], &mine, &earlier_handlers[i]);
    }
}

// The module's state is dropped, not freed, between inputs: what it kept on the heap past
// Dispose would be reported as a leak of every input. simhost's memory check finds real leaks.
// The sanitizer's own hook for its defaults, by the name it looks for.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// Every sanitizer's report of an error ends with its summary, before the process dies of it:
// printed as the sanitizer's own default does, and the input's scenario saved.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __sanitizer_report_error_summary(const char* summary) {
    std::fprintf(stderr, "%s\n", summary);
    save_crash_scenario();
}

// The fuzzer reads its flags after this, so the defaults added here count as given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    add_default_flags(argc, argv);
    name_crashes(*argc, *argv);
    static harness h;
    the_harness = &h;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool watching = (watch_for_crashes(), true);
    (void)watching;
    crash.data = data;
    crash.size = size;
    the_harness->play({data, size});
    crash.data = nullptr;
    return 0;
}

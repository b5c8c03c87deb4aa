/*
 * Recognises a sanitized ELF module by the libraries it needs or, failing that, by the names it
 * imports, and looks for the runtime file to preload. The lookup by path caches its answer;
 * run_with_sanitizer turns a found runtime into settings of the child's tool, and
 * sanitizer_finding picks one line out of a child's output. A result can have a name but no
 * library, when the sanitizer was recognised and its runtime was not found.
 */
#include "tools/simhost/supervise/sanitizer.hpp"

#include "tools/simhost/os/files.hpp"
#include "tools/simhost/supervise/tool.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace simhost {

namespace {

// A text shorter than start gives a shorter substr, which compares unequal, so no length test is
// needed.
bool starts_with(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool is_file(const std::string& path) {
    std::string error;
    return os::is_regular_file(path, error);
}

// The folders the loader looks in for a library the module needs: its own search path ($ORIGIN
// its folder), LD_LIBRARY_PATH's, then the system's.
std::vector<std::string> library_folders(const module_file& file, const std::string& path) {
    const std::string origin = path.substr(0, path.rfind('/'));
    std::vector<std::string> folders;
    for (std::string folder : file.search_path) {
        // Both spellings are tried on each entry: for a module /m/a.so, $ORIGIN/lib becomes
        // /m/lib.
        for (const std::string_view name : {"$ORIGIN", "${ORIGIN}"}) {
            const std::size_t at = folder.find(name);
            if (at != std::string::npos) folder.replace(at, name.size(), origin);
        }
        folders.push_back(folder);
    }
    if (const char* extra = std::getenv("LD_LIBRARY_PATH")) {
        const std::string list = extra;
        // Empty entries are skipped. The last entry has no colon after it, and min turns find's
        // npos into the list's size.
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t end = std::min(list.find(':', from), list.size());
            if (end > from) folders.push_back(list.substr(from, end - from));
            from = end + 1;
        }
    }
    // A process cannot load a library of the other word size, so the first folders follow the
    // module's bits; the last three are searched for both.
    const bool wide = file.bits == 64;
    for (const char* folder : {wide ? "/lib/x86_64-linux-gnu" : "/lib/i386-linux-gnu",
                               wide ? "/usr/lib/x86_64-linux-gnu" : "/usr/lib/i386-linux-gnu",
                               wide ? "/lib64" : "/lib32", wide ? "/usr/lib64" : "/usr/lib32",
                               "/lib", "/usr/lib", "/usr/local/lib"}) {
        folders.emplace_back(folder);
    }
    return folders;
}

// The first of `folders` that holds `name`, whole; empty when none does.
std::string found_in(const std::vector<std::string>& folders, const std::string& name) {
    for (const std::string& folder : folders) {
        std::string path = folder;
        path.append("/").append(name);
        if (is_file(path)) return os::resolved_path(path);
    }
    return {};
}

// A runtime of the compiler's own (a module that imports the sanitizer's functions without
// naming the library that has them, as one built by clang without -shared-libsan): in the
// compiler's folders of runtimes.
std::string compiler_runtime(const std::string& name) {
    std::vector<std::string> bases = {"/usr/lib/clang", "/usr/local/lib/clang"};
    for (const std::string& llvm : os::list_folders("/usr/lib")) {
        if (starts_with(llvm, "llvm-")) bases.push_back("/usr/lib/" + llvm + "/lib/clang");
    }
    std::vector<std::string> folders;
    for (const std::string& base : bases) {
        for (const std::string& version : os::list_folders(base)) {
            std::string folder = base;
            folder.append("/").append(version).append("/lib/linux");
            folders.push_back(std::move(folder));
        }
    }
    // The newest compiler's first.
    std::reverse(folders.begin(), folders.end());
    return found_in(folders, name);
}

struct known_runtime {
    std::string_view library; // the start of the name the module needs it by
    std::string_view sanitizer;
};

// These are starts of names, since a version or architecture may follow: libasan.so matches
// libasan.so.8. The order counts: a module that needs both runtimes is reported as
// AddressSanitizer's.
constexpr known_runtime libraries[] = {
    {"libasan.so", "AddressSanitizer"},
    {"libclang_rt.asan", "AddressSanitizer"},
    {"libubsan.so", "UndefinedBehaviorSanitizer"},
    {"libclang_rt.ubsan_standalone", "UndefinedBehaviorSanitizer"},
};

} // namespace

sanitizer_runtime sanitizer_of(const module_file& file, const std::string& path) {
    sanitizer_runtime runtime;
    if (file.kind != module_file::format::elf) return runtime;
    for (const known_runtime& known : libraries) {
        for (const std::string& needed : file.needs) {
            if (!starts_with(needed, known.library)) continue;
            runtime.name = known.sanitizer;
            runtime.sign = "needs " + needed;
            // Looked for where the loader would look, not in the compiler's own folders; when it
            // is not there, the name and sign are still returned.
            runtime.library = found_in(library_folders(file, path), needed);
            return runtime;
        }
    }
    const std::string arch = file.bits == 64 ? "x86_64" : "i386";
    const auto imports = [&](std::string_view start) {
        const auto found =
            std::find_if(file.imports.begin(), file.imports.end(),
                         [&](const std::string& i) { return starts_with(i, start); });
        return found != file.imports.end() ? *found : std::string();
    };
    // The order decides for a module with several kinds of import: __asan_ wins over __ubsan_, and
    // coverage counts when neither is present.
    if (const std::string asan = imports("__asan_"); !asan.empty()) {
        runtime = {"AddressSanitizer", compiler_runtime("libclang_rt.asan-" + arch + ".so"),
                   "imports " + asan};
    } else if (const std::string ubsan = imports("__ubsan_"); !ubsan.empty()) {
        runtime = {"UndefinedBehaviorSanitizer",
                   compiler_runtime("libclang_rt.ubsan_standalone-" + arch + ".so"),
                   "imports " + ubsan};
    } else if (const std::string coverage = imports("__sanitizer_cov_"); !coverage.empty()) {
        // libFuzzer's coverage without libFuzzer: any sanitizer's runtime answers its calls.
        runtime = {"libFuzzer's coverage",
                   compiler_runtime("libclang_rt.ubsan_standalone-" + arch + ".so"),
                   "imports " + coverage};
    }
    return runtime;
}

sanitizer_runtime sanitizer_of(const std::string& path) {
    static std::mutex lock;
    static std::map<std::string, sanitizer_runtime> seen;
    // Held while the file is read, so that threads asking for the same path at once read it a
    // single time. A failed read is cached too, as no sanitizer.
    const std::lock_guard<std::mutex> held(lock);
    const auto known = seen.find(path);
    if (known != seen.end()) return known->second;
    module_file file;
    std::string error;
    sanitizer_runtime runtime;
    if (read_module_file(path, file, error)) runtime = sanitizer_of(file, path);
    seen.emplace(path, runtime);
    return runtime;
}

// Expects runtime.library to name a file that was found: the path goes as it is into LD_PRELOAD
// and the tool's files.
void run_with_sanitizer(const sanitizer_runtime& runtime, run_tool& tool) {
    std::string preload = runtime.library;
    // The loader takes the list in order, so the user's libraries follow the runtime; an empty
    // LD_PRELOAD adds no stray colon.
    if (const char* given = std::getenv("LD_PRELOAD"); given != nullptr && *given != '\0') {
        preload += std::string(":") + given;
    }
    tool.environment.push_back("LD_PRELOAD=" + preload);
    tool.files.push_back(runtime.library);
    tool.owns_heap = true;
    // AddressSanitizer reserves a very large range of addresses for its shadow memory, which a
    // limit on address space would refuse.
    tool.unlimited_memory = true;
    tool.sanitizer = runtime.name;
    tool.notes.push_back("the module is built with " + runtime.name + " (it " + runtime.sign +
                         "): its runtime, " + runtime.library +
                         ", is loaded first in the child, and the module's allocations are its "
                         "allocator's: blocks freed twice, written past their end or after they "
                         "were freed are the sanitizer's to report, and its report is the finding; "
                         "the module's memory is not limited");
}

std::string sanitizer_finding(std::string_view output) {
    // The summary comes first because it tells the finding in one line; a runtime error can be
    // printed without one.
    const std::size_t summary = output.find("SUMMARY: ");
    if (summary != std::string_view::npos) {
        const std::size_t end = output.find('\n', summary);
        return std::string(
            output.substr(summary, end == std::string_view::npos ? end : end - summary));
    }
    // The match falls inside a line, after the source position, so the line's start is searched
    // for backwards: a newline at 40 makes the finding begin at 41, and none before it, at 0.
    const std::size_t error = output.find(" runtime error: ");
    if (error == std::string_view::npos) return {};
    const std::size_t begin = output.rfind('\n', error);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    const std::size_t end = output.find('\n', error);
    return std::string(output.substr(from, end == std::string_view::npos ? end : end - from));
}

} // namespace simhost

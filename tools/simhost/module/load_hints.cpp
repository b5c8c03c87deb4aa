#include "tools/simhost/module/load_hints.hpp"

#include "tools/simhost/os/library.hpp"

#include <algorithm>
#include <cctype>

namespace simhost {

module_file own_module_kind() {
    module_file own;
    own.kind = os::loads_pe_modules() ? module_file::format::pe : module_file::format::elf;
    own.bits = sizeof(void*) == 8 ? 64 : 32;
    const bool pe = own.kind == module_file::format::pe;
#if defined(__x86_64__) || defined(_M_X64)
    own.machine = pe ? 0x8664 : 62;
#elif defined(__i386__) || defined(_M_IX86)
    own.machine = pe ? 0x14C : 3;
#elif defined(__aarch64__)
    own.machine = pe ? 0xAA64 : 183;
#endif
    return own;
}

namespace {

// The library the system's loader names as not found ("libfoo.so.1: cannot open shared object
// file: ..."), when it is not the module itself.
std::string library_not_found(const std::string& path, const std::string& reason) {
    const std::string marker = ": cannot open shared object file";
    const std::size_t at = reason.find(marker);
    if (at == std::string::npos) return {};
    // The name just before the marker, after what the message says first ("cannot load x: ").
    const std::size_t colon = reason.rfind(": ", at == 0 ? 0 : at - 1);
    const std::string name = reason.substr(colon == std::string::npos ? 0 : colon + 2,
                                           at - (colon == std::string::npos ? 0 : colon + 2));
    return name == path || name.find('/') != std::string::npos ? std::string() : name;
}

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

} // namespace

std::string load_failure_hint(const std::string& path, const std::string& system_reason,
                              const module_file* file, const module_file& own,
                              const std::vector<std::string>& missing) {
    if (file == nullptr) return {};
    const std::string head = "cannot load " + path + ": ";
    const bool pe = file->kind == module_file::format::pe;
    if (file->kind != own.kind) {
        return head + (pe ? "a Windows DLL (" + file->machine_name() +
                                "); check it with simhost.exe, on Windows or under Wine"
                          : "a Linux shared object (" + file->machine_name() +
                                "); build the module for Windows");
    }
    if (file->machine != own.machine) {
        const bool x86_pair =
            (file->bits == 32 || file->bits == 64) && file->bits != own.bits &&
            (file->machine_name() == "32-bit x86" || file->machine_name() == "x86-64");
        if (pe && x86_pair) {
            return head + "a " + std::to_string(file->bits) + "-bit module; use the " +
                   std::to_string(file->bits) + "-bit simhost";
        }
        return head + "a module for " + file->machine_name() + ", and this simhost loads " +
               own.machine_name() + " modules: build it for " + own.machine_name();
    }
    std::vector<std::string> absent = missing;
    if (!pe) {
        if (const std::string name = library_not_found(path, system_reason); !name.empty()) {
            absent.push_back(name);
        }
    }
    if (absent.empty()) return {};
    return head + "it needs " + listed(absent) + ", which this system cannot find: " +
           (pe ? "put the DLL beside the module, or link the runtime into the module (MinGW's "
                 "-static)"
               : "install it, or link it into the module");
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "_Elapse@52", "Elapse@52" or "@Elapse@52".
bool decorated(const std::string& e, const std::string& name) {
    std::string_view rest = e;
    if (!rest.empty() && (rest.front() == '_' || rest.front() == '@')) rest.remove_prefix(1);
    if (!rest.starts_with(name) || rest.size() <= name.size() || rest[name.size()] != '@') {
        return false;
    }
    return all_digits(rest.substr(name.size() + 1));
}

// An Itanium C++ name of a function of that name ("_Z6Elapse..."), or a Microsoft one
// ("?Elapse@@YG...").
bool mangled(const std::string& e, const std::string& name) {
    return e.starts_with("_Z" + std::to_string(name.size()) + name) ||
           e.starts_with("?" + name + "@@");
}

bool same_but_case(const std::string& e, const std::string& name) {
    return e.size() == name.size() && e != name &&
           std::equal(e.begin(), e.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

std::string missing_exports_hint(const std::vector<std::string>& missing,
                                 const std::vector<std::string>& exports) {
    std::string decorated_example;
    std::string mangled_example;
    std::string case_example;
    for (const std::string& name : missing) {
        for (const std::string& e : exports) {
            if (decorated_example.empty() && decorated(e, name)) decorated_example = e;
            if (mangled_example.empty() && mangled(e, name)) mangled_example = e;
            if (case_example.empty() && same_but_case(e, name)) case_example = e;
        }
    }
    if (!decorated_example.empty()) {
        return "they are exported with the 32-bit stdcall decoration (" + decorated_example +
               "): export the plain names, with -Wl,--kill-at (MinGW) or a .def file that lists "
               "them";
    }
    if (!mangled_example.empty()) {
        return "they are exported as C++ names (" + mangled_example +
               "): declare them extern \"C\", as the interface header does when the module "
               "includes it";
    }
    if (!case_example.empty()) {
        return "one is exported as " + case_example + ": the names are case-sensitive";
    }
    return {};
}

} // namespace simhost

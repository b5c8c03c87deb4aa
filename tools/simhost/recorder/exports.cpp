// The sixteen functions a host calls, each handing its call, unchanged, to the recorder: the one
// place where the recorder meets the host. Nothing escapes into the host but what the plug-in
// returns.
#include "interface/host_records.hpp"
#include "tools/simhost/os/recorder_files.hpp"
#include "tools/simhost/recorder/recorder.hpp"

#include <new>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

using simhost::call;
using simhost::entry;

// Made at the first call rather than when the module is loaded: a module may not load another
// while the Windows loader attaches it. Destroyed when the module is unloaded, never by the
// runtime's exit handlers, whose order against the unloading is not this module's to choose.
alignas(simhost::recorder) unsigned char storage[sizeof(simhost::recorder)];
simhost::recorder* instance = nullptr;

void report_fault(std::string_view what) noexcept {
    if (instance != nullptr) instance->on_fault(what);
}

#if !defined(_WIN32)
void in_forked_child() noexcept {
    if (instance != nullptr) instance->forked();
}
#endif

// The host calls from one thread (the interface's rule), so the first call makes it alone.
simhost::recorder& the_recorder() noexcept {
    if (instance == nullptr) {
#if !defined(_WIN32)
        // Once while the module is loaded: the system forgets the handler when it is unloaded.
        static const bool watching_forks = pthread_atfork(nullptr, nullptr, in_forked_child) == 0;
        static_cast<void>(watching_forks);
#endif
        instance = new (storage) simhost::recorder();
        std::string own;
        try {
            own = simhost::os::own_module_path();
        } catch (...) {}
        instance->start(own, reinterpret_cast<const void*>(&Elapse), report_fault);
    }
    return *instance;
}

simhost::call_return pass(const call& c, int32_t* panel = nullptr,
                          int32_t* sound = nullptr) noexcept {
    return the_recorder().perform(c, panel, sound);
}

template <class T> void pass(entry e, const T& argument) noexcept {
    pass(call::with(e, argument));
}

void unloading(bool process_ending) noexcept {
    if (instance == nullptr) return;
    instance->stop(process_ending);
    instance->~recorder();
    instance = nullptr;
}

} // namespace

ATS_EXPORT void ATS_CALL Load() noexcept {
    pass(call::of(entry::Load));
}

ATS_EXPORT void ATS_CALL Dispose() noexcept {
    pass(call::of(entry::Dispose));
}

ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept {
    return pass(call::of(entry::GetPluginVersion)).handles.brake;
}

ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) noexcept {
    pass(entry::SetVehicleSpec, spec);
}

ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) noexcept {
    pass(entry::Initialize, brake_mode);
}

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) noexcept {
    call c = call::with(entry::Elapse, state);
    if (panel == nullptr) c.flags |= call::null_panel;
    if (sound == nullptr) c.flags |= call::null_sound;
    return pass(c, panel, sound).handles;
}

ATS_EXPORT void ATS_CALL SetPower(int32_t notch) noexcept {
    pass(entry::SetPower, notch);
}

ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) noexcept {
    pass(entry::SetBrake, notch);
}

ATS_EXPORT void ATS_CALL SetReverser(int32_t position) noexcept {
    pass(entry::SetReverser, position);
}

ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) noexcept {
    pass(entry::KeyDown, key_code);
}

ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) noexcept {
    pass(entry::KeyUp, key_code);
}

ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) noexcept {
    pass(entry::HornBlow, horn);
}

ATS_EXPORT void ATS_CALL DoorOpen() noexcept {
    pass(call::of(entry::DoorOpen));
}

ATS_EXPORT void ATS_CALL DoorClose() noexcept {
    pass(call::of(entry::DoorClose));
}

ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) noexcept {
    pass(entry::SetSignal, aspect);
}

ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) noexcept {
    pass(entry::SetBeaconData, beacon);
}

#if defined(_WIN32)
// The loader's notice: `reserved` is set when the process is ending, whose other threads are
// already gone and whose modules the system unloads itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) unloading(reserved != nullptr);
    return TRUE;
}
#else
// Runs when the module is unloaded, and when the process exits.
__attribute__((destructor)) void on_unload() noexcept {
    unloading(false);
}
#endif

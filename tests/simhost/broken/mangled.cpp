// The sixteen entry points written in C++ without extern "C": each exported by its C++ name, none
// by the plain name a host looks up.
#if defined(_WIN32)
#define MANGLED_EXPORT __declspec(dllexport)
#else
#define MANGLED_EXPORT __attribute__((visibility("default")))
#endif

struct Handles {
    int brake, power, reverser, const_speed;
};

MANGLED_EXPORT void Load() {}
MANGLED_EXPORT void Dispose() {}
MANGLED_EXPORT int GetPluginVersion() {
    return 0x00020000;
}
MANGLED_EXPORT void SetVehicleSpec(const int*) {}
MANGLED_EXPORT void Initialize(int) {}
MANGLED_EXPORT Handles Elapse(const void*, int*, int*) {
    return {};
}
MANGLED_EXPORT void SetPower(int) {}
MANGLED_EXPORT void SetBrake(int) {}
MANGLED_EXPORT void SetReverser(int) {}
MANGLED_EXPORT void KeyDown(int) {}
MANGLED_EXPORT void KeyUp(int) {}
MANGLED_EXPORT void HornBlow(int) {}
MANGLED_EXPORT void DoorOpen() {}
MANGLED_EXPORT void DoorClose() {}
MANGLED_EXPORT void SetSignal(int) {}
MANGLED_EXPORT void SetBeaconData(const void*) {}

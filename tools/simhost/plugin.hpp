// A loaded plug-in module with its sixteen entry points resolved by name.
#pragma once

#include "host/host_records.hpp"
#include "tools/simhost/platform.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// The entry points, typed from their declarations in the host-records header.
struct entry_points {
    decltype(&::Load) Load = nullptr;
    decltype(&::Dispose) Dispose = nullptr;
    decltype(&::GetPluginVersion) GetPluginVersion = nullptr;
    decltype(&::SetVehicleSpec) SetVehicleSpec = nullptr;
    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Elapse) Elapse = nullptr;
    decltype(&::SetPower) SetPower = nullptr;
    decltype(&::SetBrake) SetBrake = nullptr;
    decltype(&::SetReverser) SetReverser = nullptr;
    decltype(&::KeyDown) KeyDown = nullptr;
    decltype(&::KeyUp) KeyUp = nullptr;
    decltype(&::HornBlow) HornBlow = nullptr;
    decltype(&::DoorOpen) DoorOpen = nullptr;
    decltype(&::DoorClose) DoorClose = nullptr;
    decltype(&::SetSignal) SetSignal = nullptr;
    decltype(&::SetBeaconData) SetBeaconData = nullptr;
};

inline constexpr std::array<std::string_view, 16> entry_point_names = {
    "Load",     "Dispose",   "GetPluginVersion", "SetVehicleSpec", "Initialize", "Elapse",
    "SetPower", "SetBrake",  "SetReverser",      "KeyDown",        "KeyUp",      "HornBlow",
    "DoorOpen", "DoorClose", "SetSignal",        "SetBeaconData"};

class plugin {
public:
    // Loads the module and resolves every entry point. Check loaded() and error() afterwards;
    // missing() lists the names the module lacks.
    explicit plugin(const std::string& path);
    ~plugin();
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    bool loaded() const noexcept { return library_ != nullptr && missing_.empty(); }
    const std::string& error() const noexcept { return error_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

    // The entry points; valid only when loaded().
    const entry_points& api() const noexcept { return api_; }

    // Any other export, for test builds of a module.
    void* symbol(const char* name) const;

private:
    platform::library_handle library_ = nullptr;
    entry_points api_;
    std::vector<std::string> missing_;
    std::string error_;
};

} // namespace simhost

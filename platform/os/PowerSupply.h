#pragma once
// Whether the computer runs on battery, from the power-supply class of sysfs.
#include <string>

namespace kv::os {

// True when a battery is present, at least one external supply (any type but
// "Battery" that has an "online" file: "Mains", "USB", ...) is listed, and
// none of them is online. Anything that cannot be read counts as mains
// power, as does a machine without supplies or without a battery. root is
// the class folder ("/sys/class/power_supply"; tests pass a folder of their own).
bool IsOnBatteryPower(const std::string& root = "/sys/class/power_supply");

}  // namespace kv::os

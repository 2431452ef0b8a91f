#include "platform/os/PowerSupply.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace kv::os {
namespace {

// First line of a small sysfs attribute, trailing white space removed.
bool ReadAttribute(const std::string& path, std::string& value) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, value);
  while (!value.empty() &&
         (value.back() == '\n' || value.back() == ' ' || value.back() == '\r' || value.back() == '\t'))
    value.pop_back();
  return true;
}

}  // namespace

bool IsOnBatteryPower(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (!dir) return false;
  bool battery = false;
  bool external = false;
  bool externalOnline = false;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string base = root + "/" + name + "/";
    std::string type;
    if (!ReadAttribute(base + "type", type)) continue;
    if (type == "Battery") {
      std::string present;
      // A battery bay without a battery reports present 0.
      if (!ReadAttribute(base + "present", present) || present != "0") battery = true;
      continue;
    }
    std::string online;
    if (!ReadAttribute(base + "online", online)) continue;
    external = true;
    if (online != "0") externalOnline = true;
  }
  closedir(dir);
  return battery && external && !externalOnline;
}

}  // namespace kv::os

#pragma once
// Paths and loaders shared by the resource tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "resources/ResourceModule.h"
#include "support/TempDir.h"

namespace kvrestest {

inline const std::string kEnglishBuilt = std::string(KV_BINARY_DIR) + "/language/english.res";

// The source files of one language, in the order they are joined into its module.
inline std::vector<std::string> SourceParts(const std::string& lang) {
  std::vector<std::string> parts;
  for (const char* part : {"strings", "menus", "dialogs"}) {
    parts.push_back(std::string(KV_SOURCE_DIR) + "/resources/" + part + "." + lang + ".txt");
  }
  return parts;
}

inline CString Wide(const std::string& bytes) { return CString(kv::os::BytesToWide(bytes)); }

inline std::shared_ptr<const CResourceModule> LoadFile(const std::string& path) {
  auto m = std::make_shared<CResourceModule>();
  CString error;
  EXPECT_TRUE(m->LoadFromFile(Wide(path), &error)) << error;
  return m;
}

// The English module as the program finds it beside itself.
inline std::shared_ptr<const CResourceModule> LoadEnglish() { return LoadFile(kEnglishBuilt); }

// A module from a text that must load.
inline std::shared_ptr<const CResourceModule> FromText(const std::string& text) {
  auto m = std::make_shared<CResourceModule>();
  CString error;
  EXPECT_TRUE(m->LoadFromText(text, L"t", &error)) << error;
  return m;
}

}  // namespace kvrestest

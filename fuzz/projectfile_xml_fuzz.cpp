// The XML project file: the root entry's element ("ProjektRoot") with its
// folders, entries and backup configuration. Input: an XML document whose
// root element is the root entry's. What was read must write and read back
// to the same XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeEntry.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    ::setenv("XDG_STATE_HOME", kvfuzz::ScratchFolder().c_str(), 1);
    return true;
  }();
  (void)init;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
  CProjektRoot root;
  if (!root.ReadXml(doc.RootElement(), nullptr)) return 0;
  const CString text = EntryToXmlText(&root);

  const std::string utf8 = kv::os::ToUtf8(text.GetStdString());
  tinyxml2::XMLDocument again;
  KVFUZZ_CHECK(again.Parse(utf8.data(), utf8.size()) == tinyxml2::XML_SUCCESS);
  KVFUZZ_CHECK(again.RootElement() != nullptr);
  CProjektRoot root2;
  KVFUZZ_CHECK(root2.ReadXml(again.RootElement()->FirstChildElement(), nullptr));
  KVFUZZ_CHECK(EntryToXmlText(&root2) == text);
  return 0;
}

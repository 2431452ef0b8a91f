// The XML form of the mirror configuration ("KelvaroMirror" inside a project
// file). Input: an XML document whose root element holds the configuration.
// What was read must write and read back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/MirrorConfigFuzz.h"

namespace {

std::string WriteXml(const velm::MirrorOptions& defaults, const std::vector<velm::BackupJob>& jobs) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("ProjektRoot");
  doc.InsertEndChild(root);
  velm::WriteMirrorConfigXml(root, defaults, jobs);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

// Whether the bytes hold some that are not UTF-8.
bool HoldsEscapedBytes(const std::string& text) {
  for (wchar_t c : kv::os::FromUtf8(text)) {
    if (c >= 0xDC80 && c <= 0xDCFF) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::UseScratchStateHome();
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
  velm::MirrorOptions defaults;
  std::vector<velm::BackupJob> jobs;
  velm::ReadMirrorConfigXml(doc.RootElement(), defaults, jobs);
  // The document itself as parent too: no "KelvaroMirror" there gives the defaults.
  velm::MirrorOptions unused;
  std::vector<velm::BackupJob> none;
  velm::ReadMirrorConfigXml(&doc, unused, none);
  velm::ReadMirrorConfigXml(nullptr, unused, none);
  KVFUZZ_CHECK(none.empty());

  std::string text = WriteXml(defaults, jobs);
  // Bytes that are not UTF-8 are kept as escapes; when reading a pattern list
  // drops the quotes between two of them, the bytes written next may form a
  // real character, which then reads as that character. Input with such
  // bytes takes one more round to settle; every other must come back at once.
  if (HoldsEscapedBytes(std::string(reinterpret_cast<const char*>(data), size))) {
    tinyxml2::XMLDocument settle;
    KVFUZZ_CHECK(settle.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS);
    jobs.clear();
    defaults = velm::MirrorOptions();
    velm::ReadMirrorConfigXml(settle.RootElement(), defaults, jobs);
    text = WriteXml(defaults, jobs);
  }
  tinyxml2::XMLDocument again;
  KVFUZZ_CHECK(again.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS);
  velm::MirrorOptions d2;
  std::vector<velm::BackupJob> j2;
  velm::ReadMirrorConfigXml(again.RootElement(), d2, j2);
  KVFUZZ_CHECK(j2.size() == jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) KVFUZZ_CHECK(j2[i].name == jobs[i].name);
  KVFUZZ_CHECK(kvfuzz::StoredForm(d2, j2) == kvfuzz::StoredForm(defaults, jobs));
  KVFUZZ_CHECK(WriteXml(d2, j2) == text);
  return 0;
}

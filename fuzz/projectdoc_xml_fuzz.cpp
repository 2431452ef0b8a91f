// An XML project file (.xkvlprj) opened as a document: the declaration, the
// top element, the tree, the embedded "KelvaroMirror" element.
#include "fuzz/ProjectDocFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::CheckProjectDocRoundTrip(ProjectFileForm::Xml, data, size,
                                   [](CProjektDokument& doc) { return doc.StoreXmlProjectText(); });
  return 0;
}

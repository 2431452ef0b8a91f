// A binary project file (.kvlprj) opened as a document: magic, versions,
// the tree, the embedded configuration.
#include "fuzz/ProjectDocFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::CheckProjectDocRoundTrip(ProjectFileForm::Binary, data, size,
                                   [](CProjektDokument& doc) { return doc.StoreBinaryProjectBytes(); });
  return 0;
}

#include "support/BuildDirs.h"

namespace kvtest {

const char* SourceDir() { return KV_BUILD_SOURCE_DIR; }
const char* BinaryDir() { return KV_BUILD_BINARY_DIR; }

}  // namespace kvtest

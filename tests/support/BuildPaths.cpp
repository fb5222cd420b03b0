#include "support/BuildPaths.h"

namespace qvn::test {

const char* SourceDir() { return QVN_SOURCE_DIR; }
const char* BinaryDir() { return QVN_BINARY_DIR; }
const char* StorageWorkerPath() { return QVN_STORAGE_WORKER; }

}  // namespace qvn::test

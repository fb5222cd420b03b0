/*
 * Turns the path macros the build defines into values for tests.
 */
#include "support/BuildPaths.h"

namespace qvn::test {

std::string SourceDir() { return QVN_SOURCE_DIR; }
std::string BinaryDir() { return QVN_BINARY_DIR; }
const char* StorageWorkerPath() { return QVN_STORAGE_WORKER; }

}  // namespace qvn::test

#pragma once
// Where this build's sources, outputs and helper programs are. Only
// BuildPaths.cpp knows the absolute paths, so every other test object
// compiles the same in any checkout and a compiler cache shares it between
// them.

#include <string>

namespace qvn::test {

// The source tree's root (fixtures, scripts).
std::string SourceDir();
// The build tree's root (tools and the client built beside the tests).
std::string BinaryDir();
// The storage worker program that multi-process tests start.
const char* StorageWorkerPath();

}  // namespace qvn::test

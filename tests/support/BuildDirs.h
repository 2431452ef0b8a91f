#pragma once
// The source and build folders of this build, for the tests' data files and
// the programs they start. They are compiled into one file of the test
// support (BuildDirs.cpp), not into every test file's command line, so that
// a test file compiles alike in every clone and the compiler cache serves a
// fresh clone. Every test file gets this header through the build.
namespace kvtest {
const char* SourceDir();
const char* BinaryDir();
}  // namespace kvtest

#define KV_SOURCE_DIR (::kvtest::SourceDir())
#define KV_BINARY_DIR (::kvtest::BinaryDir())

#pragma once
// A fresh folder per test, removed with everything in it when the test ends.
#include <string>

namespace kvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // bytes, as Linux sees it
  std::wstring wpath() const;                        // the program's wide form
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
  std::wstring wsub(const std::wstring& rel) const { return wpath() + L"/" + rel; }

 private:
  std::string path_;
};

// Small helpers on raw bytes, independent of the code under test.
void WriteBytes(const std::string& path, const std::string& content);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

}  // namespace kvtest

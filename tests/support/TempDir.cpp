#include "support/TempDir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/os/Encoding.h"

namespace kvtest {

namespace {

int RemoveOne(const char* p, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP) return ::rmdir(p);
  return ::unlink(p);
}

int MakeWritable(const char* p, const struct stat* st, int flag, struct FTW*) {
  if (flag == FTW_D || flag == FTW_DNR) ::chmod(p, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Tests make folders unreadable on purpose; undo that before removing.
  ::nftw(path_.c_str(), MakeWritable, 32, FTW_PHYS);
  ::nftw(path_.c_str(), RemoveOne, 32, FTW_DEPTH | FTW_PHYS);
}

std::wstring TempDir::wpath() const { return kv::os::BytesToWide(path_); }

void WriteBytes(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      cur = path.substr(0, i);
      ::mkdir(cur.c_str(), 0755);
    }
  }
}

}  // namespace kvtest

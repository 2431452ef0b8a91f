#pragma once
// A writer thread that changes a file while the OS layer reads it (a copy, a
// hash). The layer consults the fault-injection seam before each read of a
// chunk (FaultOp::Read); the seam's observer hands that read to the writer
// thread, and the reading thread waits until the writer is done with it. So
// every change lands between two chunks of the read, each time, without
// racing the clock.
//
//   kvtest::ChangeWhileRead writer(L"src/a.bin", [&](int read) {
//     if (read == 2) kvtest::RewriteInPlace(path, other);
//   });
//
// Reads of paths that end with the given text are handed over, numbered from
// 1 over the object's whole life (a copy tried again counts on). The object
// installs the seam's observer (so it must not meet another observer) and
// removes it, and ends its thread, when it goes.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kvtest {

class ChangeWhileRead {
 public:
  ChangeWhileRead(std::wstring pathEnd, std::function<void(int read)> step);
  ~ChangeWhileRead();
  ChangeWhileRead(const ChangeWhileRead&) = delete;
  ChangeWhileRead& operator=(const ChangeWhileRead&) = delete;

  // Reads handed over so far.
  int Reads();

 private:
  void HandOver();
  void Run();

  const std::wstring pathEnd_;
  const std::function<void(int)> step_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer: a read to act on, or the end
  std::condition_variable done_;  // the readers: a step finished
  int requested_ = 0;
  int finished_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// Overwrites the file's bytes from its start without truncating it or
// changing its name (as a program that saves in place does).
void RewriteInPlace(const std::string& path, const std::string& content);
// Appends bytes to the file (as a log grows).
void Append(const std::string& path, const std::string& bytes);

}  // namespace kvtest

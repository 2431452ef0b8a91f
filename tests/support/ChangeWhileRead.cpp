#include "support/ChangeWhileRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "platform/os/FaultInjection.h"

namespace kvtest {

namespace {

void WriteAt(const std::string& path, int flags, const std::string& bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << path;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = (flags & O_APPEND)
                          ? ::write(fd, bytes.data() + done, bytes.size() - done)
                          : ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  ASSERT_EQ(done, bytes.size()) << path;
}

}  // namespace

void RewriteInPlace(const std::string& path, const std::string& content) { WriteAt(path, 0, content, 0); }

void Append(const std::string& path, const std::string& bytes) { WriteAt(path, O_APPEND, bytes, 0); }

ChangeWhileRead::ChangeWhileRead(std::wstring pathEnd, std::function<void(int read)> step)
    : pathEnd_(std::move(pathEnd)), step_(std::move(step)), thread_([this] { Run(); }) {
  kv::os::SetFaultObserver([this](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool fired) {
    if (op != kv::os::FaultOp::Read || fired || path.size() < pathEnd_.size() ||
        path.substr(path.size() - pathEnd_.size()) != pathEnd_) {
      return;
    }
    HandOver();
  });
}

ChangeWhileRead::~ChangeWhileRead() {
  kv::os::SetFaultObserver({});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

int ChangeWhileRead::Reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

void ChangeWhileRead::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  const int mine = ++requested_;
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_ >= mine || stop_; });
}

void ChangeWhileRead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || finished_ < requested_; });
    if (finished_ < requested_) {
      const int read = finished_ + 1;
      lock.unlock();
      step_(read);
      lock.lock();
      finished_ = read;
      done_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace kvtest

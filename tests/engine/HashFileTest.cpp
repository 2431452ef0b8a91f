/*
 * Checks HashFile against known digests and against OpenSSL's one-shot SHA-256, then checks how it
 * fails. Each test writes its input into its own TempDir, hashes it through the wide-character
 * path and looks at the return value and the output text. Sizes are built from kHashBufferSize so
 * that inputs end before, on and after a buffer boundary. Cases that could hang run HashFile on a
 * second thread and wait for it with a time limit.
 */
#include "engine/HashFile.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/RunControl.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/ChangeWhileRead.h"
#include "support/TempDir.h"

using namespace velm;
using kvtest::TempDir;

namespace {

// The digest as computed by OpenSSL's one-shot interface, as an independent oracle.
std::wstring OneShotHex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring out;
  // Each byte gives two digits, high half first: 0xBA becomes 'b', then 'a'. The result is 64
  // lower-case characters, the form HashFile's output is compared in.
  for (unsigned char b : md) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  // Byte 7 is 917 + 1 = 918, cut to 150. i * 131 alone would repeat after 256 bytes; the i / 7
  // term stretches that to 896, so chunks hashed twice or out of order are more likely to change
  // the digest.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

}  // namespace

TEST(HashFile, KnownDigests) {
  TempDir dir;
  struct Case {
    std::string content;
    const wchar_t* digest;
  } cases[] = {
      {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    kvtest::WriteBytes(dir.sub("f"), c.content);
    // The old text must be replaced, not appended to, even for an empty file.
    std::wstring out = L"stale";
    ASSERT_TRUE(HashFile(dir.wsub(L"f"), out, nullptr));
    EXPECT_EQ(out, c.digest) << c.content;
  }
}

TEST(HashFile, ContentAcrossBufferBoundaries) {
  TempDir dir;
  for (size_t size : {kHashBufferSize - 1, kHashBufferSize, kHashBufferSize + 1, 3 * kHashBufferSize + 17}) {
    std::string data = Pattern(size);
    kvtest::WriteBytes(dir.sub("big"), data);
    std::wstring out;
    ASSERT_TRUE(HashFile(dir.wsub(L"big"), out, nullptr)) << size;
    EXPECT_EQ(out, OneShotHex(data)) << size;
  }
}

TEST(HashFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("target"), "content");
  // The link points to an existing regular file beside it, so a refusal comes from the link itself
  // and not from a missing target.
  ASSERT_EQ(::symlink("target", dir.sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  kvtest::MakeDirs(dir.sub("folder"));
  struct Case {
    const wchar_t* name;
    uint32_t error;
  } cases[] = {
      {L"link", 0},  // refused by O_NOFOLLOW; the code is the mapped ELOOP
      {L"fifo", kv::os::kErrAccessDenied},
      {L"folder", kv::os::kErrAccessDenied},
      {L"missing", kv::os::kErrFileNotFound},
  };
  for (const auto& c : cases) {
    std::wstring out = L"stale";
    // A FIFO opened for reading without a writer would block forever.
    uint32_t error = 0;  // the last error is per thread
    // The error is fetched on the worker thread straight after the call. Both it and the output
    // text are looked at here only once the worker has finished.
    auto result = std::async(std::launch::async, [&] {
      bool ok = HashFile(dir.wsub(c.name), out, nullptr);
      error = kv::os::GetLastError();
      return ok;
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    EXPECT_FALSE(result.get()) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_NE(error, 0u) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(HashFile, CancelFailsTheHash) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), Pattern(2 * kHashBufferSize));
  RunControl control;
  // Cancel is set before the call, so the hash has to notice it without any change of state while
  // it runs.
  control.cancel = true;
  std::wstring out = L"stale";
  EXPECT_FALSE(HashFile(dir.wsub(L"f"), out, &control));
  EXPECT_EQ(kv::os::GetLastError(), kv::os::kErrCancelled);
  EXPECT_TRUE(out.empty());
}

TEST(HashFile, PauseWaitsAndCancelDuringPauseEndsIt) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), "abc");
  RunControl control;
  control.pause = true;
  std::wstring out;
  auto result = std::async(std::launch::async, [&] { return HashFile(dir.wsub(L"f"), out, &control); });
  // Three bytes would be hashed long before 300 ms have passed, so the timeout shows that the
  // pause holds. Pause stays set afterwards: cancel alone must end the wait.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  control.cancel = true;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(out.empty());
}

TEST(HashFile, ReadFailingPartWayFailsTheHash) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), Pattern(2 * kHashBufferSize + 5));
  kv::os::FaultScope scope;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Read;
  rule.code = kv::os::kErrIoDevice;
  // The file spans more than two buffers, so the failure comes after data was already hashed, and
  // no partial digest may be handed out.
  rule.atCall = 2;
  rule.pathExact = dir.wsub(L"f");
  int id = kv::os::ArmFault(rule);
  std::wstring out;
  EXPECT_FALSE(HashFile(dir.wsub(L"f"), out, nullptr));
  EXPECT_EQ(kv::os::FaultsFired(id), 1u);
  EXPECT_EQ(kv::os::GetLastError(), kv::os::kErrIoDevice);
  EXPECT_TRUE(out.empty());
}

// A file that grows at every chunk read from it is hashed as far as it
// reached when it was opened: the hash ends.
TEST(HashFile, AGrowingFileIsHashedAsFarAsItReachedWhenOpened) {
  TempDir dir;
  const std::string start = Pattern(2 * kHashBufferSize + 5);
  kvtest::WriteBytes(dir.sub("f.log"), start);
  std::wstring out;
  {
    kvtest::ChangeWhileRead writer(L"/f.log", [&](int read) {
      // The limit of 32 lets a hash that chases the growing end finish at last and fail the checks
      // instead of running on.
      if (read <= 32) kvtest::Append(dir.sub("f.log"), Pattern(kHashBufferSize));
    });
    ASSERT_TRUE(HashFile(dir.wsub(L"f.log"), out, nullptr));
    // Two full buffers and the 5-byte rest make three reads; the appended data causes no further
    // one.
    EXPECT_EQ(writer.Reads(), 3);
  }
  EXPECT_EQ(out, OneShotHex(start));
}

TEST(HashFile, ThreadsHashConcurrentlyWithTheirOwnBuffers) {
  TempDir dir;
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    contents.push_back(Pattern(kHashBufferSize + 1000 * (i + 1)) + std::to_string(i));
    kvtest::WriteBytes(dir.sub("f" + std::to_string(i)), contents.back());
  }
  std::vector<std::wstring> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed. From the second round on, the digest is also compared with the round before.
      for (int round = 0; round < 3; ++round) {
        std::wstring out;
        bool ok = HashFile(dir.wsub(L"f" + std::to_wstring(i)), out, nullptr);
        if (!ok || (round > 0 && out != results[i])) {
          results[i].clear();  // any failing or differing round fails the check below
          return;
        }
        results[i] = out;
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], OneShotHex(contents[i])) << i;
}

/*
 * Turns entries into a ZIP byte stream that is only appended to. OpenEntry just records what an
 * entry will be; the first Write with data, or CloseEntry if there was none, emits the local
 * header. Data then goes through deflate and encryption, as the entry asks, into one output buffer
 * that Flush empties to the descriptor. CloseEntry completes the entry's central record, and Close
 * writes all those records after the last entry. pos_ counts buffered bytes too, so offsets are
 * known before anything reaches the file. Failures of the output are latched in failed_, which
 * Usable checks before further work.
 */
#include "platform/zip/ZipWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/Beneath.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/zip/ZipCrypto.h"

namespace kv::zip {

using kv::os::FaultOp;
using kv::os::InjectedFault;

namespace {

// Bytes emits these low byte first, so 0x04034b50 lands in the file as 50 4B 03 04, the "PK" start
// that readers look for.
constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigZip64End = 0x06064b50;
constexpr uint32_t kSigZip64Locator = 0x07064b50;
constexpr uint32_t kSigEnd = 0x06054b50;

constexpr uint16_t kTagZip64 = 0x0001;
constexpr uint16_t kTagExtTime = 0x5455;

constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;

constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;

// Host 3 (Unix): readers take the permission bits from the upper half of the
// external attributes and leave names alone instead of converting them from
// a DOS code page.
constexpr uint16_t kHostUnix = 3u << 8;

// The all-ones values double as the "look in the ZIP64 record" markers, so a real value equal to
// one cannot be stored in the short field. That is why the comparisons use >= and not >.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMax16 = 0xFFFFu;

constexpr size_t kMinBuffer = 4096;
// The upper limit also keeps the free room of the buffer within zlib's 32-bit avail_out, to which
// DeflateInto casts it.
constexpr size_t kMaxBuffer = 64u << 20;
// Largest piece handed to zlib in one call (its counters are 32-bit).
constexpr size_t kZlibPiece = 1u << 30;

// Only the permission bits of these defaults are used; OpenEntry masks off the type and sets it
// again from the kind of entry.
constexpr uint32_t kModeFile = 0100644;
constexpr uint32_t kModeFolder = 040755;

// Builds a record in memory with little-endian fields, whatever the byte order of the host. The
// integer writers keep just the low bits of their argument, so a caller must replace a value that
// is too large by its marker first.
class Bytes {
 public:
  void U16(uint64_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint64_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U8(uint8_t v) { b_.push_back(v); }
  void Append(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void Append(const Bytes& o) { b_.insert(b_.end(), o.b_.begin(), o.b_.end()); }
  size_t size() const { return b_.size(); }
  const uint8_t* data() const { return b_.data(); }

 private:
  std::vector<uint8_t> b_;
};

// Strict check for UTF-8. nonAscii is meaningful only when the result is true, since a malformed
// sequence ends the scan early.
bool ValidUtf8(std::string_view s, bool& nonAscii) {
  nonAscii = false;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    size_t n;
    uint32_t cp;
    // Lead bytes C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2. n
    // counts the continuation bytes: E2 82 AC has n = 2, and cp goes 0x2, 0x82, 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Refuses overlong forms of three and four bytes and values beyond Unicode's end; the next
    // test refuses the surrogates, which UTF-8 does not encode.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += n + 1;
  }
  return true;
}

// Names that would let an extraction escape its folder or that no file
// system can hold are refused; '/' separates, trailing '/' marks a folder.
bool ValidName(std::string_view name) {
  // The name's length is stored in a 16-bit field, hence the limit of 65,535 bytes.
  if (name.empty() || name.front() == '/' || name.size() > kMax16) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  std::string_view rest = name;
  // Just one trailing slash is taken off: "a/b/" is checked as "a" and "b", while "a//" still
  // leaves an empty component and is refused.
  if (rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  size_t start = 0;
  // The bound is <= so that a slash at the very end of rest yields one more, empty part, which the
  // check below catches.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Local DOS date and time; the format covers 1980..2107 in 2-second steps,
// earlier and later times are clamped to its ends.
void DosDateTime(const struct timespec& ts, uint16_t& dosDate, uint16_t& dosTime) {
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  kv::os::LocalTime lt;
  if (!kv::os::LocalTimeFromUnixMs(ms, lt) || lt.year < 1980) {
    // Month and day count from 1 in this format, so the earliest date is 1 January 1980 and not
    // zero. A time that cannot be converted gets it as well.
    dosDate = (1 << 5) | 1;
    dosTime = 0;
    return;
  }
  if (lt.year > 2107) {
    dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  // A leap second of 60 would give 30 in the two-second field, whose highest value is 29.
  int sec = std::min(lt.second, 59);
  // Year, month and day take 7, 4 and 5 bits: 15 March 2024 is 44, 3, 15 and packs to 0x586F. The
  // time takes 5, 6 and 5 bits: 13:45:31 packs to 0x6DAF, losing the odd second.
  dosDate = static_cast<uint16_t>(((lt.year - 1980) << 9) | (lt.month << 5) | lt.day);
  dosTime = static_cast<uint16_t>((lt.hour << 11) | (lt.minute << 5) | (sec / 2));
}

// Upper bound of what an entry of `size` bytes can become: deflate's worst
// case adds a few bytes per 16 KiB block, encryption its header.
uint64_t WorstCase(uint64_t size) { return size + (size >> 10) + 65536 + ZipCrypto::kHeaderSize; }

void PutExtTime(Bytes& extra, bool has, int32_t unixTime) {
  if (!has) return;
  extra.U16(kTagExtTime);
  // Length of the field's body: one flag byte and four bytes of time. Times before 1970 are stored
  // in two's complement.
  extra.U16(5);
  extra.U8(1);  // modification time present
  extra.U32(static_cast<uint32_t>(unixTime));
}

}  // namespace

// The name is taken as given; OpenEntry adds a folder's slash on seeing the directory bit set
// here. It also drops the file type contained in info.mode.
ZipEntry ZipEntry::FromFileInfo(std::string name, const kv::os::FileInfo& info) {
  ZipEntry e;
  e.name = std::move(name);
  e.mtime = info.mtime;
  e.unixMode = info.mode;
  e.attributes = info.attributes & (kZipAttrReadOnly | kZipAttrHidden | kZipAttrDirectory);
  if (info.isDir) {
    e.attributes |= kZipAttrDirectory;
    e.sizeHint = 0;
  } else {
    e.attributes |= kZipAttrArchive;
    e.sizeHint = info.size;
  }
  return e;
}

ZipWriter::ZipWriter() = default;

ZipWriter::~ZipWriter() { Abandon(); }

// For misuse and bad arguments: the error is reported but not latched, so the archive stays
// usable. FailOutput is for failures after which the output cannot be completed.
bool ZipWriter::Fail(uint32_t code) {
  kv::os::SetLastError(code);
  return false;
}

bool ZipWriter::FailOutput(uint32_t code) {
  failed_ = code;
  return Fail(code);
}

bool ZipWriter::Usable() {
  if (fd_ < 0) return Fail(kv::os::kErrInvalidHandle);
  if (failed_ != 0) return Fail(failed_);
  return true;
}

// Returns everything that belongs to one archive to its idle state, but neither closes fd_ nor
// touches bufCap_, so a chosen buffer size carries over to the next archive. Swapping with empty
// vectors releases their memory, which clear() would keep.
void ZipWriter::Reset() {
  if (zs_ && zsInit_) deflateEnd(zs_.get());
  zs_.reset();
  zsInit_ = false;
  crypto_.reset();
  std::vector<uint8_t>().swap(buf_);
  std::vector<Central>().swap(central_);
  used_ = 0;
  base_ = pos_ = 0;
  failed_ = 0;
  inEntry_ = false;
  headerWritten_ = false;
  path_.clear();
}

bool ZipWriter::SetBufferSize(size_t bytes) {
  // buf_ is allocated once in Attach with bufCap_ bytes, and the emitting code takes bufCap_ as
  // its real size, so the two must not diverge while an archive is open.
  if (fd_ >= 0) return Fail(kv::os::kErrInvalidFunction);
  bufCap_ = std::clamp(bytes, kMinBuffer, kMaxBuffer);
  return true;
}

bool ZipWriter::Create(const std::wstring& path, uint32_t mode) {
  if (fd_ >= 0) return Fail(kv::os::kErrInvalidFunction);
  if (InjectedFault(FaultOp::Open, path)) return false;
  std::string bytes = kv::os::WideToBytes(path);
  int fd;
  do {
    // Below a guarded target root no link on the way is followed.
    fd = kv::os::OpenNoFollow(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(kv::os::kErrFileExists);
    kv::os::SetLastErrorFromErrno(errno, bytes);
    return false;
  }
  // Attach takes over the descriptor only when it succeeds; after a failure it still has to be
  // closed here.
  if (!Attach(fd, path)) {
    ::close(fd);
    return false;
  }
  return true;
}

bool ZipWriter::Attach(int fd, const std::wstring& faultPath) {
  if (fd_ >= 0) return Fail(kv::os::kErrInvalidFunction);
  if (fd < 0) return Fail(kv::os::kErrInvalidHandle);
  Reset();
  // lseek fails on a pipe, which then counts from 0. With a descriptor standing at 512, the first
  // local header is recorded at offset 512 while BytesWritten still starts at 0.
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  base_ = pos_ = at > 0 ? static_cast<uint64_t>(at) : 0;
  try {
    buf_.resize(bufCap_);
  } catch (const std::bad_alloc&) {
    return Fail(kv::os::kErrNotEnoughMemory);
  }
  // Set only after the allocation, because fd_ >= 0 is what marks the writer as open and as owner
  // of the descriptor.
  fd_ = fd;
  path_ = faultPath;
  return true;
}

bool ZipWriter::OpenEntry(std::wstring_view name, uint64_t fileTime, int level, std::string_view password) {
  ZipEntry e;
  e.name = kv::os::WideToBytes(name);
  if (fileTime != 0) e.mtime = kv::os::TimespecFromFileTime(fileTime);
  return OpenEntry(e, level, password);
}

// Checks the arguments and stores the entry's properties without writing anything. The header
// waits because method, flags and encryption depend on whether data arrives. inEntry_ is set last,
// so a refused entry leaves none open.
bool ZipWriter::OpenEntry(const ZipEntry& entry, int level, std::string_view password) {
  if (!Usable()) return false;
  if (inEntry_) return Fail(kv::os::kErrInvalidFunction);
  if (level < -1 || level > 9) return Fail(kv::os::kErrInvalidParameter);

  std::string name = entry.name;
  bool folder = (entry.attributes & kZipAttrDirectory) != 0 || (!name.empty() && name.back() == '/');
  if (folder && !name.empty() && name.back() != '/') name.push_back('/');
  if (!ValidName(name)) return Fail(kv::os::kErrInvalidName);

  bool nonAscii = false;
  // Assigning here also clears the bits of the previous entry. Pure ASCII names and names that are
  // not valid UTF-8 go without the flag.
  flags_ = ValidUtf8(name, nonAscii) && nonAscii ? kFlagUtf8 : 0;
  // Compression hint bits, as readers show them: maximum, fast, super fast.
  if (level >= 8)
    flags_ |= 0x2;
  else if (level == 2)
    flags_ |= 0x4;
  else if (level == 1)
    flags_ |= 0x6;

  struct timespec mtime;
  if (entry.mtime) {
    mtime = *entry.mtime;
  } else {
    ::clock_gettime(CLOCK_REALTIME, &mtime);
  }
  DosDateTime(mtime, dosDate_, dosTime_);
  // The extra field holds a signed 32-bit time. Beyond January 2038 it is left out and only the
  // DOS time remains.
  hasUnixTime_ = mtime.tv_sec >= INT32_MIN && mtime.tv_sec <= INT32_MAX;
  unixTime_ = hasUnixTime_ ? static_cast<int32_t>(mtime.tv_sec) : 0;

  // The type always follows the entry: a link's or device's mode would make
  // readers on Unix restore something other than a plain file.
  uint32_t mode = entry.unixMode != 0 ? entry.unixMode & 07777 : (folder ? kModeFolder : kModeFile) & 07777;
  mode |= folder ? S_IFDIR : S_IFREG;
  uint32_t attrs = entry.attributes & (kZipAttrReadOnly | kZipAttrHidden | kZipAttrDirectory | kZipAttrArchive);
  // A ZipEntry starts out with the archive bit, so a folder recognised by its trailing slash alone
  // would otherwise carry 0x20 instead of 0x10.
  if (folder) attrs = (attrs | kZipAttrDirectory) & ~kZipAttrArchive;
  // A plain file with the defaults gives mode 0100644, or 0x81A4, and attribute 0x20: together
  // 0x81A40020.
  external_ = (mode << 16) | attrs;

  std::unique_ptr<ZipCrypto> crypto;
  if (!password.empty() && !folder) {
    try {
      crypto = std::make_unique<ZipCrypto>(password);
    } catch (const std::bad_alloc&) {
      return Fail(kv::os::kErrNotEnoughMemory);
    }
  }

  name_ = std::move(name);
  isFolder_ = folder;
  level_ = folder ? 0 : level;
  sizeHint_ = folder ? 0 : entry.sizeHint;
  crypto_ = std::move(crypto);
  crc_ = 0;
  usize_ = csize_ = 0;
  headerWritten_ = false;
  localZip64_ = false;
  inEntry_ = true;
  return true;
}

// Writes the header of the open entry and adds its record to central_. StartData passes true,
// CloseEntry false for an entry that got no data. The header is never rewritten, so the layout of
// the sizes is settled here from the hint.
bool ZipWriter::WriteLocalHeader(bool withData) {
  uint16_t method = withData && level_ != 0 ? kMethodDeflate : kMethodStore;
  uint16_t flags = flags_;
  if (withData) {
    flags |= kFlagDescriptor;
    if (crypto_) flags |= kFlagEncrypted;
  } else {
    // The compression hint means nothing for a stored entry, so it is cleared when no data came.
    flags &= static_cast<uint16_t>(~0x6u);
  }
  localZip64_ = withData && (sizeHint_ == kZipSizeUnknown || WorstCase(sizeHint_) >= kMax32);
  uint16_t version = 10;
  if (method == kMethodDeflate || (flags & kFlagEncrypted) || isFolder_) version = 20;
  if (localZip64_) version = 45;

  Bytes extra;
  if (localZip64_) {
    // Sizes follow in the data descriptor; the field announces that they are 64-bit there.
    extra.U16(kTagZip64);
    extra.U16(16);
    extra.U64(0);
    extra.U64(0);
  }
  PutExtTime(extra, hasUnixTime_, unixTime_);

  Bytes h;
  h.U32(kSigLocal);
  h.U16(version);
  h.U16(flags);
  h.U16(method);
  h.U16(dosTime_);
  h.U16(dosDate_);
  h.U32(0);  // CRC-32: in the descriptor (or 0 for an entry without data)
  // All ones in both fields send the reader to the ZIP64 field.
  h.U32(localZip64_ ? kMax32 : 0);
  h.U32(localZip64_ ? kMax32 : 0);
  h.U16(name_.size());
  h.U16(extra.size());
  h.Append(name_);
  h.Append(extra);

  // Must be taken before EmitRaw moves pos_ past the header.
  offset_ = pos_;
  try {
    // Flags, method and version are copied as just written, so that the central directory agrees
    // with the local header. CloseEntry fills in the rest.
    Central c;
    c.name = name_;
    c.flags = flags;
    c.method = method;
    c.version = version;
    central_.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    return FailOutput(kv::os::kErrNotEnoughMemory);
  }
  headerWritten_ = true;
  return EmitRaw(h.data(), h.size());
}

// Runs on the first data of an entry. The compressor is prepared before the header, so that a
// failure there leaves no header without data behind.
bool ZipWriter::StartData() {
  if (level_ != 0) {
    if (!zs_) zs_ = std::make_unique<z_stream>();
    // One deflate state serves successive entries: the same level needs only a reset, another
    // level a new initialisation.
    if (zsInit_ && zsLevel_ != level_) {
      deflateEnd(zs_.get());
      zsInit_ = false;
    }
    if (zsInit_) {
      if (deflateReset(zs_.get()) != Z_OK) return FailOutput(kv::os::kErrInvalidFunction);
    } else {
      *zs_ = z_stream{};
      // Negative window bits select raw deflate, without the zlib header and checksum, as ZIP
      // requires. The zeroed stream makes zlib use its default allocator.
      int rc = deflateInit2(zs_.get(), level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      if (rc != Z_OK) return FailOutput(rc == Z_MEM_ERROR ? kv::os::kErrNotEnoughMemory : kv::os::kErrInvalidFunction);
      zsInit_ = true;
      zsLevel_ = level_;
    }
  }
  if (!WriteLocalHeader(true)) return false;
  if (crypto_) {
    // With a data descriptor the CRC is not known yet; the check byte is
    // then the high byte of the DOS time.
    uint8_t head[ZipCrypto::kHeaderSize];
    if (!crypto_->MakeHeader(static_cast<uint8_t>(dosTime_ >> 8), head)) return FailOutput(kv::os::GetLastError());
    if (!EmitRaw(head, sizeof head)) return false;
    // EmitRaw does not count towards the entry, but the encryption header is part of its
    // compressed size.
    csize_ += sizeof head;
  }
  return true;
}

bool ZipWriter::Write(const void* data, size_t len) {
  if (!Usable()) return false;
  if (!inEntry_) return Fail(kv::os::kErrInvalidFunction);
  // Returns before StartData, so empty writes leave the entry without data and CloseEntry can
  // still store it in the simple form.
  if (len == 0) return true;
  if (isFolder_) return Fail(kv::os::kErrInvalidParameter);
  if (!headerWritten_ && !StartData()) return false;

  const auto* p = static_cast<const uint8_t*>(data);
  // The checksum covers the plain data, so it is taken before compression and encryption.
  crc_ = static_cast<uint32_t>(crc32_z(crc_, p, len));
  usize_ += len;
  if (level_ == 0) return Emit(p, len);
  return DeflateInto(p, len, Z_NO_FLUSH);
}

// Feeds data to zlib in pieces and passes flush only with the last: 2.5 GiB goes in as 1, 1 and
// 0.5 GiB. The outer loop runs at least once, so CloseEntry can finish the stream with no input.
bool ZipWriter::DeflateInto(const uint8_t* data, size_t len, int flush) {
  z_stream* zs = zs_.get();
  size_t remaining = len;
  do {
    size_t piece = std::min(remaining, kZlibPiece);
    zs->next_in = const_cast<Bytef*>(data);
    zs->avail_in = static_cast<uInt>(piece);
    data += piece;
    remaining -= piece;
    int mode = remaining ? Z_NO_FLUSH : flush;
    int rc;
    do {
      // Guarantees at least one free byte, so avail_out == 0 after the call means that deflate
      // filled the room and may hold more.
      if (used_ == bufCap_ && !Flush()) return false;
      // Compressed output goes straight into the output buffer and is
      // encrypted there, so it is copied no further.
      uint8_t* out = buf_.data() + used_;
      size_t room = bufCap_ - used_;
      zs->next_out = out;
      zs->avail_out = static_cast<uInt>(room);
      rc = deflate(zs, mode);
      // Z_BUF_ERROR is not a failure: it comes when the previous round exactly filled the buffer
      // and nothing was left to do. Nothing is produced then and the loop ends.
      if (rc == Z_STREAM_ERROR) return FailOutput(kv::os::kErrInvalidFunction);
      size_t produced = room - zs->avail_out;
      // The cipher's keys change with every byte, so each byte must pass through exactly once and
      // in file order.
      if (crypto_) crypto_->Encrypt(out, produced);
      used_ += produced;
      pos_ += produced;
      csize_ += produced;
    } while (zs->avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
  } while (remaining);
  return true;
}

bool ZipWriter::CloseEntry() {
  if (!Usable()) return false;
  if (!inEntry_) return Fail(kv::os::kErrInvalidFunction);

  if (!headerWritten_) {
    // Nothing was written: everything is known, so no descriptor, no
    // compression and no encryption header are needed.
    crypto_.reset();
    if (!WriteLocalHeader(false)) return false;
  } else {
    if (level_ != 0 && !DeflateInto(nullptr, 0, Z_FINISH)) return false;
    // Also without a ZIP64 field in the local header, sizes that do not fit
    // 32 bits are written as 64-bit: the central directory is authoritative
    // and this keeps them correct.
    bool wide = localZip64_ || usize_ >= kMax32 || csize_ >= kMax32;
    Bytes d;
    d.U32(kSigDescriptor);
    d.U32(crc_);
    if (wide) {
      // The descriptor has the compressed size first, unlike the ZIP64 extra field, which begins
      // with the uncompressed one.
      d.U64(csize_);
      d.U64(usize_);
    } else {
      d.U32(csize_);
      d.U32(usize_);
    }
    if (!EmitRaw(d.data(), d.size())) return false;
  }

  // The last record is the one WriteLocalHeader added for this entry, since only one entry can be
  // open at a time.
  Central& c = central_.back();
  c.offset = offset_;
  c.csize = csize_;
  c.usize = usize_;
  c.crc = crc_;
  c.external = external_;
  c.dosTime = dosTime_;
  c.dosDate = dosDate_;
  c.hasUnixTime = hasUnixTime_;
  c.unixTime = unixTime_;
  crypto_.reset();
  inEntry_ = false;
  return true;
}

bool ZipWriter::DiscardEntry() {
  if (!CloseEntry()) return false;
  // Only the listing goes. pos_ already counts the discarded bytes, so the offsets of later
  // entries stay right.
  central_.pop_back();
  return true;
}

bool ZipWriter::WriteCentralDirectory() {
  uint64_t start = pos_;
  for (const Central& c : central_) {
    bool bigU = c.usize >= kMax32, bigC = c.csize >= kMax32, bigO = c.offset >= kMax32;
    Bytes extra;
    if (bigU || bigC || bigO) {
      extra.U16(kTagZip64);
      // Only the values whose 32-bit field holds the marker are present, in this fixed order. A
      // small entry at 5 GiB has a body of 8 bytes with just its offset.
      extra.U16(8 * (bigU + bigC + bigO));
      if (bigU) extra.U64(c.usize);
      if (bigC) extra.U64(c.csize);
      if (bigO) extra.U64(c.offset);
    }
    PutExtTime(extra, c.hasUnixTime, c.unixTime);
    // May exceed the version in the local header: a small entry beyond 4 GiB needs ZIP64 only for
    // its offset here.
    uint16_t version = bigU || bigC || bigO ? 45 : c.version;

    Bytes h;
    h.U32(kSigCentral);
    h.U16(kHostUnix | std::max<uint16_t>(version, 20));
    h.U16(version);
    h.U16(c.flags);
    h.U16(c.method);
    h.U16(c.dosTime);
    h.U16(c.dosDate);
    h.U32(c.crc);
    h.U32(bigC ? kMax32 : c.csize);
    h.U32(bigU ? kMax32 : c.usize);
    h.U16(c.name.size());
    h.U16(extra.size());
    h.U16(0);  // comment
    h.U16(0);  // disk number
    h.U16(0);  // internal attributes
    h.U32(c.external);
    h.U32(bigO ? kMax32 : c.offset);
    h.Append(c.name);
    h.Append(extra);
    if (!EmitRaw(h.data(), h.size())) return false;
  }
  // Taken before the end records, which do not belong to the directory's size.
  uint64_t size = pos_ - start;
  uint64_t count = central_.size();

  Bytes e;
  if (count >= kMax16 || size >= kMax32 || start >= kMax32) {
    // The locator below points back to this position, so that a reader coming from the end of the
    // file finds the ZIP64 record.
    uint64_t at = pos_;
    e.U32(kSigZip64End);
    // The record is 56 bytes long; its signature and this size field, 12 bytes together, are not
    // counted.
    e.U64(44);  // size of the rest of the record
    e.U16(kHostUnix | 45);
    e.U16(45);
    e.U32(0);  // this disk
    e.U32(0);  // disk of the central directory
    e.U64(count);
    e.U64(count);
    e.U64(size);
    e.U64(start);
    e.U32(kSigZip64Locator);
    e.U32(0);
    e.U64(at);
    e.U32(1);  // disks in all
  }
  e.U32(kSigEnd);
  e.U16(0);
  e.U16(0);
  // With 70,000 entries this says 65,535 and the ZIP64 record above holds the true count.
  e.U16(std::min(count, kMax16));
  e.U16(std::min(count, kMax16));
  e.U32(std::min(size, kMax32));
  e.U32(std::min(start, kMax32));
  e.U16(0);  // comment
  return EmitRaw(e.data(), e.size());
}

bool ZipWriter::Close() {
  if (fd_ < 0) return Fail(kv::os::kErrInvalidHandle);
  // Each step runs only if those before it succeeded. After an earlier output failure nothing more
  // is written, but the descriptor is still closed below.
  bool ok = failed_ == 0 && (!inEntry_ || CloseEntry()) && WriteCentralDirectory() && Flush();
  if (ok && InjectedFault(FaultOp::Fsync, path_)) ok = FailOutput(kv::os::GetLastError());
  // Flushed before the caller renames it over an older archive, so that a
  // crash cannot leave a truncated one in its place. Pipes and some file
  // systems cannot be flushed; that is no failure.
  if (ok && ::fsync(fd_) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EROFS) {
    ok = FailOutput(kv::os::Win32FromErrno(errno));
  }
  // Kept aside because Reset clears failed_; the last error is set from it at the very end, after
  // the cleanup.
  uint32_t code = failed_;
  if (ok && InjectedFault(FaultOp::Close, path_)) {
    ok = false;
    code = kv::os::GetLastError();
  }
  // close reports write errors that network file systems deliver late.
  if (::close(fd_) != 0 && ok && errno != EINTR) {
    ok = false;
    code = kv::os::Win32FromErrno(errno);
  }
  fd_ = -1;
  Reset();
  if (!ok) return Fail(code);
  return true;
}

// Drops whatever is still buffered. Without an open archive it only resets idle state, so the
// destructor can call it at any time.
void ZipWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Reset();
}

// Path for stored data, which counts towards csize_; deflated data enters the buffer in
// DeflateInto. Encryption happens on the copy in the buffer, because the caller's data must not
// change.
bool ZipWriter::Emit(const uint8_t* data, size_t len) {
  csize_ += len;
  if (!crypto_) return EmitRaw(data, len);
  while (len > 0) {
    if (used_ == bufCap_ && !Flush()) return false;
    size_t n = std::min(len, bufCap_ - used_);
    std::memcpy(buf_.data() + used_, data, n);
    crypto_->Encrypt(buf_.data() + used_, n);
    used_ += n;
    pos_ += n;
    data += n;
    len -= n;
  }
  return true;
}

// Appends bytes as they are, for headers, descriptors and unencrypted stored data. It advances
// pos_ but not csize_, which is left to the caller.
bool ZipWriter::EmitRaw(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (len >= bufCap_) {
    // Large stored chunks go to the file directly, without a copy.
    if (!Flush() || !WriteAll(p, len)) return false;
    pos_ += len;
    return true;
  }
  // Here len is below bufCap_, so after a flush it always fits.
  if (bufCap_ - used_ < len && !Flush()) return false;
  std::memcpy(buf_.data() + used_, p, len);
  used_ += len;
  pos_ += len;
  return true;
}

bool ZipWriter::Flush() {
  if (used_ == 0) return true;
  if (!WriteAll(buf_.data(), used_)) return false;
  used_ = 0;
  return true;
}

// Loops because write may accept only part of the data. The fault seam is asked before each
// attempt, including one repeated after EINTR.
bool ZipWriter::WriteAll(const uint8_t* data, size_t len) {
  while (len > 0) {
    if (InjectedFault(FaultOp::Write, path_)) return FailOutput(kv::os::GetLastError());
    ssize_t n = ::write(fd_, data, std::min<size_t>(len, 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailOutput(kv::os::SetLastErrorFromErrno(errno));
    }
    // A write that makes no progress would otherwise repeat forever.
    if (n == 0) return FailOutput(kv::os::kErrDiskFull);
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kv::zip

#pragma once
// A streaming ZIP writer: entries are written one after another, each in
// chunks, and the file is only ever appended to. Because the writer never
// goes back, every entry with data is followed by a data descriptor (general
// purpose flag bit 3) that carries its CRC-32 and sizes; the central
// directory at the end repeats them.
//
// What it writes:
// - level 0 stores, levels 1..9 and -1 (zlib's default) deflate through zlib;
// - with a password, the traditional PKWARE encryption of the entry;
// - names as given; when they are UTF-8 with non-ASCII characters, flag
//   bit 11 says so;
// - the modification time as local DOS date and time (2-second steps) and,
//   exactly to the second, as UTC in an extended-timestamp extra field;
// - ZIP64 records wherever a size or offset reaches 4 GiB - 1 or there are
//   65,535 entries or more.
//
// Every function returns false on failure and sets the thread's last error
// (kv::os::GetLastError) to a Win32 code: 112 when the disk is full, 87 for a
// bad level, 123 for a bad name, the mapped errno otherwise. A failure of the
// output (write, flush, compressor) is final: every later call fails with the
// same code until Close or Abandon ends the archive. Writes consult the
// fault-injection seam of the OS layer (Open, Write, Fsync, Close) with the
// archive's path.
//
// Not thread-safe; one thread drives one writer.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace kv::os {
struct FileInfo;
}

namespace kv::zip {

class ZipCrypto;

// Win32 attribute bits kept in the low byte of an entry's external attributes.
enum : uint32_t {
  kZipAttrReadOnly = 0x01,
  kZipAttrHidden = 0x02,
  kZipAttrDirectory = 0x10,
  kZipAttrArchive = 0x20,
};

inline constexpr uint64_t kZipSizeUnknown = UINT64_MAX;

// What describes an entry besides its data.
struct ZipEntry {
  // Bytes, normally UTF-8; components separated by '/'. A name ending with
  // '/' is a folder entry (so is one whose attributes have the directory
  // bit; the '/' is then added). Empty names, a leading '/', empty, "." or
  // ".." components and NUL bytes are refused.
  std::string name;
  // Modification time (UTC). None: the time the entry is opened.
  std::optional<struct timespec> mtime;
  uint32_t attributes = kZipAttrArchive;
  // st_mode, file type and permission bits, so that extraction on Linux
  // restores the permissions. 0: 0644 for files, 0755 for folders.
  uint32_t unixMode = 0;
  // The size the caller expects the data to have. From 4 GiB on, and for
  // kZipSizeUnknown, the local header gets a ZIP64 field and the data
  // descriptor 64-bit sizes, which streaming readers need to know in advance.
  // Below, the classic 32-bit layout is kept, since some streaming readers
  // (Java's before 22) misread 64-bit descriptors of small entries. Data
  // that outgrows its hint is still recorded correctly: the central
  // directory gets its ZIP64 field and the descriptor 64-bit sizes.
  uint64_t sizeHint = 0;

  // An entry described by a stat of its source: time, mode, read-only and
  // hidden bits and size hint; folders get their trailing '/'.
  static ZipEntry FromFileInfo(std::string name, const kv::os::FileInfo& info);
};

class ZipWriter {
 public:
  static constexpr size_t kDefaultBufferSize = 1 << 20;

  ZipWriter();
  // An archive still open is abandoned (see Abandon).
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Size of the output buffer (clamped to 4 KiB..64 MiB). Only while no
  // archive is open; false (1) otherwise.
  bool SetBufferSize(size_t bytes);

  // Creates a new archive file at path (O_EXCL: an existing file, also a
  // symbolic link, is never touched; 80 then). mode is narrowed by the umask.
  bool Create(const std::wstring& path, uint32_t mode = 0666);
  // Writes to an open descriptor instead, from its current position on (so
  // an archive can follow a prefix; the recorded offsets are file offsets,
  // counted from 0 for a pipe). The writer owns the descriptor from now on
  // and closes it. faultPath names it for the fault-injection seam.
  bool Attach(int fd, const std::wstring& faultPath = {});

  // Starts an entry. level: -1..9, 0 stores. password: bytes as the reader
  // will type them; empty for none. Entries without data (empty files,
  // folders) are written stored and unencrypted, whatever level and password
  // say. Fails (1) while another entry is open.
  bool OpenEntry(const ZipEntry& entry, int level, std::string_view password = {});
  // The same for a wide name (converted with kv::os::WideToBytes) and a
  // FILETIME (0: the time the entry is opened).
  bool OpenEntry(std::wstring_view name, uint64_t fileTime, int level, std::string_view password = {});

  // Appends data to the open entry (any length; large stored chunks go to
  // the file without a copy). Folder entries take no data (87).
  bool Write(const void* data, size_t len);
  // Finishes the open entry: compressor end, data descriptor.
  bool CloseEntry();
  // Ends the open entry like CloseEntry but leaves it out of the central
  // directory, so that readers do not list it: for an entry whose source
  // failed part-way and whose data would otherwise pass for the whole file.
  // Its bytes stay in the file as a complete, unlisted record.
  bool DiscardEntry();

  // Finishes the archive: closes an open entry, writes the central
  // directory and end records, flushes the file to the device and closes
  // it. On failure the file is closed unfinished; the caller removes it.
  bool Close();
  // Stops without finishing: the file is closed without a central directory,
  // so no reader takes it for a complete archive. The caller removes it.
  void Abandon();

  bool IsOpen() const { return fd_ >= 0; }
  bool InEntry() const { return inEntry_; }
  // The code of a failure of the output (see above), 0 while there is none.
  // Once set, the archive cannot be completed.
  uint32_t OutputError() const { return failed_; }
  uint64_t EntryCount() const { return central_.size(); }
  // Bytes of archive produced so far (written or buffered).
  uint64_t BytesWritten() const { return pos_ - base_; }

 private:
  // What the central directory needs of a finished entry.
  struct Central {
    std::string name;
    uint64_t offset = 0;
    uint64_t csize = 0;
    uint64_t usize = 0;
    uint32_t crc = 0;
    uint32_t external = 0;
    int32_t unixTime = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint16_t version = 0;
    bool hasUnixTime = false;
  };

  bool Fail(uint32_t code);
  bool FailOutput(uint32_t code);
  bool Usable();
  void Reset();

  bool Emit(const uint8_t* data, size_t len);
  bool EmitRaw(const void* data, size_t len);
  bool Flush();
  bool WriteAll(const uint8_t* data, size_t len);

  bool StartData();
  bool DeflateInto(const uint8_t* data, size_t len, int flush);
  bool WriteLocalHeader(bool withData);
  bool WriteCentralDirectory();

  int fd_ = -1;
  std::wstring path_;
  uint32_t failed_ = 0;

  std::vector<uint8_t> buf_;
  size_t bufCap_ = kDefaultBufferSize;
  size_t used_ = 0;
  uint64_t base_ = 0;  // file offset of the archive's first byte
  uint64_t pos_ = 0;   // file offset of the next byte produced (written or buffered)

  std::vector<Central> central_;

  // The open entry.
  bool inEntry_ = false;
  bool headerWritten_ = false;
  bool isFolder_ = false;
  bool localZip64_ = false;
  int level_ = 0;
  uint16_t flags_ = 0;
  uint16_t dosTime_ = 0;
  uint16_t dosDate_ = 0;
  bool hasUnixTime_ = false;
  int32_t unixTime_ = 0;
  uint32_t external_ = 0;
  uint64_t sizeHint_ = kZipSizeUnknown;
  std::string name_;
  uint64_t offset_ = 0;
  uint32_t crc_ = 0;
  uint64_t usize_ = 0;
  uint64_t csize_ = 0;
  std::unique_ptr<ZipCrypto> crypto_;  // keys set up at OpenEntry, used once data arrives

  std::unique_ptr<z_stream_s> zs_;
  bool zsInit_ = false;
  int zsLevel_ = 0;
};

}  // namespace kv::zip

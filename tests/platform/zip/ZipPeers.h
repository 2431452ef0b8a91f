#pragma once
// Running the ZIP readers installed on the machine (Info-ZIP unzip and
// Python's zipfile) against archives the writer produced, so that the tests
// judge the output by independent implementations.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zipt {

struct Run {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command in a UTF-8 locale (unzip escapes non-ASCII names otherwise).
inline Run Shell(const std::string& cmd) {
  Run r;
  std::string full = "LC_ALL=C.UTF-8 " + cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string Unhex(const std::string& hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

// What Python's zipfile reports about one entry.
struct PyEntry {
  std::string name;  // raw bytes as stored
  unsigned flags = 0;
  unsigned method = 0;
  unsigned long long fileSize = 0;
  unsigned long long compressSize = 0;
  unsigned long long headerOffset = 0;
  unsigned crc = 0;
  int dt[6] = {};     // DOS date and time as year, month, day, hour, minute, second
  std::string extra;  // central-directory extra field, raw
  unsigned long long externalAttr = 0;
  int createSystem = 0;
  std::string result;   // "ok", or the exception that reading raised
  std::string content;  // what reading gave (when extracted)
};

struct PyReport {
  bool opened = false;
  std::string error;  // when the archive could not be opened
  std::vector<PyEntry> entries;
  std::string raw;  // full output, for messages
};

inline const char* kPyChecker = R"PY(
import sys, zipfile, binascii, os
path, outdir, mode = sys.argv[1], sys.argv[2], sys.argv[3]
pwd = binascii.unhexlify(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] else None
try:
    zf = zipfile.ZipFile(path)
except Exception as e:
    print('OPENFAIL', type(e).__name__, e); sys.exit(0)
lines = []
for i, zi in enumerate(zf.infolist()):
    raw = zi.orig_filename.encode('utf-8' if zi.flag_bits & 0x800 else 'cp437')
    res = 'ok'; data = b''
    if mode != 'meta':
        try:
            data = zf.read(zi, pwd=pwd)
        except Exception as e:
            res = type(e).__name__
    if mode == 'extract' and res == 'ok':
        with open(os.path.join(outdir, str(i)), 'wb') as o: o.write(data)
    fields = [raw.hex(), zi.flag_bits, zi.compress_type, zi.file_size, zi.compress_size, zi.header_offset,
              zi.CRC, '-'.join(map(str, zi.date_time)), zi.extra.hex(), zi.external_attr, zi.create_system, res,
              data.hex() if mode == 'inline' else '']
    lines.append('E\t' + '\t'.join(map(str, fields)))
sys.stdout.write('\n'.join(lines) + '\n')
)PY";

// The distribution's interpreter when there is one: wrappers such as pyenv
// shims cost a second per start.
inline std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// mode: "meta" (no data read), "inline" (contents reported back, for small
// entries), "extract" (contents go to files under the folder, for larger ones).
inline PyReport PyInspect(const kvtest::TempDir& dir, const std::string& zip, const std::string& mode,
                          const std::string& password = {}) {
  std::string script = dir.sub("check.py");
  std::string outdir = dir.sub("py-out");
  kvtest::MakeDirs(outdir);
  kvtest::WriteBytes(script, kPyChecker);
  Run r = Shell(Python() + " " + Quote(script) + " " + Quote(zip) + " " + Quote(outdir) + " " + mode + " " +
                Quote(Hex(password)));
  PyReport rep;
  rep.raw = r.out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("OPENFAIL", 0) == 0) {
      rep.error = line;
      return rep;
    }
    if (line.rfind("E\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::istringstream ls(line.substr(2));
    std::string cell;
    while (std::getline(ls, cell, '\t')) f.push_back(cell);
    if (f.size() < 12) continue;
    PyEntry e;
    e.name = Unhex(f[0]);
    e.flags = std::stoul(f[1]);
    e.method = std::stoul(f[2]);
    e.fileSize = std::stoull(f[3]);
    e.compressSize = std::stoull(f[4]);
    e.headerOffset = std::stoull(f[5]);
    e.crc = std::stoul(f[6]);
    std::sscanf(f[7].c_str(), "%d-%d-%d-%d-%d-%d", &e.dt[0], &e.dt[1], &e.dt[2], &e.dt[3], &e.dt[4], &e.dt[5]);
    e.extra = Unhex(f[8]);
    e.externalAttr = std::stoull(f[9]);
    e.createSystem = std::stoi(f[10]);
    e.result = f[11];
    if (f.size() > 12) e.content = Unhex(f[12]);
    if (mode == "extract" && e.result == "ok") {
      e.content = kvtest::ReadBytes(outdir + "/" + std::to_string(rep.entries.size()));
    }
    rep.entries.push_back(std::move(e));
  }
  rep.opened = true;
  return rep;
}

// Follows the archive from its first byte the way a streaming reader does:
// local header, data, data descriptor, next local header, and checks each
// against the central directory (which Python reads): the descriptor's
// signature, CRC and sizes (64-bit exactly when the local header has a ZIP64
// field), and that the next header starts right behind it.
inline const char* kPyWalker = R"PY(
import sys, zipfile, struct
path = sys.argv[1]
zf = zipfile.ZipFile(path)
infos = zf.infolist()
f = open(path, 'rb')
pos = infos[0].header_offset if infos else 0
for i, zi in enumerate(infos):
    def bad(why):
        print('BAD', i, zi.filename, why); sys.exit(0)
    if zi.header_offset != pos: bad('header at %d, expected %d' % (zi.header_offset, pos))
    f.seek(pos)
    h = f.read(30)
    sig, ver, flags, method, t, d, crc, cs, us, nl, el = struct.unpack('<IHHHHHIIIHH', h)
    if sig != 0x04034b50: bad('no local header signature')
    name = f.read(nl); extra = f.read(el)
    if name != zi.orig_filename.encode('utf-8' if zi.flag_bits & 0x800 else 'cp437'): bad('name differs')
    if flags != zi.flag_bits or method != zi.compress_type: bad('flags or method differ')
    if ((d >> 9) + 1980, (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2) != zi.date_time: bad('time differs')
    z64 = False; k = 0
    while k + 4 <= len(extra):
        tag, ln = struct.unpack('<HH', extra[k:k+4])
        if tag == 1:
            z64 = True
            if ln < 16 or (cs, us) != (0xFFFFFFFF, 0xFFFFFFFF): bad('ZIP64 field without both sizes')
        k += 4 + ln
    pos = f.tell() + zi.compress_size
    if flags & 8:
        if (crc, cs, us) != (0, 0xFFFFFFFF if z64 else 0, 0xFFFFFFFF if z64 else 0): bad('sizes in local header')
        f.seek(pos)
        n = 8 if z64 or zi.compress_size >= 0xFFFFFFFF or zi.file_size >= 0xFFFFFFFF else 4
        dd = f.read(4 + 4 + 2 * n)
        dsig, dcrc = struct.unpack('<II', dd[:8])
        dcs, dus = struct.unpack('<QQ' if n == 8 else '<II', dd[8:])
        if dsig != 0x08074b50: bad('no descriptor signature')
        if (dcrc, dcs, dus) != (zi.CRC, zi.compress_size, zi.file_size): bad('descriptor %r' % ((dcrc, dcs, dus),))
        pos += len(dd)
    elif (crc, cs, us) != (zi.CRC, zi.compress_size, zi.file_size): bad('local header sizes')
f.seek(pos)
if infos and f.read(4) != b'PK': bad('central directory not behind the last entry')
print('WALKED', len(infos))
)PY";

// "WALKED <n>" when every entry is laid out as it should be, else "BAD ...".
inline std::string PyWalk(const kvtest::TempDir& dir, const std::string& zip) {
  std::string script = dir.sub("walk.py");
  kvtest::WriteBytes(script, kPyWalker);
  Run r = Shell(Python() + " " + Quote(script) + " " + Quote(zip));
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// How many entries Python's zipfile lists; -1 when it cannot open the archive.
inline long PyCount(const std::string& zip) {
  Run r =
      Shell(Python() + " -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " + Quote(zip));
  return r.exitCode == 0 ? std::atol(r.out.c_str()) : -1;
}

// The classic end record at the very end of an archive without comment.
struct EndRecord {
  bool found = false;
  unsigned count = 0;         // entries, 0xFFFF when the ZIP64 record holds the number
  bool zip64Locator = false;  // the ZIP64 locator precedes it
};

inline EndRecord ReadEndRecord(const std::string& zip) {
  EndRecord e;
  std::ifstream in(zip, std::ios::binary | std::ios::ate);
  const long long size = in ? static_cast<long long>(in.tellg()) : 0;
  if (size < 22) return e;
  const long long from = size < 42 ? 0 : size - 42;
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  std::string end = tail.substr(tail.size() - 22);
  if (!in || end.compare(0, 4, "PK\x05\x06") != 0) return e;
  e.found = true;
  e.count = static_cast<unsigned char>(end[10]) | static_cast<unsigned char>(end[11]) << 8;
  e.zip64Locator = tail.size() == 42 && tail.compare(0, 4, "PK\x06\x07") == 0;
  return e;
}

// Extra-field blocks by tag.
inline std::map<unsigned, std::string> ExtraBlocks(const std::string& extra) {
  std::map<unsigned, std::string> m;
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    unsigned tag = static_cast<unsigned char>(extra[i]) | static_cast<unsigned char>(extra[i + 1]) << 8;
    size_t len = static_cast<unsigned char>(extra[i + 2]) | static_cast<unsigned char>(extra[i + 3]) << 8;
    m[tag] = extra.substr(i + 4, len);
    i += 4 + len;
  }
  return m;
}

inline long long LeSigned32(const std::string& b, size_t at) {
  unsigned v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return static_cast<int>(v);
}

}  // namespace zipt

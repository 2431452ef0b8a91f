#include "engine/RunHistory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/EngineTexts.h"
#include "engine/FsHelpers.h"
#include "engine/RunLock.h"
#include "engine/SyncState.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/TreeOps.h"
#include "resources/ActiveResourceModule.h"

namespace velm {

namespace {

constexpr std::size_t kRunLineFields = 14;  // the tag and 13 numbers
constexpr wchar_t kCrLf[] = L"\r\n";
constexpr wchar_t kSeparator[] = L" \u00B7 ";

void AppendDecimal(std::wstring& out, uint64_t value) {
  wchar_t digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendField(std::wstring& out, uint64_t value) {
  out += L'\t';
  AppendDecimal(out, value);
}

uint64_t NonNegative(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

// The C library's reading of an unsigned decimal: leading blanks, digits up to
// the first other character, 0 without digits.
uint64_t ParseDecimal(const std::wstring& text) {
  return static_cast<uint64_t>(std::wcstoull(text.c_str(), nullptr, 10));
}

int32_t Count32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Cut at every LF, CRs at the end of each piece removed, empty pieces dropped.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
  std::vector<std::wstring_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::wstring Narrow2Wide(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return out;
}

std::wstring FormatStartTime(int64_t startMs) {
  kv::os::LocalTime t;
  if (!kv::os::LocalTimeFromUnixMs(startMs < 0 ? 0 : startMs, t)) t = kv::os::LocalTime{};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
  return Narrow2Wide(buf);
}

void AppendSigned(std::wstring& out, int32_t value) { out += std::to_wstring(value); }

// Where an escaped error field's "\|" stands (npos without one): a backslash
// that starts an escape of its own is skipped with the character it escapes.
std::size_t OtherSpellingAt(std::wstring_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'\\') continue;
    if (text[i + 1] == L'|') return i;
    ++i;
  }
  return std::wstring_view::npos;
}

}  // namespace

bool operator==(const RunRecord& a, const RunRecord& b) {
  auto sameErrors = [&] {
    return std::equal(a.errors.begin(), a.errors.end(), b.errors.begin(), b.errors.end(),
                      [](const RunError& x, const RunError& y) {
                        return x.code == y.code && x.path == y.path && x.folder == y.folder && x.other == y.other;
                      });
  };
  return a.startMs == b.startMs && a.endMs == b.endMs && a.mode == b.mode && a.fullScan == b.fullScan &&
         a.aborted == b.aborted && a.guardTripped == b.guardTripped && a.copied == b.copied && a.deleted == b.deleted &&
         a.skipped == b.skipped && a.failed == b.failed && a.renamed == b.renamed && a.versioned == b.versioned &&
         a.retries == b.retries && a.bytesCopied == b.bytesCopied && a.heldDeletes == b.heldDeletes &&
         a.guardReason == b.guardReason && a.guardSeen[0] == b.guardSeen[0] && a.guardSeen[1] == b.guardSeen[1] &&
         a.guardMaxFiles == b.guardMaxFiles && a.guardPercent == b.guardPercent && a.startFailed == b.startFailed &&
         a.interrupted == b.interrupted && a.notDone == b.notDone && a.conflicts == b.conflicts &&
         a.conflictCopies == b.conflictCopies && a.stateMismatch == b.stateMismatch && a.leftOut == b.leftOut &&
         sameErrors();
}

RunRecord RunRecordFromStats(const RunStats& stats) {
  RunRecord r;
  r.copied = stats.copied;
  r.deleted = stats.deleted;
  r.skipped = stats.skipped;
  r.failed = stats.failed;
  r.renamed = stats.renamed;
  r.versioned = stats.versioned;
  r.retries = stats.retries;
  r.bytesCopied = stats.bytesCopied;
  const std::size_t n = std::min(stats.errors.size(), kMaxHistoryErrors);
  r.errors.assign(stats.errors.begin(), stats.errors.begin() + static_cast<std::ptrdiff_t>(n));
  r.leftOut = stats.leftOut;
  return r;
}

std::wstring FormatRunLine(const RunRecord& record) {
  std::wstring line = kRunLineTag;
  AppendField(line, NonNegative(record.startMs));
  AppendField(line, NonNegative(record.endMs));
  AppendField(line, NonNegative(record.mode));
  // A run that could not start reads as aborted to a reader that does not
  // know its own flag.
  AppendField(line,
              (record.fullScan ? 1u : 0u) | (record.aborted || record.startFailed || record.interrupted ? 2u : 0u) |
                  (record.guardTripped ? 4u : 0u) | (record.startFailed ? 8u : 0u) | (record.interrupted ? 16u : 0u));
  for (int32_t count : {record.copied, record.deleted, record.skipped, record.failed, record.renamed, record.versioned,
                        record.retries}) {
    AppendField(line, NonNegative(count));
  }
  AppendField(line, record.bytesCopied);
  AppendField(line, record.heldDeletes);
  const std::size_t n = std::min(record.errors.size(), kMaxHistoryErrors);
  for (std::size_t i = 0; i < n; ++i) {
    AppendField(line, static_cast<uint32_t>(record.errors[i].code));
    line += L':';
    line += EscapeFileField(record.errors[i].path);
    // A folder's path ends with a separator, which no file's path does.
    if (record.errors[i].folder && !record.errors[i].path.empty()) line += L'/';
    // The other spelling after "\|", which the escaped path never holds.
    if (!record.errors[i].other.empty()) {
      line += L"\\|";
      line += EscapeFileField(record.errors[i].other);
    }
  }
  if (record.notDone > 0) {
    line += L"\tn=";
    AppendDecimal(line, NonNegative(record.notDone));
  }
  if (record.conflicts > 0) {
    line += L"\tk=";
    AppendDecimal(line, NonNegative(record.conflicts));
  }
  if (record.stateMismatch) line += L"\tm=1";
  if (record.guardTripped && record.guardReason > 0) {
    const std::pair<wchar_t, uint64_t> guard[] = {{L'h', NonNegative(record.guardReason)},
                                                  {L'a', record.guardSeen[0]},
                                                  {L'b', record.guardSeen[1]},
                                                  {L'x', NonNegative(record.guardMaxFiles)},
                                                  {L'y', NonNegative(record.guardPercent)}};
    for (const auto& [tag, value] : guard) {
      line += L'\t';
      line += tag;
      line += L'=';
      AppendDecimal(line, value);
    }
  }
  const std::size_t c = std::min(record.conflictCopies.size(), kMaxHistoryErrors);
  for (std::size_t i = 0; i < c; ++i) {
    line += L"\tc=";
    line += EscapeFileField(record.conflictCopies[i].path);
    line += L"\tv=";
    line += EscapeFileField(record.conflictCopies[i].copy);
  }
  const std::pair<wchar_t, int32_t> leftOut[] = {{L'l', record.leftOut.links},
                                                 {L's', record.leftOut.special},
                                                 {L'r', record.leftOut.reserved},
                                                 {L'g', record.leftOut.vanished}};
  for (const auto& [tag, count] : leftOut) {
    if (count <= 0) continue;
    line += L'\t';
    line += tag;
    line += L'=';
    AppendDecimal(line, NonNegative(count));
  }
  const std::size_t o = std::min(record.leftOut.names.size(), kMaxRunErrors);
  for (std::size_t i = 0; i < o; ++i) {
    line += L"\to=";
    line += EscapeFileField(record.leftOut.names[i]);
  }
  return line;
}

bool ParseRunLine(const std::wstring& line, RunRecord& record) {
  if (line.size() > kMaxHistoryLineLength) return false;
  std::vector<std::wstring> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tab = line.find(L'\t', pos);
    fields.emplace_back(line, pos, tab == std::wstring::npos ? std::wstring::npos : tab - pos);
    if (tab == std::wstring::npos) break;
    pos = tab + 1;
  }
  if (fields.size() < kRunLineFields || fields[0] != kRunLineTag) return false;

  RunRecord r;
  r.startMs = static_cast<int64_t>(ParseDecimal(fields[1]));
  r.endMs = static_cast<int64_t>(ParseDecimal(fields[2]));
  r.mode = static_cast<int32_t>(std::min<uint64_t>(ParseDecimal(fields[3]), 2));
  const uint64_t flags = ParseDecimal(fields[4]);
  r.fullScan = (flags & 1) != 0;
  r.aborted = (flags & 2) != 0;
  r.guardTripped = (flags & 4) != 0;
  r.startFailed = (flags & 8) != 0;
  r.interrupted = (flags & 16) != 0;
  if (r.startFailed) r.aborted = false;
  r.copied = Count32(ParseDecimal(fields[5]));
  r.deleted = Count32(ParseDecimal(fields[6]));
  r.skipped = Count32(ParseDecimal(fields[7]));
  r.failed = Count32(ParseDecimal(fields[8]));
  r.renamed = Count32(ParseDecimal(fields[9]));
  r.versioned = Count32(ParseDecimal(fields[10]));
  r.retries = Count32(ParseDecimal(fields[11]));
  r.bytesCopied = ParseDecimal(fields[12]);
  r.heldDeletes = ParseDecimal(fields[13]);
  for (std::size_t i = kRunLineFields; i < fields.size(); ++i) {
    const std::wstring& field = fields[i];
    if (field.size() >= 2 && field[1] == L'=' && ((field[0] >= L'a' && field[0] <= L'z'))) {
      const std::wstring_view value = std::wstring_view(field).substr(2);
      if (field[0] == L'n') {
        r.notDone = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'm') {
        r.stateMismatch = ParseDecimal(std::wstring(value)) != 0;
      } else if (field[0] == L'h') {
        r.guardReason = static_cast<int32_t>(std::min<uint64_t>(ParseDecimal(std::wstring(value)), 3));
      } else if (field[0] == L'a') {
        r.guardSeen[0] = ParseDecimal(std::wstring(value));
      } else if (field[0] == L'b') {
        r.guardSeen[1] = ParseDecimal(std::wstring(value));
      } else if (field[0] == L'x') {
        r.guardMaxFiles = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'y') {
        r.guardPercent = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'k') {
        r.conflicts = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'c' && r.conflictCopies.size() < kMaxHistoryErrors) {
        RunConflict conflict;
        if (!UnescapeFileField(value, conflict.path)) return false;
        r.conflictCopies.push_back(std::move(conflict));
      } else if (field[0] == L'v' && !r.conflictCopies.empty() && r.conflictCopies.back().copy.empty()) {
        if (!UnescapeFileField(value, r.conflictCopies.back().copy)) return false;
      } else if (field[0] == L'l') {
        r.leftOut.links = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L's') {
        r.leftOut.special = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'r') {
        r.leftOut.reserved = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'g') {
        r.leftOut.vanished = Count32(ParseDecimal(std::wstring(value)));
      } else if (field[0] == L'o' && r.leftOut.names.size() < kMaxRunErrors) {
        std::wstring name;
        if (!UnescapeFileField(value, name)) return false;
        r.leftOut.names.push_back(std::move(name));
      }
      continue;
    }
    if (r.errors.size() >= kMaxHistoryErrors) continue;
    const std::size_t colon = field.find(L':');
    if (field.empty() || colon == std::wstring::npos) continue;
    RunError error;
    error.code = Count32(static_cast<uint32_t>(ParseDecimal(field.substr(0, colon))));
    std::wstring_view text = std::wstring_view(field).substr(colon + 1);
    const std::size_t split = OtherSpellingAt(text);
    if (split != std::wstring_view::npos) {
      if (!UnescapeFileField(text.substr(split + 2), error.other)) return false;
      text = text.substr(0, split);
    }
    if (!UnescapeFileField(text, error.path)) return false;
    if (error.path.size() > 1 && error.path.back() == L'/') {
      error.path.pop_back();
      error.folder = true;
    }
    r.errors.push_back(std::move(error));
  }
  record = std::move(r);
  return true;
}

int32_t StateFolderError(uint32_t cause) {
  if (cause == 0 || cause > 0xFFFFF) cause = kv::os::kErrWriteFault;
  return kStateFolderErrorBase | static_cast<int32_t>(cause);
}

bool IsStateFolderError(int32_t code) { return (code & ~0xFFFFF) == kStateFolderErrorBase; }

uint32_t StateFolderErrorCause(int32_t code) { return static_cast<uint32_t>(code & 0xFFFFF); }

void RecordStateFolderError(RunStats& stats, const std::wstring& stateFolder, uint32_t cause) {
  MirrorOp op;
  op.path = stateFolder;
  // The folder is no path of the backup's to look at again.
  std::function<void(const std::wstring&)> onError = std::move(stats.onError);
  stats.onError = nullptr;
  RecordError(op, static_cast<uint32_t>(StateFolderError(cause)), stats);
  stats.onError = std::move(onError);
}

namespace {

// Moves the history that cannot be read to a free name beside it.
bool KeepAside(const std::wstring& path, std::wstring& keptAs) {
  for (int n = 1; n <= 99; ++n) {
    std::wstring candidate = path + L".unreadable";
    if (n > 1) candidate += L"." + std::to_wstring(n);
    if (kv::os::MoveNoReplace(path, candidate)) {
      keptAs = candidate;
      return true;
    }
    const uint32_t code = kv::os::GetLastError();
    if (code != kv::os::kErrAlreadyExists && code != kv::os::kErrFileExists) return false;
  }
  return false;
}

}  // namespace

bool AppendRunRecord(const std::wstring& stateFolder, const MirrorPair& pair, const RunRecord& given) {
  const std::wstring path = StateFilePath(stateFolder, pair, kHistorySuffix);
  std::wstring old;
  RunRecord record = given;
  bool unreadable = !ReadTextFile(path, old);
  if (unreadable) {
    const uint32_t code = kv::os::GetLastError();
    old.clear();
    unreadable = code != kv::os::kErrFileNotFound && code != kv::os::kErrPathNotFound;
  }
  std::wstring keptAs;
  if (unreadable) {
    if (!KeepAside(path, keptAs)) {
      if (kv::os::GetLastError() == 0) kv::os::SetLastError(kv::os::kErrWriteFault);
      return false;
    }
    // Said once, in the line that starts the new file.
    if (record.errors.size() >= kMaxHistoryErrors) record.errors.resize(kMaxHistoryErrors - 1);
    record.errors.push_back(RunError{kHistoryKeptAsideError, keptAs});
  }
  std::vector<std::wstring_view> lines = SplitLines(old);
  const std::wstring newLine = FormatRunLine(record);
  lines.push_back(newLine);
  const std::size_t first = lines.size() > kMaxHistoryRuns ? lines.size() - kMaxHistoryRuns : 0;

  std::wstring text;
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    text += L'\n';
  }
  // WriteTextFileAtomic creates the folders above path.
  if (WriteTextFileAtomic(path, text)) return true;
  // Nothing took its place: the file kept aside goes back, to be tried again.
  const uint32_t code = kv::os::GetLastError();
  if (!keptAs.empty()) (void)kv::os::MoveNoReplace(keptAs, path);
  kv::os::SetLastError(code);
  return false;
}

bool LoadRunHistory(const std::wstring& stateFolder, const MirrorPair& pair, std::vector<RunRecord>& runs) {
  runs.clear();
  std::wstring text;
  if (!ReadTextFile(StateFilePath(stateFolder, pair, kHistorySuffix), text)) return false;
  const std::vector<std::wstring_view> lines = SplitLines(text);
  // The writer never keeps more lines than this; a longer file is not ours.
  const std::size_t first = lines.size() > kMaxHistoryRuns ? lines.size() - kMaxHistoryRuns : 0;
  for (std::size_t i = lines.size(); i-- > first;) {
    RunRecord record;
    if (lines[i].size() <= kMaxHistoryLineLength && ParseRunLine(std::wstring(lines[i]), record)) {
      runs.push_back(std::move(record));
    }
  }
  return true;
}

std::wstring FormatRunDuration(int64_t startMs, int64_t endMs) {
  // endMs - startMs can exceed the signed range for damaged records.
  const uint64_t seconds = endMs > startMs ? (static_cast<uint64_t>(endMs) - static_cast<uint64_t>(startMs)) / 1000 : 0;
  char buf[64];
  if (seconds >= 60) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu min", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(seconds));
  }
  return Narrow2Wide(buf);
}

std::wstring FormatRunSize(uint64_t bytes) {
  if (bytes < 1024ULL) return std::to_wstring(bytes) + L" B";
  const double b = static_cast<double>(bytes);
  if (bytes < 1048576ULL) return DecimalText(b / 1024.0, 1) + L" KB";
  if (bytes < 1073741824ULL) return DecimalText(b / 1048576.0, 1) + L" MB";
  return DecimalText(b / 1073741824.0, 2) + L" GB";
}

std::wstring StartFailedText(const RunRecord& record) {
  std::wstring text = IsGermanUI() ? L"Fehlgeschlagen" : L"Failed";
  if (!record.errors.empty()) {
    text += L": ";
    text += ErrorText(static_cast<uint32_t>(record.errors.front().code), record.errors.front().path, std::wstring());
  }
  return text;
}

std::wstring StateMismatchText() {
  return IsGermanUI() ? L"Abgleichsstand passt nicht zu den Ordnern: dieser Lauf l\u00F6scht nichts"
                      : L"The sync state does not match these folders: this run deletes nothing";
}

std::wstring MoreErrorsText(const RunRecord& record) {
  if (record.startFailed || record.failed <= 0 || static_cast<std::size_t>(record.failed) <= record.errors.size())
    return std::wstring();
  return CountText(static_cast<long long>(record.failed) - static_cast<long long>(record.errors.size()),
                   L"\u2026 und %lld weiterer", L"\u2026 und %lld weitere", L"\u2026 and %lld more",
                   L"\u2026 and %lld more");
}

std::wstring NotDoneText(int32_t notDone) {
  return CountText(notDone, L"%lld geplanter Vorgang nicht ausgef\u00FChrt",
                   L"%lld geplante Vorg\u00E4nge nicht ausgef\u00FChrt", L"%lld planned operation not done",
                   L"%lld planned operations not done");
}

std::wstring LeftOutText(const LeftOut& leftOut) {
  const bool german = IsGermanUI();
  std::wstring text;
  auto part = [&](int32_t n, const wchar_t* de1, const wchar_t* deN, const wchar_t* en1, const wchar_t* enN) {
    if (n <= 0) return;
    if (!text.empty()) text += L", ";
    text += std::to_wstring(n) + L" " + (german ? (n == 1 ? de1 : deN) : (n == 1 ? en1 : enN));
  };
  part(leftOut.links, L"symbolischer Link", L"symbolische Links", L"symbolic link", L"symbolic links");
  part(leftOut.special, L"Sonderdatei", L"Sonderdateien", L"special file", L"special files");
  if (!text.empty())
    text += german ? L" nicht gesichert (Kelvaro sichert Dateien und Ordner)"
                   : L" not backed up (Kelvaro backs up files and folders)";
  if (leftOut.reserved > 0) {
    if (!text.empty()) text += L"; ";
    text += german ? L"Der Ordner \u201E_Versionen\u201C der Quelle wurde nicht gesichert: Der Name geh\u00F6rt dem "
                     L"Versionsordner im Ziel. Benennen Sie ihn in der Quelle um."
                   : L"The source's folder '_Versionen' was not backed up: the name belongs to the versions folder in "
                     L"the target. Rename it in the source.";
  }
  if (leftOut.vanished > 0) {
    if (!text.empty()) text += L"; ";
    text +=
        CountText(leftOut.vanished, L"%lld Datei wurde vor dem Kopieren gel\u00F6scht",
                  L"%lld Dateien wurden vor dem Kopieren gel\u00F6scht", L"%lld file was deleted before it was copied",
                  L"%lld files were deleted before they were copied");
  }
  return text;
}

std::wstring ConflictCountText(int32_t conflicts) {
  return CountText(conflicts, L"%lld Konflikt: beide Fassungen behalten", L"%lld Konflikte: beide Fassungen behalten",
                   L"%lld conflict: both versions kept", L"%lld conflicts: both versions kept");
}

std::wstring ConflictCopyText(const RunConflict& conflict) {
  const bool german = IsGermanUI();
  if (conflict.copy.empty())
    return german ? L"auf einer Seite geändert, auf der anderen gelöscht: die geänderte Fassung bleibt"
                  : L"changed on one side, deleted on the other: the changed version stays";
  std::wstring text = german
                          ? L"beide Fassungen in Quelle und Ziel behalten, die der Quelle unter diesem Namen, die des "
                            L"Ziels als "
                          : L"both versions kept in source and target, the source's under this name, the target's "
                            L"as ";
  text += conflict.copy;
  return text;
}

std::wstring FormatRunHistory(const std::vector<MirrorPair>& pairs, const std::vector<std::vector<RunRecord>>& runs,
                              bool onlyProblems) {
  std::wstring out;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    out += pairs[p].src;
    out += L" => ";
    out += pairs[p].dst;
    out += kCrLf;

    bool listed = false;
    if (p < runs.size()) {
      for (const RunRecord& run : runs[p]) {
        if (onlyProblems && run.failed == 0 && !run.aborted && !run.startFailed) continue;
        const bool german = IsGermanUI();
        out += L"  ";
        out += FormatStartTime(run.startMs);
        out += L": ";
        AppendSigned(out, run.copied);
        out += german ? L" kopiert, " : L" copied, ";
        AppendSigned(out, run.deleted);
        out += german ? L" gelöscht, " : L" deleted, ";
        AppendSigned(out, run.skipped);
        out += german ? L" übersprungen, " : L" skipped, ";
        AppendSigned(out, run.failed);
        out += german ? L" Fehler (" : L" failed (";
        out += FormatRunSize(run.bytesCopied);
        out += L", ";
        out += FormatRunDuration(run.startMs, run.endMs);
        out += L')';
        if (run.guardTripped) {
          out += kSeparator;
          out += german ? L"Massenlösch-Bremse (" : L"Delete guard (";
          AppendDecimal(out, run.heldDeletes);
          out += L')';
        }
        if (run.startFailed) {
          out += kSeparator;
          out += StartFailedText(run);
        } else if (run.aborted) {
          out += kSeparator;
          out += german ? L"Abgebrochen" : L"Aborted";
          if (run.notDone > 0) {
            out += L" (";
            out += NotDoneText(run.notDone);
            out += L')';
          }
        }
        if (run.conflicts > 0) {
          out += kSeparator;
          out += ConflictCountText(run.conflicts);
        }
        if (run.stateMismatch) {
          out += kSeparator;
          out += StateMismatchText();
        }
        out += kCrLf;
        if (!run.startFailed) {
          for (const RunError& error : run.errors) {
            out += L"    ! ";
            // The state folder's errors name their file in their text.
            if (!IsStateFolderError(error.code) && error.code != kHistoryKeptAsideError) {
              out += error.path;
              if (error.folder) out += L'/';
              out += L": ";
            }
            out += ErrorText(static_cast<uint32_t>(error.code), error.path, error.other);
            out += kCrLf;
          }
          const std::wstring more = MoreErrorsText(run);
          if (!more.empty()) {
            out += L"    ";
            out += more;
            out += kCrLf;
          }
        }
        if (run.leftOut.Count() > 0) {
          out += L"    - ";
          out += LeftOutText(run.leftOut);
          out += kCrLf;
          for (const std::wstring& name : run.leftOut.names) {
            out += L"      ";
            out += name;
            out += kCrLf;
          }
        }
        for (const RunConflict& conflict : run.conflictCopies) {
          out += L"    ~ ";
          out += conflict.path;
          out += L": ";
          out += ConflictCopyText(conflict);
          out += kCrLf;
        }
        listed = true;
      }
    }
    if (!listed) {
      out += L"  ";
      out += IsGermanUI() ? L"(keine Einträge)" : L"(no entries)";
      out += kCrLf;
    }
    out += kCrLf;
  }
  return out;
}

}  // namespace velm

namespace velm {

namespace {

std::wstring RunMarkerPath(const std::wstring& stateFolder, const MirrorPair& pair) {
  return StateFilePath(stateFolder, pair, kRunMarkerSuffix);
}

}  // namespace

bool WriteRunMarker(const std::wstring& stateFolder, const MirrorPair& pair, int64_t startMs) {
  return kv::os::WritePrivateFileAtomic(RunMarkerPath(stateFolder, pair), std::to_string(NonNegative(startMs)));
}

void RemoveRunMarker(const std::wstring& stateFolder, const MirrorPair& pair) {
  (void)::unlink(kv::os::WideToBytes(RunMarkerPath(stateFolder, pair)).c_str());
}

std::size_t RecordInterruptedRuns(const MirrorOptions& defaults, const std::vector<BackupJob>& jobs) {
  std::size_t recorded = 0;
  for (const BackupJob& job : jobs) {
    const MirrorOptions options = EffectiveOptions(defaults, job.pair);
    const std::wstring path = RunMarkerPath(options.stateFolder, job.pair);
    const std::string bytes = kv::os::WideToBytes(path);
    struct stat st {};
    if (::stat(bytes.c_str(), &st) != 0) continue;
    // A run of another program holds the lock for as long as it runs; its
    // marker is no trace of a death. Looked at again once the lock is ours:
    // that run may have ended meanwhile.
    BackupRunLock lock;
    if (lock.Acquire(options.stateFolder, job.pair, 0, nullptr) != RunLockResult::Locked) continue;
    if (::stat(bytes.c_str(), &st) != 0) continue;
    const int64_t changedMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    std::string text;
    int64_t startMs = changedMs;
    if (kv::os::ReadWholeFile(path, text, 64) && !text.empty() &&
        text.find_first_not_of("0123456789") == std::string::npos)
      startMs = static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
    RunRecord record;
    record.startMs = startMs;
    record.endMs = std::max(startMs, changedMs);
    record.mode = static_cast<int32_t>(options.mode);
    record.aborted = true;
    record.interrupted = true;
    if (!AppendRunRecord(options.stateFolder, job.pair, record)) continue;
    RemoveRunMarker(options.stateFolder, job.pair);
    ++recorded;
  }
  return recorded;
}

}  // namespace velm

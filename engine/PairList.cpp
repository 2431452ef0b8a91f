/*
 * Converts between the backup list and its editable text. ParsePairList cuts the text into lines,
 * splits a line at its separator and passes both halves through CleanPathText. FormatPairList
 * writes the sides through AppendSide, which uses CleanPathText to decide on quoting, so the
 * reader and the writer have to change together. The text carries just the two folders and the
 * enabled mark; CarryPairOverrides fills in the other settings from the old pairs afterwards.
 */
#include "engine/PairList.h"

#include <cwchar>

#include "resources/ActiveResourceModule.h"

namespace velm {

namespace {

// A carriage return counts as blank because lines are cut at '\n' alone, which leaves the '\r' of
// a "\r\n" at the end of the target side.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

// Both texts are format strings with exactly one %u, and the finished message has to fit 255
// characters.
std::wstring LineMessage(const wchar_t* german, const wchar_t* english, uint32_t line) {
  wchar_t buf[256];
  std::swprintf(buf, sizeof buf / sizeof buf[0], IsGermanUI() ? german : english, static_cast<unsigned>(line));
  return buf;
}

// Hands the line number back as the parser's result; lines count from 1, so it cannot be mistaken
// for the 0 of success.
uint32_t Fail(uint32_t line, std::wstring* message, const wchar_t* german, const wchar_t* english) {
  if (message) *message = LineMessage(german, english, line);
  return line;
}

// A side whose plain text would read back as another folder (blanks at its
// ends, enclosing quotes, a blank that only shows once a trailing '/' is
// gone, a '#' that would disable the line) is written in double quotes,
// inside which nothing is trimmed.
void AppendSide(std::wstring& text, const std::wstring& side, bool isSource) {
  // '#' matters for the source alone, because the source begins the line: #old is written as
  // "#old" in quotes, so the line starts with a quote and stays enabled.
  const bool plain = CleanPathText(side) == side && !(isSource && !side.empty() && side.front() == L'#');
  if (plain) {
    text += side;
    return;
  }
  text += L'"';
  text += side;
  text += L'"';
}

}  // namespace

std::wstring FormatPairList(const std::vector<MirrorPair>& pairs) {
  std::wstring text;
  for (const MirrorPair& p : pairs) {
    if (!p.enabled) text += L"# ";
    AppendSide(text, p.src, true);
    text += L" => ";
    AppendSide(text, p.dst, false);
    text += L"\r\n";
  }
  return text;
}

std::wstring CleanPathText(std::wstring_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  std::wstring_view t = text.substr(begin, end - begin);
  // Runs after the trimming, so blanks inside the quotes survive: "/data//x " in quotes keeps its
  // last blank and becomes /data/x plus that blank. A single quote character is left as it is.
  if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"') t = t.substr(1, t.size() - 2);
  std::wstring out;
  out.reserve(t.size());
  for (wchar_t c : t) {
    if (c == L'/' && !out.empty() && out.back() == L'/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == L'/') out.pop_back();
  return out;
}

uint32_t ParsePairList(std::wstring_view text, std::vector<MirrorPair>& pairs, std::wstring* message) {
  return ParsePairList(text, pairs, message, kMaxPairListPairs);
}

uint32_t ParsePairList(std::wstring_view text, std::vector<MirrorPair>& pairs, std::wstring* message,
                       std::size_t maxPairs) {
  pairs.clear();
  if (message) message->clear();
  uint32_t lineNo = 0;
  size_t pos = 0;
  bool more = true;
  while (more) {
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) {
      end = text.size();
      more = false;
    }
    std::wstring_view line = text.substr(pos, end - pos);
    // Goes one past the end of the text after the last line, where more is already false and pos
    // is not used again.
    pos = end + 1;
    ++lineNo;

    if (line.size() > kMaxPairListLineLength) {
      return Fail(lineNo, message, L"Zeile %u ist länger als 32768 Zeichen.",
                  L"Line %u is longer than 32768 characters.");
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size()) continue;
    if (line.find(L'\0') != std::wstring_view::npos) {
      return Fail(lineNo, message, L"Zeile %u enthält ein Zeichen, das in keinem Pfad stehen kann.",
                  L"Line %u holds a character that no path can hold.");
    }

    bool enabled = true;
    if (line[first] == L'#') {
      line.remove_prefix(first + 1);
      enabled = false;
    }

    size_t sep = std::wstring_view::npos;
    size_t sepLen = 0;
    if (line.size() >= 2) {
      // "=>" is looked for first, so a line that has it may hold '|' in a path. The first one
      // splits: "a => b => c" gives the target "b => c".
      sep = line.find(L"=>");
      sepLen = 2;
    }
    if (sep == std::wstring_view::npos) {
      sep = line.find(L'|');
      sepLen = 1;
    }
    if (sep == std::wstring_view::npos) {
      return Fail(lineNo, message, L"Zeile %u: Quelle und Ziel müssen durch \"=>\" oder \"|\" getrennt sein.",
                  L"Line %u: source and target must be separated by \"=>\" or \"|\".");
    }

    MirrorPair pair;
    pair.src = CleanPathText(line.substr(0, sep));
    pair.dst = CleanPathText(line.substr(sep + sepLen));
    pair.enabled = enabled;
    if (pair.src.empty() || pair.dst.empty()) {
      return Fail(lineNo, message, L"Zeile %u: Quelle und Ziel dürfen nicht leer sein.",
                  L"Line %u: source and target must not be empty.");
    }
    // Sides are compared as typed, so one with a placeholder is compared as plain text here;
    // ValidatePair repeats the test on resolved folders.
    if (IsSameOrNested(pair.src, pair.dst) || IsSameOrNested(pair.dst, pair.src)) {
      return Fail(lineNo, message, L"Zeile %u: Quelle und Ziel dürfen nicht gleich sein oder ineinander liegen.",
                  L"Line %u: source and target must not be identical or nested.");
    }
    // Checked after the other rules, so a faulty surplus line reports its own fault. Blank lines
    // do not count towards the limit.
    if (pairs.size() >= maxPairs) {
      const std::wstring count = std::to_wstring(maxPairs);
      const std::wstring german = L"Zeile %u: Es sind höchstens " + count + L" Sicherungen möglich.";
      const std::wstring english = L"Line %u: at most " + count + L" backups are possible.";
      return Fail(lineNo, message, german.c_str(), english.c_str());
    }
    pairs.push_back(std::move(pair));
  }
  return 0;
}

void CarryPairOverrides(std::vector<MirrorPair>& newPairs, const std::vector<MirrorPair>& oldPairs) {
  // Matching is by exact text. A per-backup setting added to MirrorPair has to be copied here too,
  // or editing the list resets it to its default.
  for (MirrorPair& n : newPairs) {
    for (const MirrorPair& o : oldPairs) {
      if (o.src != n.src || o.dst != n.dst) continue;
      n.deleteExtra = o.deleteExtra;
      n.deleteMode = o.deleteMode;
      n.excludes = o.excludes;
      n.includes = o.includes;
      n.mode = o.mode;
      n.conflict = o.conflict;
      n.run = o.run;
      n.intervalMin = o.intervalMin;
      n.dailyMinute = o.dailyMinute;
      n.speed = o.speed;
      n.archiveToZip = o.archiveToZip;
      n.zipLevel = o.zipLevel;
      n.zipPassword = o.zipPassword;
      n.saveZipPassword = o.saveZipPassword;
      n.zipTimestamp = o.zipTimestamp;
      n.zipEncrypt = o.zipEncrypt;
      n.zipPasswordInFile = o.zipPasswordInFile;
      n.zipPasswordKey = o.zipPasswordKey;
      break;
    }
  }
}

}  // namespace velm

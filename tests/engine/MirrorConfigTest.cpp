/*
 * Checks that a backup configuration, one set of defaults and a list of jobs, survives saving and
 * reading in two forms: a versioned binary block through CArchive and an XML tree. FullDefaults
 * and FullJobs supply the values, StoreBinary and LoadBinary or XmlText and ReadXml carry them
 * through, and ExpectOptionsEqual and ExpectJobsEqual compare the result. Old and damaged blocks
 * are put together with Bytes, so that the expected layout does not depend on the writer being
 * tested. The last groups test the helpers underneath: pattern text, password scramble and
 * optional values.
 */
#include "engine/MirrorConfig.h"
#include "platform/os/SettingsStore.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/PatternText.h"
#include "engine/Patterns.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/MemFile.h"
#include "platform/os/Encoding.h"
#include "support/TempDir.h"
#include "support/EnvGuard.h"

namespace velm {
// Readable failure output; the password itself stays out of it.
void PrintTo(const MirrorPair& p, std::ostream* os) {
  *os << "{src=" << kv::os::ToUtf8(p.src) << " dst=" << kv::os::ToUtf8(p.dst) << " enabled=" << p.enabled
      << " deleteExtra=" << (p.deleteExtra ? int(*p.deleteExtra) : -9)
      << " deleteMode=" << (p.deleteMode ? int(*p.deleteMode) : -9)
      << " excludes=" << (p.excludes ? kv::os::ToUtf8(*p.excludes) : "<unset>")
      << " includes=" << (p.includes ? kv::os::ToUtf8(*p.includes) : "<unset>")
      << " mode=" << (p.mode ? int(*p.mode) : -9) << " conflict=" << (p.conflict ? int(*p.conflict) : -9)
      << " run=" << (p.run ? int(*p.run) : -9) << " intervalMin=" << (p.intervalMin ? *p.intervalMin : -9)
      << " dailyMinute=" << (p.dailyMinute ? *p.dailyMinute : -9) << " speed=" << (p.speed ? int(*p.speed) : -9)
      << " archiveToZip=" << p.archiveToZip << " zipLevel=" << p.zipLevel << " passwordLength=" << p.zipPassword.size()
      << " saveZipPassword=" << p.saveZipPassword << " zipTimestamp=" << p.zipTimestamp
      << " zipEncrypt=" << p.zipEncrypt << " zipPasswordInFile=" << p.zipPasswordInFile
      << " zipPasswordKey=" << kv::os::ToUtf8(p.zipPasswordKey) << "}";
}
}  // namespace velm

namespace {

using kvtest::EnvGuard;

using velm::BackupJob;
using velm::ConflictRule;
using velm::DeleteMode;
using velm::MirrorOptions;
using velm::MirrorPair;
using velm::Schedule;
using velm::Speed;
using velm::SyncMode;

// KV_SOURCE_DIR has to be defined by the build as a string literal. The folder lies in the source
// tree, so golden files that are written anew replace the ones kept there.
const std::string kGoldenDir = std::string(KV_SOURCE_DIR) + "/tests/engine/golden/";

// The readers start from MakeDefaultMirrorOptions, which creates the default
// state folder: keep it inside the test's own folder.
class MirrorConfigTest : public ::testing::Test {
 protected:
  // Must stay declared before state_: members are initialised in order of declaration, and state_
  // takes this folder's path. On destruction the order is reversed, so the environment guard goes
  // before the folder does.
  kvtest::TempDir tmp_;
  EnvGuard state_{"XDG_STATE_HOME", tmp_.path()};
};

// The first argument is what was read, the second what is expected. The list is kept by hand: a
// field added to MirrorOptions has to be added here too, or its loss in a round trip goes
// unnoticed. It also holds batchDelayMs, bytesPerSecond and stateFolder, which neither form stores
// but which reading resets.
void ExpectOptionsEqual(const MirrorOptions& a, const MirrorOptions& e) {
// EXPECT lets the comparison go on after a difference, and #f puts the field's name into the
// message, so one run lists each field that differs.
#define KV_FIELD(f) EXPECT_EQ(a.f, e.f) << #f
  KV_FIELD(excludes);
  KV_FIELD(deleteExtra);
  KV_FIELD(batchDelayMs);
  KV_FIELD(deleteMode);
  KV_FIELD(keepDays);
  KV_FIELD(keepCount);
  KV_FIELD(guardMaxFiles);
  KV_FIELD(guardPercent);
  KV_FIELD(mode);
  KV_FIELD(conflict);
  KV_FIELD(includes);
  KV_FIELD(minSize);
  KV_FIELD(maxSize);
  KV_FIELD(olderThanDays);
  KV_FIELD(newerThanDays);
  KV_FIELD(skipHidden);
  KV_FIELD(skipSystem);
  KV_FIELD(run);
  KV_FIELD(intervalMin);
  KV_FIELD(dailyMinute);
  KV_FIELD(notOnBattery);
  KV_FIELD(speed);
  KV_FIELD(bytesPerSecond);
  KV_FIELD(retryCount);
  KV_FIELD(retryWaitMs);
  KV_FIELD(timeToleranceSec);
  KV_FIELD(ignoreDstShift);
  KV_FIELD(verifyHash);
  KV_FIELD(compareHash);
  KV_FIELD(copyAcl);
  KV_FIELD(useVss);
  KV_FIELD(stateFolder);
#undef KV_FIELD
}

void ExpectJobsEqual(const std::vector<BackupJob>& a, const std::vector<BackupJob>& e) {
  // Differing sizes end this helper before the loop could index past the shorter list. The calling
  // test goes on, since ASSERT leaves only the function it stands in.
  ASSERT_EQ(a.size(), e.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, e[i].name) << "job " << i;
    EXPECT_EQ(a[i].pair, e[i].pair) << "job " << i;
  }
}

// Every stored option away from its default; a default pattern with a blank
// and one with ';' so that the quoting is exercised.
MirrorOptions FullDefaults() {
  // Starting from the defaults leaves the fields that are not stored at the values a reader gives
  // them, so a round trip can be compared as a whole. The call touches the default state folder,
  // so it belongs inside a MirrorConfigTest.
  MirrorOptions o = velm::MakeDefaultMirrorOptions();
  o.excludes = {L"*.tmp", L"My Documents/cache", L"a;b", L"~*"};
  o.includes = {L"*.doc*", L"/Projekte"};
  o.deleteExtra = false;
  o.deleteMode = DeleteMode::Recycle;
  o.keepDays = 14;
  o.keepCount = 5;
  o.guardMaxFiles = 250;
  o.guardPercent = 40;
  o.mode = SyncMode::TwoWay;
  o.conflict = ConflictRule::Both;
  o.minSize = 1024;
  // Eight different bytes: a value cut to 32 bits, or one with swapped halves or bytes, cannot
  // come back equal.
  o.maxSize = 0x0123456789ABCDEFull;
  o.olderThanDays = 3;
  o.newerThanDays = 400;
  o.skipHidden = true;
  o.skipSystem = true;
  o.run = Schedule::Daily;
  o.intervalMin = 15;
  // 1439 is 23 * 60 + 59, the last minute of a day and the upper end of the field's range.
  o.dailyMinute = 1439;
  o.notOnBattery = true;
  o.speed = Speed::Full;
  o.retryCount = 7;
  o.retryWaitMs = 2500;
  o.timeToleranceSec = -1;
  o.ignoreDstShift = true;
  o.verifyHash = true;
  o.compareHash = true;
  o.copyAcl = true;
  o.useVss = true;
  return o;
}

// FullDefaults as a reader gives them back: its negative time tolerance is
// out of range and reads as none.
MirrorOptions FullDefaultsAsRead() {
  MirrorOptions o = FullDefaults();
  o.timeToleranceSec = 0;
  return o;
}

// The first job sets every override and every ZIP setting, with its password
// saved; the second sets none and holds a password that is not to be saved.
std::vector<BackupJob> FullJobs() {
  std::vector<BackupJob> jobs(2);
  jobs[0].name = L"Fotos Büro";
  MirrorPair& p = jobs[0].pair;
  p.src = L"/home/anna/Bilder";
  p.dst = L"/media/anna/USB Stick/Bilder";
  p.deleteExtra = false;
  p.deleteMode = DeleteMode::Permanent;
  // An override holds pattern text as typed, not a list. The quotes, the blank and the semicolon
  // must come back unchanged, without being parsed and joined again.
  p.excludes = L"*.bak \"Neuer Ordner\";thumbs.db";
  // Set but empty is not the same as unset: the job overrides the default patterns with none. A
  // form that dropped empty texts would turn this back into an unset override.
  p.includes = L"";
  p.mode = SyncMode::Update;
  p.conflict = ConflictRule::Source;
  p.run = Schedule::Interval;
  p.intervalMin = 90;
  p.dailyMinute = 300;
  p.speed = Speed::Low;
  p.archiveToZip = true;
  p.zipLevel = 9;
  p.zipPassword = L"Geheim ß!";
  p.zipEncrypt = true;
  p.saveZipPassword = true;
  p.zipPasswordInFile = true;  // the user agreed to the file's form
  p.zipTimestamp = true;
  jobs[1].name = L"Dokumente";
  jobs[1].pair.src = L"/home/anna/Dokumente";
  jobs[1].pair.dst = L"/mnt/nas/Dokumente";
  jobs[1].pair.enabled = false;
  jobs[1].pair.zipLevel = 0;
  jobs[1].pair.zipPassword = L"nicht speichern";
  // The wish for encryption is stored apart from the password, so it must come back true for this
  // job although its password is dropped.
  jobs[1].pair.zipEncrypt = true;
  return jobs;
}

// SerializeMirrorConfig both stores and loads, and so takes its arguments by non-const reference.
// Passing by value here allows temporaries and keeps the caller's objects out of its reach.
std::vector<BYTE> StoreBinary(MirrorOptions o, std::vector<BackupJob> jobs) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    velm::SerializeMirrorConfig(ar, o, jobs);
    // The archive buffers what is written, so it has to be closed before the bytes are taken from
    // the file; otherwise the end of the block could be missing.
    ar.Close();
  }
  return file.GetBytes();
}

// Loads bytes into o and jobs; returns what is left after the block.
size_t LoadBinary(const std::vector<BYTE>& bytes, MirrorOptions& o, std::vector<BackupJob>& jobs) {
  CMemFile file(bytes.data(), bytes.size());
  CArchive ar(&file, CArchive::load);
  velm::SerializeMirrorConfig(ar, o, jobs);
  // Zero means that the reader stopped exactly at the end of the block. That matters because a
  // project file goes on behind it, and a reader that is off by one byte would misread what
  // follows. An archive exception passes through to the caller, in which case nothing is returned.
  return static_cast<size_t>(ar.GetBytesRemaining());
}

// The cause of the archive exception that f throws, or -1 when none.
template <typename F>
int ArchiveFailure(F&& f) {
  // MFC exceptions are thrown as pointers and are released with Delete, so the cause is copied out
  // first. An exception of another type is not caught here and fails the test.
  try {
    f();
  } catch (CArchiveException* e) {
    const int cause = e->m_cause;
    EXPECT_FALSE(e->GetErrorMessage().IsEmpty());
    e->Delete();
    return cause;
  }
  return -1;
}

// The two arguments keep whatever state the failed load left them in, so that the caller can check
// that they were not touched.
int LoadFailure(const std::vector<BYTE>& bytes, MirrorOptions& o, std::vector<BackupJob>& jobs) {
  return ArchiveFailure([&] { LoadBinary(bytes, o, jobs); });
}

std::string XmlText(const MirrorOptions& o, const std::vector<BackupJob>& jobs) {
  // Below a root element, as the project file embeds it.
  tinyxml2::XMLDocument doc;
  // The element belongs to the document, which frees it. Its name plays no part in reading:
  // ReadXml hands over whatever the root element is, and other tests call it R.
  tinyxml2::XMLElement* root = doc.NewElement("ProjektRoot");
  doc.InsertEndChild(root);
  velm::WriteMirrorConfigXml(root, o, jobs);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

void ReadXml(const std::string& text, MirrorOptions& o, std::vector<BackupJob>& jobs) {
  tinyxml2::XMLDocument doc;
  // A text that does not parse ends this helper before the reader runs, so the caller's options
  // and jobs then stay as they were.
  ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
  velm::ReadMirrorConfigXml(doc.RootElement(), o, jobs);
}

// Golden files are made from the code once (KV_WRITE_GOLDEN=1) and checked
// by hand against the stored layout; afterwards every run compares with them.
std::string Golden(const std::string& name, const std::string& produced) {
  const std::string path = kGoldenDir + name;
  // With the variable set, the file is overwritten and read straight back, so the comparison in
  // the caller says nothing in that run. Without it, the produced text is ignored and the stored
  // file is returned. After a deliberate change of the layout, write the files once, check them by
  // hand, then run again without the variable.
  if (std::getenv("KV_WRITE_GOLDEN")) kvtest::WriteBytes(path, produced);
  return kvtest::ReadBytes(path);
}

// The length comes from the iterators, so zero bytes inside the block are kept.
std::string AsString(const std::vector<BYTE>& b) { return std::string(b.begin(), b.end()); }

// The stored byte layout, built by hand, independent of the code under test.
struct Bytes {
  // Each method appends to this vector and returns the object, so that a block reads as one chain
  // in stored order.
  std::vector<BYTE> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    return *this;
  }
  // The wide parameter takes both negative numbers and bit patterns. The cast gives the two's
  // complement, stored low byte first: 5 becomes 05 00 00 00 and -2 becomes FE FF FF FF.
  Bytes& i32(std::int64_t v) {
    for (int i = 0; i < 4; ++i) u8((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8((v >> (8 * i)) & 0xFF);
    return *this;
  }
  // Unicode CString below 255 units: FF, FFFE, length byte, UTF-16LE.
  Bytes& str(std::u16string_view s) {
    // The length counts UTF-16 units, not bytes: "x" becomes FF FE FF 01 78 00. Longer texts need
    // another length form, which this helper does not write, so keep its input below 255 units.
    u8(0xFF).u8(0xFE).u8(0xFF).u8(static_cast<unsigned>(s.size()));
    for (char16_t c : s) u8(c & 0xFF).u8(c >> 8);
    return *this;
  }
  // The 8-bit CString form older writers used.
  Bytes& str8(std::string_view s) {
    // One length byte and then the characters: "~*" becomes 02 7E 2A. There is no marker in front,
    // which is how a reader tells this form from the 16-bit one.
    u8(static_cast<unsigned>(s.size()));
    for (char c : s) u8(static_cast<unsigned char>(c));
    return *this;
  }
};

// Options items 2..29 with values away from the defaults.
void PutOldDefaults(Bytes& w) {
  // One text in the 8-bit form and one in the 16-bit form, so that a reader has to decide for each
  // text and not once for the block. The quotes keep "a b" together as a single pattern.
  w.str8("*.tmp;~*").str(u"\"a b\"");
  w.u8(0).i32(1).i32(10).i32(3).i32(50).i32(20).i32(1).i32(2);  // deleteExtra .. conflict
  w.u64(10).u64(1000).i32(2).i32(9).u8(1).u8(0);                // sizes, days, hidden, system
  w.i32(4).i32(30).i32(600).u8(1).i32(0);                       // run .. speed
  w.i32(1).i32(500).i32(4).u8(1).u8(0).u8(1).u8(0);             // retries .. copyAcl
}

// Job items 1..14: every override set.
void PutOldJobHead(Bytes& w) {
  w.str(u"Alt").str(u"/src").str(u"/dst").u8(0);
  // An override is a flag byte, followed by its value only when the flag is 1. The lone 0 after
  // "*.o" is the includes override left unset; a reader that expected a text there would be out of
  // step from this point on.
  w.u8(1).u8(1).u8(1).i32(1).u8(1).str(u"*.o").u8(0).u8(1).i32(1).u8(1).i32(2);
  w.u8(1).i32(3).u8(1).i32(45).u8(1).i32(61).u8(1).i32(2);
}

// Builds a block with one job as version 1, 2 or 3 lays it out. Version 2 adds the ZIP items at
// the end of the job: archive flag, level, save flag and password. Version 3 adds the time stamp
// flag behind them. The defaults are the same in the three versions.
std::vector<BYTE> OldBlock(int version) {
  Bytes w;
  w.i32(version);
  PutOldDefaults(w);
  w.i32(1);
  PutOldJobHead(w);
  if (version >= 2) w.u8(1).i32(6).u8(1).str(u"klartext");
  if (version >= 3) w.u8(1);
  w.i32(0x5A5A5A5A);  // what follows the block in a project file
  return w.b;
}

// ---- golden files ------------------------------------------------------------

TEST_F(MirrorConfigTest, GoldenFilesOfDefaultAndFullConfiguration) {
  const struct {
    const char* name;
    MirrorOptions options;
    std::vector<BackupJob> jobs;
  } cases[] = {
      {"default", velm::MakeDefaultMirrorOptions(), {}},
      {"full", FullDefaults(), FullJobs()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state folder, which differs from run to run because it lies in the test's own folder, is
    // not part of either form. That keeps the bytes comparable with a file made earlier.
    const std::string bin = AsString(StoreBinary(c.options, c.jobs));
    EXPECT_EQ(bin, Golden(std::string("mirrorcfg-") + c.name + ".bin", bin));
    const std::string xml = XmlText(c.options, c.jobs);
    EXPECT_EQ(xml, Golden(std::string("mirrorcfg-") + c.name + ".xml", xml));
  }
}

TEST_F(MirrorConfigTest, GoldenBinaryStartsWithVersionFiveAndFullXmlIsUtf8) {
  // Reads the stored files directly and not through Golden, so the checks apply to what is kept on
  // disk, whatever the writer produces now.
  const std::string bin = kvtest::ReadBytes(kGoldenDir + "mirrorcfg-default.bin");
  ASSERT_GE(bin.size(), 4u);
  // The length is given because the literal holds zero bytes and would otherwise end after the
  // first one. The version is the first int32 of the block, low byte first.
  EXPECT_EQ(bin.substr(0, 4), std::string("\x05\0\0\0", 4));
  const std::string xml = kvtest::ReadBytes(kGoldenDir + "mirrorcfg-full.xml");
  EXPECT_NE(xml.find("name=\"Fotos B\xC3\xBCro\""), std::string::npos);
  // The saved password is there only scrambled, the unsaved one not at all.
  EXPECT_EQ(xml.find("Geheim"), std::string::npos);
  EXPECT_EQ(xml.find("nicht speichern"), std::string::npos);
  EXPECT_NE(xml.find("zipPassword=\"v1:"), std::string::npos);
}

// ---- round trips -----------------------------------------------------------

TEST_F(MirrorConfigTest, BothFormsGiveBackWhatWasSaved) {
  MirrorOptions o = FullDefaults();
  std::vector<BackupJob> jobs = FullJobs();
  // Texts no 7-bit or 16-bit shortcut would keep: outside the BMP, a
  // non-UTF-8 file-name byte (escaped), a backslash as a name character.
  BackupJob odd;
  odd.name = L"\U0001F4BE Sicherung";
  // 0xDCE9 is a lone low surrogate, which is not a character by itself. Both forms have to carry
  // it through, or the path would no longer name the same folder.
  odd.pair.src = std::wstring(L"/daten/caf") + wchar_t(0xDCE9) + L"/a\\b";
  odd.pair.dst = L"/ziel/日本";
  // Only blanks and separators, so it parses to no pattern. The text still has to come back as
  // typed.
  odd.pair.excludes = L"\t;;  ";
  odd.pair.saveZipPassword = true;  // with an empty password
  jobs.push_back(odd);
  o.excludes.push_back(L"tab\there");
  o.includes.push_back(L"x y;z");

  std::vector<BackupJob> expected = jobs;
  expected[1].pair.zipPassword.clear();  // not saved

  for (const bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "xml" : "binary");
    MirrorOptions back;
    // The list starts with one job, so a reader that appended instead of replacing would return
    // one too many.
    std::vector<BackupJob> backJobs{BackupJob{}};
    if (xml) {
      ReadXml(XmlText(o, jobs), back, backJobs);
    } else {
      EXPECT_EQ(LoadBinary(StoreBinary(o, jobs), back, backJobs), 0u);
    }
    MirrorOptions expectedOptions = o;
    expectedOptions.timeToleranceSec = 0;  // out of range, read as none
    ExpectOptionsEqual(back, expectedOptions);
    ExpectJobsEqual(backJobs, expected);
  }
}

// Where a password is kept decides what the file holds: the secret store's
// key, the old reversible form only with the user's consent, else nothing;
// that the archive is to be encrypted is kept in every case.
TEST_F(MirrorConfigTest, TheFileHoldsThePasswordOnlyWhereTheUserAgreedAndAlwaysThatOneIsWanted) {
  struct Case {
    const char* what;
    bool save;
    bool inFile;
    const wchar_t* key;
    // What reading gives back.
    const wchar_t* password;
    // The expected answer of ZipPasswordMissing: true where the archive is to be encrypted but
    // reading gave back no password.
    bool missing;
  } cases[] = {
      {"in the secret store", true, false, L"0a1b2c3d", L"", true},
      {"in the secret store, once agreed to the file", true, true, L"0a1b2c3d", L"", true},
      {"in the file, agreed to", true, true, L"", L"Geheim \u00DF!", false},
      {"to be saved, but neither store nor consent", true, false, L"", L"", true},
      {"not saved", false, false, L"", L"", true},
      {"not saved, a key left over", false, false, L"0a1b2c3d", L"", true},
  };
  for (const Case& c : cases) {
    BackupJob job;
    job.name = L"Z";
    job.pair.src = L"/s";
    job.pair.dst = L"/d";
    job.pair.archiveToZip = true;
    job.pair.zipPassword = L"Geheim \u00DF!";
    job.pair.saveZipPassword = c.save;
    job.pair.zipPasswordInFile = c.inFile;
    // A key that is present decides over an earlier consent: in the second row the file holds the
    // key alone, and zipPasswordInFile reads back as false.
    job.pair.zipPasswordKey = c.key;
    const std::vector<BackupJob> jobs{job};
    const std::string xml = XmlText(velm::MakeDefaultMirrorOptions(), jobs);
    const std::string bin = AsString(StoreBinary(velm::MakeDefaultMirrorOptions(), jobs));
    for (const bool fromXml : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fromXml ? " (xml)" : " (binary)"));
      const std::string& text = fromXml ? xml : bin;
      // Neither the password nor its scramble unless agreed to.
      const bool scrambled = std::wstring(c.password) != L"";
      EXPECT_EQ(text.find("Geheim"), std::string::npos);
      // In the binary form the text is UTF-16, so each character of "v1:" is followed by a zero
      // byte, six bytes together. The literal is split because \01 in one piece would be read as a
      // single octal escape, and the length is given because of the zeros.
      const std::string v1 = fromXml ? "v1:"
                                     : std::string(
                                           "v\0"
                                           "1\0:\0",
                                           6);
      // The scramble's prefix has to be there in the row that expects the password back and absent
      // in the others.
      EXPECT_EQ(text.find(v1) != std::string::npos, scrambled);
      MirrorOptions back;
      std::vector<BackupJob> backJobs;
      if (fromXml)
        ReadXml(xml, back, backJobs);
      else
        ASSERT_EQ(LoadBinary(std::vector<BYTE>(bin.begin(), bin.end()), back, backJobs), 0u);
      ASSERT_EQ(backJobs.size(), 1u);
      const MirrorPair& p = backJobs[0].pair;
      EXPECT_EQ(p.zipPassword, c.password);
      // The job above does not set zipEncrypt. Holding a password at the time of saving is enough
      // for it to read back as true, even where the password itself is dropped.
      EXPECT_TRUE(p.zipEncrypt) << "a restart must not make the archive readable";
      EXPECT_EQ(velm::ZipPasswordMissing(p), c.missing);
      EXPECT_EQ(p.saveZipPassword, c.save);
      // A key is kept only together with the wish to save. In the last row the key left over is
      // dropped, so it cannot later be taken for a stored password.
      EXPECT_EQ(p.zipPasswordKey, c.save ? std::wstring(c.key) : std::wstring());
      EXPECT_EQ(p.zipPasswordInFile, scrambled);
    }
  }
}

// Files of before: a password not saved was not recorded at all, so such a
// backup reads as one without encryption, as it always did; a saved one
// asks for encryption and stays in the file until the secret store takes it.
TEST_F(MirrorConfigTest, OlderXmlReadsAsBefore) {
  const std::string xml =
      "<ProjektRoot><KelvaroMirror><Pairs>"
      "<Pair name=\"a\" src=\"/s\" dst=\"/d\" archiveToZip=\"1\"/>"
      "<Pair name=\"b\" src=\"/s\" dst=\"/e\" archiveToZip=\"1\" saveZipPassword=\"1\" zipPassword=\"" +
      kv::os::ToUtf8(velm::ScramblePassword(L"alt")) +
      "\"/>"
      "</Pairs></KelvaroMirror></ProjektRoot>";
  MirrorOptions back;
  std::vector<BackupJob> jobs;
  // The scrambled password in the text was made by ScramblePassword in this run and not written
  // out as a literal, so it fits whichever key is in use.
  ReadXml(xml, back, jobs);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_FALSE(jobs[0].pair.zipEncrypt);
  EXPECT_FALSE(velm::ZipPasswordMissing(jobs[0].pair));
  EXPECT_EQ(jobs[1].pair.zipPassword, L"alt");
  EXPECT_TRUE(jobs[1].pair.zipEncrypt);
  EXPECT_TRUE(jobs[1].pair.zipPasswordInFile);
  EXPECT_TRUE(jobs[1].pair.zipPasswordKey.empty());
}

TEST_F(MirrorConfigTest, ReadingResetsUnstoredOptionsAndEmptiesTheList) {
  MirrorOptions o = velm::MakeDefaultMirrorOptions();
  const std::vector<BYTE> bytes = StoreBinary(o, {});
  const std::string xml = XmlText(o, {});
  for (const bool fromXml : {false, true}) {
    MirrorOptions held = FullDefaults();
    // These three values appear in neither form. The stored defaults cannot overwrite them, so
    // they return to their defaults only if the reader resets the options before it fills them.
    held.batchDelayMs = 5;
    held.bytesPerSecond = 77;
    held.stateFolder = L"/elsewhere";
    std::vector<BackupJob> jobs = FullJobs();
    if (fromXml)
      ReadXml(xml, held, jobs);
    else
      LoadBinary(bytes, held, jobs);
    ExpectOptionsEqual(held, o);
    EXPECT_TRUE(jobs.empty());
  }
}

// ---- older binary versions -------------------------------------------------

TEST_F(MirrorConfigTest, OlderBinaryVersionsLoadWithDefaultsForMissingFields) {
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    MirrorOptions o;
    std::vector<BackupJob> jobs;
    const std::vector<BYTE> block = OldBlock(version);
    // The archive is opened here and not through LoadBinary because the number behind the block
    // has to be read from the same archive, right where the reader stopped.
    CMemFile file(block.data(), block.size());
    CArchive ar(&file, CArchive::load);
    velm::SerializeMirrorConfig(ar, o, jobs);
    int after = 0;
    // Reading one byte too few shifts another value into this number; reading one too many leaves
    // fewer than four bytes for it, and the read fails.
    ar >> after;
    EXPECT_EQ(after, 0x5A5A5A5A) << "the block was not read to its exact end";

    // "*.tmp;~*" is split at the semicolon into two patterns, while the quoted "a b" gives one
    // pattern without its quotes. The options that follow are compared with the numbers
    // PutOldDefaults wrote, for example 1 for Recycle, 2 for Both and 4 for Manual.
    EXPECT_EQ(o.excludes, (std::vector<std::wstring>{L"*.tmp", L"~*"}));
    EXPECT_EQ(o.includes, (std::vector<std::wstring>{L"a b"}));
    EXPECT_FALSE(o.deleteExtra);
    EXPECT_EQ(o.deleteMode, DeleteMode::Recycle);
    EXPECT_EQ(o.keepDays, 10);
    EXPECT_EQ(o.keepCount, 3);
    EXPECT_EQ(o.guardMaxFiles, 50);
    EXPECT_EQ(o.guardPercent, 20);
    EXPECT_EQ(o.mode, SyncMode::Update);
    EXPECT_EQ(o.conflict, ConflictRule::Both);
    EXPECT_EQ(o.minSize, 10u);
    EXPECT_EQ(o.maxSize, 1000u);
    EXPECT_EQ(o.olderThanDays, 2);
    EXPECT_EQ(o.newerThanDays, 9);
    EXPECT_TRUE(o.skipHidden);
    EXPECT_FALSE(o.skipSystem);
    EXPECT_EQ(o.run, Schedule::Manual);
    EXPECT_EQ(o.intervalMin, 30);
    EXPECT_EQ(o.dailyMinute, 600);
    EXPECT_TRUE(o.notOnBattery);
    EXPECT_EQ(o.speed, Speed::Low);
    EXPECT_EQ(o.retryCount, 1);
    EXPECT_EQ(o.retryWaitMs, 500);
    EXPECT_EQ(o.timeToleranceSec, 4);
    EXPECT_TRUE(o.ignoreDstShift);
    EXPECT_FALSE(o.verifyHash);
    EXPECT_TRUE(o.compareHash);
    EXPECT_FALSE(o.copyAcl);
    EXPECT_FALSE(o.useVss) << "useVss exists from version 4 on";
    // Not stored in the block, so it has to come from the default, which lies below the
    // XDG_STATE_HOME set by the fixture.
    EXPECT_EQ(o.stateFolder, velm::GetDefaultStateFolder());

    ASSERT_EQ(jobs.size(), 1u);
    MirrorPair e;
    e.src = L"/src";
    e.dst = L"/dst";
    e.enabled = false;
    e.deleteExtra = true;
    e.deleteMode = DeleteMode::Recycle;
    e.excludes = L"*.o";
    e.mode = SyncMode::Update;
    e.conflict = ConflictRule::Both;
    e.run = Schedule::Start;
    e.intervalMin = 45;
    e.dailyMinute = 61;
    e.speed = Speed::Full;
    // For version 1 the ZIP members of the expected pair keep their initial values, which is what
    // a reader has to give for items the block does not hold.
    if (version >= 2) {
      e.archiveToZip = true;
      e.zipLevel = 6;
      e.saveZipPassword = true;
      e.zipPassword = L"klartext";  // stored without "v1:": taken literally
      // A password the file holds asks for encryption, and stays in the file
      // until the secret store takes it.
      e.zipEncrypt = true;
      e.zipPasswordInFile = true;
    }
    if (version >= 3) e.zipTimestamp = true;
    EXPECT_EQ(jobs[0].name, CString(L"Alt"));
    EXPECT_EQ(jobs[0].pair, e);
  }
}

TEST_F(MirrorConfigTest, VersionBelowOneChangesNothingAndNewerReadsAsFour) {
  for (int version : {0, -3}) {
    MirrorOptions o = FullDefaults();
    std::vector<BackupJob> jobs = FullJobs();
    // Eight bytes go in and four are left: the version is taken and the number behind it is not.
    // The jobs are not emptied either, unlike after reading a valid block without jobs.
    EXPECT_EQ(LoadBinary(Bytes().i32(version).i32(7).b, o, jobs), 4u);
    // Compared with FullDefaults and not with FullDefaultsAsRead: nothing was read, so the
    // negative time tolerance is not brought into range either.
    ExpectOptionsEqual(o, FullDefaults());
    ExpectJobsEqual(jobs, FullJobs());
  }
  std::vector<BYTE> bytes = StoreBinary(FullDefaults(), FullJobs());
  bytes[0] = 5;
  MirrorOptions o;
  std::vector<BackupJob> jobs;
  EXPECT_EQ(LoadBinary(bytes, o, jobs), 0u);
  // The block is read here, so the time tolerance of -1 comes back as 0.
  ExpectOptionsEqual(o, FullDefaultsAsRead());
  EXPECT_EQ(jobs.size(), 2u);
}

// ---- damaged binary data ---------------------------------------------------

TEST_F(MirrorConfigTest, EveryTruncationOfABlockFailsAndLeavesTheConfiguration) {
  const std::vector<BYTE> full = StoreBinary(FullDefaults(), FullJobs());
  MirrorOptions held = velm::MakeDefaultMirrorOptions();
  // A value that neither the defaults nor the block holds (the block has 14), so a partly filled
  // result shows.
  held.keepDays = 999;
  BackupJob heldJob;
  heldJob.name = L"vorher";
  // Cuts the block at each length from 0 to one byte short, and so inside each number, text and
  // flag. Even when just the last byte is missing, the options read correctly before it must not
  // reach the caller: a reader has to collect the values apart and hand them over at the end.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    MirrorOptions o = held;
    std::vector<BackupJob> jobs{heldJob};
    EXPECT_EQ(LoadFailure(std::vector<BYTE>(full.begin(), full.begin() + n), o, jobs), CArchiveException::endOfFile);
    ExpectOptionsEqual(o, held);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, CString(L"vorher"));
  }
}

TEST_F(MirrorConfigTest, AbsurdCountsAndLengthsFailWithAClearError) {
  // A block without jobs ends with its job count.
  const std::vector<BYTE> base = StoreBinary(velm::MakeDefaultMirrorOptions(), {});
  // The count is an int32, so it takes the last four bytes. The cases below keep what comes before
  // it and put another count in its place.
  const size_t countAt = base.size() - 4;
  // Two kinds of failure are told apart. A negative count or one above 9999 is refused on sight
  // with the generic cause, and only the second kind sets tooMany. 9999 and 1 are allowed counts,
  // so the reader starts on the first job and runs into the end of the data.
  const struct {
    const char* what;
    std::int64_t count;
    int cause;
    bool tooMany;  // told apart, so that the reader can say what is wrong
  } counts[] = {
      {"negative", -1, CArchiveException::genericException, false},
      {"most negative", INT32_MIN, CArchiveException::genericException, false},
      {"one above the limit", 10000, CArchiveException::genericException, true},
      {"largest", INT32_MAX, CArchiveException::genericException, true},
      {"more jobs than the data holds", 9999, CArchiveException::endOfFile, false},
      {"one job, no data", 1, CArchiveException::endOfFile, false},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bytes(base.begin(), base.begin() + countAt);
    Bytes tail;
    tail.i32(c.count);
    bytes.insert(bytes.end(), tail.b.begin(), tail.b.end());
    MirrorOptions o = FullDefaults();
    std::vector<BackupJob> jobs = FullJobs();
    EXPECT_EQ(LoadFailure(bytes, o, jobs), c.cause);
    ExpectOptionsEqual(o, FullDefaults());
    ExpectJobsEqual(jobs, FullJobs());
    bool tooMany = false;
    // Loads the same bytes again because LoadFailure has no way to pass tooMany on. The cause has
    // to be the same as before.
    EXPECT_EQ(ArchiveFailure([&] {
                CMemFile file(bytes.data(), bytes.size());
                CArchive ar(&file, CArchive::load);
                velm::SerializeMirrorConfig(ar, o, jobs, nullptr, &tooMany);
              }),
              c.cause);
    EXPECT_EQ(tooMany, c.tooMany);
  }

  // A text that announces more characters than follow: 16-bit and 32-bit lengths.
  for (const std::vector<BYTE>& text :
       {Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF).u8(0xFD).u8(0xFF).b,
        Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).i32(0x7FFFFFF0).b}) {
    // The text takes the place of the first pattern list, right behind the version. The lengths
    // announced are 65533 and 0x7FFFFFF0 characters, but 64 zero bytes follow, so the reader has
    // to fail at the end of the data instead of accepting a short text.
    std::vector<BYTE> bytes = Bytes().i32(4).b;
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(bytes.size() + 64, 0);
    MirrorOptions o;
    std::vector<BackupJob> jobs;
    EXPECT_EQ(LoadFailure(bytes, o, jobs), CArchiveException::endOfFile);
  }
}

TEST_F(MirrorConfigTest, WriterRefusesMoreJobsThanAReaderTakes) {
  std::vector<BackupJob> jobs(velm::kMaxMirrorConfigJobs + 1);
  MirrorOptions o = velm::MakeDefaultMirrorOptions();
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  EXPECT_EQ(ArchiveFailure([&] { velm::SerializeMirrorConfig(ar, o, jobs); }), CArchiveException::genericException);
  // Closing flushes whatever was buffered before the failure. An empty file afterwards shows that
  // the count was checked before the version or anything else was written, so a refused save
  // leaves no half block behind.
  ar.Close();
  EXPECT_TRUE(file.GetBytes().empty());

  // With one job fewer the list is exactly at the limit. Writer and reader both have to take it,
  // or a project could be saved and not be opened again.
  jobs.pop_back();
  MirrorOptions back;
  std::vector<BackupJob> backJobs;
  EXPECT_EQ(LoadBinary(StoreBinary(o, jobs), back, backJobs), 0u);
  EXPECT_EQ(backJobs.size(), jobs.size());
}

// ---- unknown enumeration values ----------------------------------------------

// The user-facing defaults (delete mode versions, mirror, newer, continuous,
// normal speed) in the defaults and in the one job's overrides.
void ExpectUserDefaultEnumerations(const MirrorOptions& o, const std::vector<BackupJob>& jobs) {
  // The overrides are compared as optionals with a value, so an override left unset fails here. An
  // unknown stored number has to become a set override with the user default, not fall through to
  // whatever the defaults say.
  EXPECT_EQ(o.deleteMode, DeleteMode::Versions);
  EXPECT_EQ(o.mode, SyncMode::Mirror);
  EXPECT_EQ(o.conflict, ConflictRule::Newer);
  EXPECT_EQ(o.run, Schedule::Continuous);
  EXPECT_EQ(o.speed, Speed::Normal);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].pair.deleteMode, DeleteMode::Versions);
  EXPECT_EQ(jobs[0].pair.mode, SyncMode::Mirror);
  EXPECT_EQ(jobs[0].pair.conflict, ConflictRule::Newer);
  EXPECT_EQ(jobs[0].pair.run, Schedule::Continuous);
  EXPECT_EQ(jobs[0].pair.speed, Speed::Normal);
}

TEST_F(MirrorConfigTest, UnknownBinaryEnumerationsTakeTheUserDefault) {
  // Defaults and the pair's overrides both hold values outside every
  // enumeration; the stored defaults otherwise say "permanent".
  MirrorOptions o = velm::MakeDefaultMirrorOptions();
  o.deleteMode = DeleteMode::Permanent;
  // The offsets follow from the layout: 4 bytes of version and 4 for each of the two empty pattern
  // texts put deleteExtra at 12 and deleteMode at 13. An item added or widened before one of them
  // moves it, and the numbers have to be worked out again.
  std::vector<BYTE> bytes = StoreBinary(o, {});
  // Offsets in a block without patterns: deleteMode 13, mode 33, conflict 37,
  // run 67, speed 80; the job count is the last int32.
  auto put = [&](size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  for (const std::int32_t bad : {3, 7, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    const std::int32_t badRun = bad == 3 ? 5 : bad;  // 3 is a schedule (Start)
    put(13, bad);
    put(33, bad);
    put(37, bad);
    put(67, badRun);
    put(80, bad);
    // Drops the old job count of 0; the job block below starts with its own count of 1.
    std::vector<BYTE> withJob(bytes.begin(), bytes.end() - 4);
    Bytes job;
    job.i32(1).str(u"j").str(u"/s").str(u"/d").u8(1);
    // The overrides in order: deleteExtra unset, deleteMode bad, both pattern texts unset, mode,
    // conflict and run bad, interval and daily minute unset, speed bad. An unset one is a single 0
    // without a value.
    job.u8(0).u8(1).i32(bad).u8(0).u8(0).u8(1).i32(bad).u8(1).i32(bad).u8(1).i32(badRun).u8(0).u8(0).u8(1).i32(bad);
    // The ZIP items, then one more byte and text that the version 3 layout of OldBlock does not
    // have. The check for 0 bytes left fails if the reader takes more or fewer items.
    job.u8(0).i32(-1).u8(0).str(u"").u8(0).u8(0).str(u"");
    withJob.insert(withJob.end(), job.b.begin(), job.b.end());

    MirrorOptions back;
    std::vector<BackupJob> jobs;
    ASSERT_EQ(LoadBinary(withJob, back, jobs), 0u);
    ExpectUserDefaultEnumerations(back, jobs);
    // The same check inside the helper ends the helper alone, so it is repeated before the list is
    // indexed here.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(jobs[0].pair.deleteExtra.has_value());
  }
  // A stored 0 is a deliberate choice and stays permanent.
  MirrorOptions back;
  std::vector<BackupJob> jobs;
  // The byte block was overwritten in the loop but the options were not, so they still say
  // permanent and are stored afresh.
  LoadBinary(StoreBinary(o, {}), back, jobs);
  EXPECT_EQ(back.deleteMode, DeleteMode::Permanent);
}

TEST_F(MirrorConfigTest, UnknownXmlEnumerationsTakeTheUserDefaultNeverPermanent) {
  // Names have to match exactly. "TWOWAY" is not "twoway", " daily" has a blank in front and an
  // empty text names nothing, so each of them gives the user default and not its nearest match.
  const std::string xml =
      "<R><KelvaroMirror>"
      "<Defaults deleteMode=\"Versions\" mode=\"TWOWAY\" conflict=\"\" run=\" daily\" speed=\"turbo\"/>"
      "<Pairs>"
      "<Pair name=\"a\" deleteMode=\"delete\" mode=\"sync\" conflict=\"Newer\" run=\"weekly\" speed=\"x\"/>"
      "</Pairs></KelvaroMirror></R>";
  // The same pair under defaults that deliberately say "permanent".
  const std::string permanent =
      "<R><KelvaroMirror><Defaults deleteMode=\"permanent\" mode=\"twoway\" run=\"manual\" speed=\"full\"/>"
      "<Pairs><Pair deleteMode=\"Permanent\" mode=\"Mirror\" run=\"\" speed=\"low \"/></Pairs>"
      "</KelvaroMirror></R>";
  MirrorOptions o;
  std::vector<BackupJob> jobs;
  ReadXml(xml, o, jobs);
  ExpectUserDefaultEnumerations(o, jobs);

  // Reads into the objects filled by the first text, so the job from there has to disappear. The
  // defaults here are valid and are taken over, while the pair's values fail by a capital letter,
  // an empty text or a trailing blank.
  ReadXml(permanent, o, jobs);
  EXPECT_EQ(o.deleteMode, DeleteMode::Permanent);
  EXPECT_EQ(o.mode, SyncMode::TwoWay);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].pair.deleteMode, DeleteMode::Versions) << "an unreadable override is not the defaults' permanent";
  EXPECT_EQ(jobs[0].pair.mode, SyncMode::Mirror);
  EXPECT_EQ(jobs[0].pair.run, Schedule::Continuous);
  EXPECT_EQ(jobs[0].pair.speed, Speed::Normal);
}

TEST_F(MirrorConfigTest, OutOfRangeValuesInMemoryAreNotSavedAsPermanent) {
  MirrorOptions o = velm::MakeDefaultMirrorOptions();
  // Values that no enumerator has, one in the defaults and one in the override. They cannot come
  // from a reader, only from code that set them in memory.
  o.deleteMode = static_cast<DeleteMode>(7);
  std::vector<BackupJob> jobs(1);
  jobs[0].pair.deleteMode = static_cast<DeleteMode>(-2);
  const std::string xml = XmlText(o, jobs);
  // Searches the whole text, so it covers the defaults and the pair at once. A writer that fell
  // back to the name for 0 would turn a damaged setting into one that deletes for good.
  EXPECT_EQ(xml.find("permanent"), std::string::npos) << xml;
  for (const bool fromXml : {false, true}) {
    MirrorOptions back;
    std::vector<BackupJob> backJobs;
    if (fromXml)
      ReadXml(xml, back, backJobs);
    else
      LoadBinary(StoreBinary(o, jobs), back, backJobs);
    EXPECT_EQ(back.deleteMode, DeleteMode::Versions);
    ASSERT_EQ(backJobs.size(), 1u);
    EXPECT_EQ(backJobs[0].pair.deleteMode, DeleteMode::Versions);
  }
}

// ---- XML reading rules -----------------------------------------------------

TEST_F(MirrorConfigTest, XmlWithoutConfigurationGivesUserDefaults) {
  // The configuration element is missing beside nothing, missing beside another element, and
  // present but empty. In each case the filled options go back to the defaults and the list is
  // emptied, so nothing of a project held before stays behind.
  for (const char* text : {"<R/>", "<R><Other/></R>", "<R><KelvaroMirror/></R>"}) {
    MirrorOptions o = FullDefaults();
    std::vector<BackupJob> jobs = FullJobs();
    ReadXml(text, o, jobs);
    ExpectOptionsEqual(o, velm::MakeDefaultMirrorOptions());
    EXPECT_TRUE(jobs.empty());
  }
  MirrorOptions o = FullDefaults();
  std::vector<BackupJob> jobs = FullJobs();
  // A null parent counts as a file without a configuration: it resets both arguments instead of
  // leaving them alone.
  velm::ReadMirrorConfigXml(nullptr, o, jobs);
  ExpectOptionsEqual(o, velm::MakeDefaultMirrorOptions());
  EXPECT_TRUE(jobs.empty());
  velm::WriteMirrorConfigXml(nullptr, o, jobs);  // nothing to write into: no crash
}

TEST_F(MirrorConfigTest, XmlBooleanRule) {
  // 1, y, yes and true count as true in any mix of case, and the whole text has to match: " 1" and
  // "truex" are false. An attribute that is present but empty is false as well, which differs from
  // one that is absent, as the second pair shows.
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"1", true},    {"Y", true},      {"y", true},   {"yes", true},    {"TRUE", true},
               {"tRuE", true}, {"0", false},     {"no", false}, {"false", false}, {"", false},
               {" 1", false},  {"truex", false}, {"2", false},  {"N", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    MirrorOptions o;
    std::vector<BackupJob> jobs;
    ReadXml(std::string("<R><KelvaroMirror><Defaults skipHidden=\"") + c.value + "\" deleteExtra=\"" + c.value +
                "\"/><Pairs><Pair enabled=\"" + c.value + "\"/><Pair/></Pairs></KelvaroMirror></R>",
            o, jobs);
    EXPECT_EQ(o.skipHidden, c.expected);
    EXPECT_EQ(o.deleteExtra, c.expected);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].pair.enabled, c.expected);
    EXPECT_TRUE(jobs[1].pair.enabled) << "a pair without \"enabled\" is enabled";
  }
}

TEST_F(MirrorConfigTest, XmlIntegerRule) {
  // nullopt: no number, the value held stays (keepDays 30, the pair's
  // intervalMin the defaults' 60, zipLevel -1). A number is then brought
  // into each field's range: keepDays from 0, intervalMin from 1,
  // dailyMinute 0..1439, zipLevel -1..9 (else -1).
  struct Expected {
    std::int32_t keepDays, intervalMin, dailyMinute, zipLevel;
  };
  // A leading number is taken and the rest ignored, so "7abc" is 7. "99999999999" stops at
  // INT32_MAX and is then limited per field: dailyMinute becomes 1439, but zipLevel becomes -1 and
  // not 9, as a level outside its range falls back to the default. In "- 4" the blank after the
  // sign leaves no number.
  const struct {
    const char* value;
    std::optional<Expected> expected;
  } cases[] = {
      {"7abc", Expected{7, 7, 7, 7}},
      {"  -12", Expected{0, 1, 0, -1}},
      {"+5", Expected{5, 5, 5, 5}},
      {"\t\n3", Expected{3, 3, 3, 3}},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"- 4", std::nullopt},
      {"99999999999", Expected{INT32_MAX, INT32_MAX, 1439, -1}},
      {"-99999999999", Expected{0, 1, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    MirrorOptions o;
    std::vector<BackupJob> jobs;
    const std::string v = c.value;
    ReadXml("<R><KelvaroMirror><Defaults keepDays=\"" + v + "\"/><Pairs><Pair intervalMin=\"" + v +
                "\" dailyMinute=\"" + v + "\" zipLevel=\"" + v + "\"/></Pairs></KelvaroMirror></R>",
            o, jobs);
    // What each field holds when the text has no number; 1260 is 21 * 60, so the daily run is at
    // 21:00.
    const Expected e = c.expected.value_or(Expected{30, 60, 1260, -1});
    EXPECT_EQ(o.keepDays, e.keepDays);
    ASSERT_EQ(jobs.size(), 1u);
    // An override that is present is set, even when it holds no number.
    EXPECT_EQ(jobs[0].pair.intervalMin, std::optional<std::int32_t>(e.intervalMin));
    EXPECT_EQ(jobs[0].pair.dailyMinute, std::optional<std::int32_t>(e.dailyMinute));
    EXPECT_EQ(jobs[0].pair.zipLevel, e.zipLevel);
  }
}

// Every number a file holds is brought into the range its field takes, in
// both forms alike, and the reader tells the defaults and which backups.
TEST_F(MirrorConfigTest, NumbersOutOfRangeAreBroughtIntoRangeAndReported) {
  // One row per number under test. The lambdas capture nothing and so convert to plain function
  // pointers, and each row touches either the defaults or the pair, which inDefaults states for
  // checking the report.
  struct Field {
    const char* what;
    void (*set)(MirrorOptions&, MirrorPair&, std::int32_t);
    std::int32_t (*get)(const MirrorOptions&, const MirrorPair&);
    std::int32_t given, expected;
    bool inDefaults;
  };
  // Most values go to the nearest end of the range: 101 percent becomes 100 and -5 days become 0.
  // retryWaitMs stops at 2147483000, the largest whole number of seconds an int32 of milliseconds
  // holds. zipLevel becomes -1 from either side. The -77 stands for an override that got lost and
  // matches no expected value.
  const Field fields[] = {
      {"keepDays", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.keepDays = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.keepDays; }, -5, 0, true},
      {"keepCount", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.keepCount = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.keepCount; }, -1, 0, true},
      {"guardMaxFiles", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.guardMaxFiles = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.guardMaxFiles; }, INT32_MIN, 0, true},
      {"guardPercent low", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.guardPercent = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.guardPercent; }, -300, 0, true},
      {"guardPercent high", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.guardPercent = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.guardPercent; }, 101, 100, true},
      {"olderThanDays", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.olderThanDays = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.olderThanDays; }, -2, 0, true},
      {"newerThanDays", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.newerThanDays = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.newerThanDays; }, -2, 0, true},
      {"intervalMin", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.intervalMin = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.intervalMin; }, INT32_MIN, 1, true},
      {"dailyMinute", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.dailyMinute = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.dailyMinute; }, 99999, 1439, true},
      {"retryCount", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.retryCount = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.retryCount; }, -3, 0, true},
      {"retryWaitMs", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.retryWaitMs = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.retryWaitMs; }, INT32_MAX, 2147483000, true},
      {"timeToleranceSec", [](MirrorOptions& o, MirrorPair&, std::int32_t v) { o.timeToleranceSec = v; },
       [](const MirrorOptions& o, const MirrorPair&) { return o.timeToleranceSec; }, -1, 0, true},
      {"pair intervalMin", [](MirrorOptions&, MirrorPair& p, std::int32_t v) { p.intervalMin = v; },
       [](const MirrorOptions&, const MirrorPair& p) { return p.intervalMin.value_or(-77); }, INT32_MIN, 1, false},
      {"pair dailyMinute", [](MirrorOptions&, MirrorPair& p, std::int32_t v) { p.dailyMinute = v; },
       [](const MirrorOptions&, const MirrorPair& p) { return p.dailyMinute.value_or(-77); }, 99999, 1439, false},
      {"pair dailyMinute low", [](MirrorOptions&, MirrorPair& p, std::int32_t v) { p.dailyMinute = v; },
       [](const MirrorOptions&, const MirrorPair& p) { return p.dailyMinute.value_or(-77); }, -1, 0, false},
      {"zipLevel", [](MirrorOptions&, MirrorPair& p, std::int32_t v) { p.zipLevel = v; },
       [](const MirrorOptions&, const MirrorPair& p) { return p.zipLevel; }, 99, -1, false},
      {"zipLevel low", [](MirrorOptions&, MirrorPair& p, std::int32_t v) { p.zipLevel = v; },
       [](const MirrorOptions&, const MirrorPair& p) { return p.zipLevel; }, -2, -1, false},
  };
  for (const Field& f : fields) {
    for (const bool xml : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (xml ? ", xml" : ", binary"));
      MirrorOptions o = velm::MakeDefaultMirrorOptions();
      std::vector<BackupJob> jobs(3);
      jobs[0].name = L"in range";
      jobs[1].name = L"out of range";
      jobs[2].name = L"also in range";
      // Of three jobs the middle one gets the value, so a report that counts from 1 or names the
      // wrong job is caught.
      f.set(o, jobs[1].pair, f.given);
      MirrorOptions back;
      std::vector<BackupJob> backJobs;
      velm::OutOfRangeValues report;
      if (xml) {
        tinyxml2::XMLDocument doc;
        // The document itself serves as the parent here, so the configuration may also stand at
        // the top level without a root element around it.
        velm::WriteMirrorConfigXml(&doc, o, jobs);
        velm::ReadMirrorConfigXml(&doc, back, backJobs, &report);
      } else {
        const std::vector<BYTE> bytes = StoreBinary(o, jobs);
        // Opened by hand because LoadBinary has no parameter for the report.
        CMemFile file(bytes.data(), bytes.size());
        CArchive ar(&file, CArchive::load);
        velm::SerializeMirrorConfig(ar, back, backJobs, &report);
      }
      ASSERT_EQ(backJobs.size(), 3u);
      EXPECT_EQ(f.get(back, backJobs[1].pair), f.expected);
      EXPECT_EQ(report.defaults, f.inDefaults);
      // Jobs are named by their position counted from 0, and a value in the defaults does not mark
      // any job.
      EXPECT_EQ(report.jobs, f.inDefaults ? std::vector<std::size_t>{} : std::vector<std::size_t>{1});
      // What was read is in range: reading it again reports nothing.
      velm::OutOfRangeValues again;
      tinyxml2::XMLDocument doc;
      velm::WriteMirrorConfigXml(&doc, back, backJobs);
      velm::ReadMirrorConfigXml(&doc, back, backJobs, &again);
      EXPECT_FALSE(again.Any());
    }
  }
  // Values at the edges of their ranges are taken as they are.
  MirrorOptions edge = velm::MakeDefaultMirrorOptions();
  edge.guardPercent = 100;
  edge.dailyMinute = 0;
  edge.intervalMin = 1;
  edge.keepDays = 0;
  std::vector<BackupJob> edgeJobs(1);
  edgeJobs[0].pair.zipLevel = 9;
  edgeJobs[0].pair.dailyMinute = 1439;
  // The ranges include their ends, so 0 and 1439 minutes, 100 percent, an interval of 1 and level
  // 9 are left alone. False says that nothing had to be changed.
  EXPECT_FALSE(velm::LimitToValidRanges(edge));
  EXPECT_FALSE(velm::LimitToValidRanges(edgeJobs[0].pair));
}

// The XML form holds no more backups than the binary one: more are counted
// before any is read, and none is.
TEST_F(MirrorConfigTest, XmlWithMoreBackupsThanAProjectHoldsReadsNone) {
  // The two counts on either side of the limit: 9999 jobs are read, 10000 are refused.
  for (const std::size_t count : {std::size_t{9999}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    std::string text = "<R><KelvaroMirror><Defaults keepDays=\"7\"/><Pairs>";
    for (std::size_t i = 0; i < count; ++i) text += "<Pair name=\"n\"/>";
    text += "</Pairs></KelvaroMirror></R>";
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
    MirrorOptions o;
    std::vector<BackupJob> jobs{BackupJob{}};
    // Starts as the opposite of what is expected: true for 9999 and false for 10000. A reader that
    // set the flag only on failure would leave a stale true behind.
    bool tooMany = count < 10000;  // the reader must set it either way
    velm::ReadMirrorConfigXml(doc.FirstChildElement("R"), o, jobs, nullptr, &tooMany);
    EXPECT_EQ(tooMany, count > 9999);
    EXPECT_EQ(jobs.size(), count > 9999 ? 0u : count);
    // The defaults are read even when the jobs are refused, so a file with too many backups still
    // gives its general settings.
    EXPECT_EQ(o.keepDays, 7);
  }
}

TEST_F(MirrorConfigTest, XmlSizeRule) {
  // Digits are read up to the first other character and a text without any gives 0. The
  // second-last number but one is the largest a 64-bit size can hold; a longer one stops there
  // instead of wrapping round to some small limit.
  const struct {
    const char* value;
    std::uint64_t expected;
  } cases[] = {
      {"letters", 0},
      {"", 0},
      {"123abc", 123},
      {" 42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
      {"-1", UINT64_MAX},  // as the C library's unsigned conversion has it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    MirrorOptions o;
    std::vector<BackupJob> jobs;
    const std::string v = c.value;
    ReadXml("<R><KelvaroMirror><Defaults minSize=\"" + v + "\" maxSize=\"" + v + "\"/></KelvaroMirror></R>", o, jobs);
    EXPECT_EQ(o.minSize, c.expected);
    EXPECT_EQ(o.maxSize, c.expected);
  }
}

TEST_F(MirrorConfigTest, XmlPasswordOnlyWithSavePasswordAndUnsetOverridesStayUnset) {
  const std::string scrambled = kv::os::ToUtf8(velm::ScramblePassword(L"pw"));
  MirrorOptions o;
  std::vector<BackupJob> jobs;
  ReadXml(
      "<R><KelvaroMirror><Pairs>"
      "<Pair zipPassword=\"" +
          scrambled +
          "\"/>"
          "<Pair saveZipPassword=\"0\" zipPassword=\"" +
          scrambled +
          "\"/>"
          "<Pair saveZipPassword=\"1\" zipPassword=\"" +
          scrambled +
          "\"/>"
          "<Pair saveZipPassword=\"1\" zipPassword=\"v1:4G\"/>"
          "<Other/><Pair excludes=\"\"/>"
          "</Pairs></KelvaroMirror></R>",
      o, jobs);
  // The element named Other is passed over without an error and without leaving a gap, so the pair
  // behind it is number 4.
  ASSERT_EQ(jobs.size(), 5u);
  MirrorPair onlyExcludes;
  onlyExcludes.excludes = L"";
  // An absent saveZipPassword counts as 0: a password in the file without it is not taken, even
  // though it could be unscrambled.
  EXPECT_EQ(jobs[0].pair.zipPassword, L"");
  EXPECT_EQ(jobs[1].pair.zipPassword, L"");
  EXPECT_EQ(jobs[2].pair.zipPassword, L"pw");
  EXPECT_EQ(jobs[3].pair.zipPassword, L"") << "a malformed scramble gives an empty password";
  EXPECT_EQ(jobs[4].pair, onlyExcludes) << "an empty override text is set; the rest stays unset";
}

// ---- pattern text ----------------------------------------------------------

TEST(PatternText, JoinAndParseAreInverse) {
  const std::vector<std::vector<std::wstring>> lists = {
      {},
      {L"*.tmp"},
      {L"*.tmp", L"~*", L"/build"},
      {L"My Documents", L"a;b", L"tab\there", L"line\nbreak", L"cr\rx", L" lead", L"trail "},
      {L";", L" ", L"x;y z"},
      {L"Ä Ö/ü*", L"日本 語"},
  };
  for (const auto& list : lists) {
    // Entries with a blank, semicolon, tab or line break have to come back as one entry each,
    // since a plain join would split them. The empty list must give an empty list again and not a
    // list with one empty pattern.
    const std::wstring text = velm::PatternListToText(list);
    EXPECT_EQ(velm::ParsePatternList(text), list) << kv::os::ToUtf8(text);
  }
}

TEST(PatternText, PlainPatternsGiveThePlainJoin) {
  EXPECT_EQ(velm::PatternListToText({L"*.tmp", L"~*", L"/build"}), L"*.tmp;~*;/build");
  // Quotes are added only to the entry that needs them, so ordinary lists stay readable as typed.
  EXPECT_EQ(velm::PatternListToText({L"a b", L"c"}), L"\"a b\";c");
  EXPECT_EQ(velm::PatternListToText({}), L"");
  // Nothing ParsePatternList produces holds a quote or is empty; such entries
  // must not shift the rest of the list.
  const std::wstring text = velm::PatternListToText({L"x\"y z", L"", L"\"", L"last one"});
  // Four entries go in and two come out: the quote inside the first is dropped, while the empty
  // entry and the one holding just a quote disappear.
  EXPECT_EQ(velm::ParsePatternList(text), (std::vector<std::wstring>{L"xy z", L"last one"}));
}

// ---- password scramble -------------------------------------------------------

TEST(PasswordScramble, RoundTripAndForm) {
  for (const std::wstring pw : {L"a", L"geheim123", L"Größe € \U0001F511", L"12345678901234567"}) {
    const std::wstring s = velm::ScramblePassword(pw);
    // Three characters of prefix and two digits for each UTF-8 byte: "a" gives 5 characters. The
    // third password has 16 bytes, because its characters take one to four bytes each, and so
    // gives 35. Counting wide characters instead would make it too short.
    EXPECT_EQ(s.size(), 3 + 2 * kv::os::ToUtf8(pw).size());
    EXPECT_EQ(s.substr(0, 3), L"v1:");
    EXPECT_EQ(s.find_first_not_of(L"0123456789ABCDEF", 3), std::wstring::npos) << kv::os::ToUtf8(s);
    EXPECT_EQ(s.find(pw), std::wstring::npos);
    EXPECT_EQ(velm::UnscramblePassword(s), pw);
    // Only the digits A to F are changed; the prefix is in lower case already and has to stay so
    // to be recognised.
    std::wstring lower = s;
    for (wchar_t& c : lower)
      if (c >= L'A' && c <= L'F') c = static_cast<wchar_t>(c - L'A' + L'a');
    EXPECT_EQ(velm::UnscramblePassword(lower), pw) << "lower-case digits are accepted";
  }
  // No password gives no text at all, not a bare prefix, so a file without a password shows no
  // trace of one.
  EXPECT_EQ(velm::ScramblePassword(L""), L"");
}

TEST(PasswordScramble, UnscrambleEdgeCases) {
  // The first five characters are the prefix and the digits of the first byte. The cases built
  // from them put two bad digits in place of the second byte's.
  const std::wstring ab = velm::ScramblePassword(L"ab");  // "v1:" + 4 digits
  // A text that does not start with exactly "v1:" is taken literally, so "v1" and "V1:4B" come
  // back as they are. Behind the prefix a bad digit empties the whole result: the valid first byte
  // is not returned by itself, since half a password would be mistaken for a real one.
  const struct {
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {L"", L""},
      {L"v1:", L""},
      {L"v1", L"v1"},
      {L"plain", L"plain"},
      {L"V1:4B", L"V1:4B"},
      {ab + L"7", L"ab"},              // a lone last digit is ignored
      {ab.substr(0, 5) + L"G0", L""},  // a non-hex digit
      {ab.substr(0, 5) + L"0 ", L""},
      {L"v1:4B", L""},                       // one byte that unscrambles to 0
      {std::wstring(L"pl\0ain", 6), L"pl"},  // a literal one ends at a zero too, as after a save
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velm::UnscramblePassword(c.text), c.expected) << kv::os::ToUtf8(c.text);
  }
  // Bytes after a zero byte are dropped.
  const std::wstring withZero = velm::ScramblePassword(std::wstring(L"ab\0cd", 5));
  EXPECT_EQ(velm::UnscramblePassword(withZero), L"ab");
}

TEST(PasswordScramble, KeyComesFromTheSettingsWhenOneIsSet) {
  kvtest::TempDir dir;
  // The store is a file in the test's own folder, so the result does not depend on the settings of
  // the user who runs the test.
  kv::os::SettingsStore store(dir.wsub(L"registry.txt"));
  const velm::ScrambleKeyBytes builtIn = velm::ScrambleKeyFrom(store);
  const velm::ScrambleKeyBytes own = {1, 2, 3, 4, 5, 6, 7, 8};
  // If the two were equal, the checks below could not tell which key was used.
  ASSERT_NE(builtIn, own);
  ASSERT_TRUE(store.SetValue(velm::kScrambleKeySettingKey, velm::kScrambleKeySettingName,
                             kv::os::SettingValue::Binary({1, 2, 3, 4, 5, 6, 7})));
  // Seven bytes are one too few. The stored value is passed over as a whole, not padded, and the
  // built-in key stays in use.
  EXPECT_EQ(velm::ScrambleKeyFrom(store), builtIn) << "a key of the wrong size is not used";
  ASSERT_TRUE(store.SetValue(velm::kScrambleKeySettingKey, velm::kScrambleKeySettingName,
                             kv::os::SettingValue::Binary({1, 2, 3, 4, 5, 6, 7, 8})));
  EXPECT_EQ(velm::ScrambleKeyFrom(store), own);
}

// ---- optional encoding -------------------------------------------------------

TEST(OptionalEncoding, LayoutAndWrongDirection) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    velm::WriteOptionalInt(ar, std::nullopt);
    velm::WriteOptionalInt(ar, -2);
    velm::WriteOptionalText(ar, std::nullopt);
    velm::WriteOptionalText(ar, std::wstring(L"x"));
    std::optional<std::wstring> text;
    // A storing archive refuses to be read. The attempt must not leave bytes in it either, which
    // the comparison with the expected layout below would show.
    EXPECT_EQ(ArchiveFailure([&] { velm::ReadOptionalText(ar, text); }), CArchiveException::writeOnly);
    ar.Close();
  }
  // An unset value is a single 0. A set one is a 1 and then the value, so -2 takes five bytes: 01
  // FE FF FF FF.
  const std::vector<BYTE> expected = Bytes().u8(0).u8(1).i32(-2).u8(0).u8(1).str(u"x").b;
  EXPECT_EQ(file.GetBytes(), expected);

  CMemFile in(expected.data(), expected.size());
  CArchive ar(&in, CArchive::load);
  BYTE flag = 0;
  int value = 0;
  // Steps over the two integers to reach the texts: the first flag is the 0 of the unset one, the
  // second is the 1 in front of -2. Just the position matters here.
  ar >> flag >> flag >> value;
  // Starts out set, so the flag 0 has to clear it and not merely leave it as it was.
  std::optional<std::wstring> text = L"held";
  velm::ReadOptionalText(ar, text);
  EXPECT_FALSE(text.has_value());
  velm::ReadOptionalText(ar, text);
  EXPECT_EQ(text, std::optional<std::wstring>(L"x"));
  EXPECT_EQ(ArchiveFailure([&] { velm::WriteOptionalInt(ar, 1); }), CArchiveException::readOnly);
}

}  // namespace

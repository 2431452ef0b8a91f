/*
 * Checks the way from a volume label to the folder where it is mounted: a link named after the
 * label leads to a device, and the mount table is searched for that device. Parsing the table and
 * decoding link names are tried alone first. The fixture then joins them with its own link folder
 * and mount text, so those results don't depend on the machine's mounts.
 */
#include "platform/os/VolumeLabels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

namespace {

using kv::os::DecodeLabelLinkName;
using kv::os::FindLabelMountPoint;
using kv::os::ParseMountInfo;

TEST(VolumeLabelsTest, ParsesMountInfoLinesWithOptionalFieldsAndEscapes) {
  // The fields before the lone dash may hold no optional entry, one or several. Paths carry octal
  // escapes: \040 is 32, a space, and \134 is 92, a backslash. Four of the seven lines are dropped
  // (garbage, a major number of x, no dash, blank) without losing the others, and the last needs
  // no newline.
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 30 8:17 / /media/u/My\\040Stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "41 30 x:17 / /bad rw - vfat /dev/sdb1 rw\n"
      "42 30 8:18 / /no/dash rw ext4 /dev/sdb2 rw extra\n"
      "\n"
      "43 30 0:45 / /srv/back\\134slash rw - btrfs /dev/sdc1 rw";
  const auto entries = ParseMountInfo(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].root, L"/mnt1");
  EXPECT_EQ(entries[0].mountPoint, L"/mnt/parent");
  EXPECT_EQ(entries[0].fsType, L"ext3");
  EXPECT_EQ(entries[0].source, L"/dev/root");
  EXPECT_EQ(entries[1].major, 8u);
  EXPECT_EQ(entries[1].minor, 17u);
  EXPECT_EQ(entries[1].mountPoint, L"/media/u/My Stick");
  EXPECT_EQ(entries[1].fsType, L"vfat");
  EXPECT_EQ(entries[2].mountPoint, L"/srv/back\\slash");
  EXPECT_EQ(entries[2].source, L"/dev/sdc1");
}

TEST(VolumeLabelsTest, MountInfoBoundsSkipOverlongLines) {
  // The mount point alone uses up the limit, so the whole line is over it. The next line must
  // still be read.
  std::string text = "50 30 8:1 / /" + std::string(kv::os::kMaxMountInfoLineBytes, 'a') + " rw - ext4 /dev/x rw\n";
  text += "51 30 8:2 / /short rw - ext4 /dev/y rw\n";
  const auto entries = ParseMountInfo(text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mountPoint, L"/short");
}

TEST(VolumeLabelsTest, DecodesUdevEscapesInLinkNames) {
  // Malformed escapes stay as written. Bytes c3 and bc form one character in UTF-8, so escapes
  // have to become bytes before the text is made wide.
  struct Case {
    const char* link;
    const wchar_t* label;
  } cases[] = {
      {"STICK", L"STICK"},       {"My\\x20Stick", L"My Stick"}, {"a\\x2fb", L"a/b"},
      {"bad\\xZZ", L"bad\\xZZ"}, {"end\\x2", L"end\\x2"},       {"B\\xc3\\xbcro", L"B\u00fcro"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeLabelLinkName(c.link), c.label) << c.link;
}

class LabelLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::MakeDirs(tmp.sub("dev"));
    kvtest::MakeDirs(tmp.sub("by-label"));
    // Plain files carry no device number of their own, so the lookup has to match the source path
    // in the mount text.
    for (const char* d : {"sdz1", "sdz2", "sdz3", "sdz4", "sdz5"})
      kvtest::WriteBytes(tmp.sub(std::string("dev/") + d), "");
    Link("STICK", "../dev/sdz1");
    Link("My\\x20Disk", "../dev/sdz2");
    Link("DATA", "../dev/sdz3");  // not mounted
    Link("Foo", "../dev/sdz4");
    Link("FOO", "../dev/sdz5");
    const std::string dev = tmp.path() + "/dev/";
    // Three mounts share sdz1. The first shows /sub and is passed over; the second shows / and
    // comes before the third, so STICK gives /media/u/STICK.
    mountInfo =
        // A bind mount of a subfolder does not show the labelled file system's top.
        "30 1 8:1 /sub /mnt/partial rw - vfat " + dev + "sdz1 rw\n" + "31 1 8:1 / /media/u/STICK rw - vfat " + dev +
        "sdz1 rw\n" + "32 1 8:1 / /mnt/second rw - vfat " + dev + "sdz1 rw\n" +
        "33 1 8:2 / /media/u/My\\040Disk rw - ext4 " + dev + "sdz2 rw\n" + "34 1 8:4 / /media/foo-lower rw - ext4 " +
        dev + "sdz4 rw\n" + "35 1 8:5 / /media/foo-upper rw - ext4 " + dev + "sdz5 rw\n";
  }
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), tmp.sub("by-label/" + name).c_str()), 0);
  }
  std::wstring Find(const std::wstring& label) { return FindLabelMountPoint(label, mountInfo, tmp.wsub(L"by-label")); }

  kvtest::TempDir tmp;
  std::string mountInfo;
};

TEST_F(LabelLookupTest, FindsTheFirstWholeMountOfTheLabelledDevice) {
  struct Case {
    const wchar_t* label;
    const wchar_t* mountPoint;
  } cases[] = {
      {L"STICK", L"/media/u/STICK"},
      {L"Stick", L"/media/u/STICK"},  // FAT labels are upper case; the user may not type them so
      {L"My Disk", L"/media/u/My Disk"},
      {L"Foo", L"/media/foo-lower"},  // an exact match wins over a case-blind one
      {L"FOO", L"/media/foo-upper"},
      {L"foo", L"/media/foo-upper"},  // case-blind: the first in name order
      {L"DATA", L""},                 // labelled but not mounted
      {L"NONE", L""},
      {L"", L""},
      {L"../dev/sdz1", L""},  // the label is matched, never used as a path
      {L"../../", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.label), c.mountPoint) << c.label;
}

TEST_F(LabelLookupTest, NothingIsFoundWithoutTheLinkFolderOrTheMount) {
  EXPECT_EQ(FindLabelMountPoint(L"STICK", mountInfo, tmp.wsub(L"no-such-folder")), L"");
  EXPECT_EQ(FindLabelMountPoint(L"STICK", "", tmp.wsub(L"by-label")), L"");
  ASSERT_EQ(::unlink(tmp.sub("dev/sdz1").c_str()), 0);  // dangling link: the device is gone
  EXPECT_EQ(Find(L"STICK"), L"");
}

TEST(VolumeLabelsSystemTest, UnknownLabelHasNoMountPoint) {
  // Called without a mount text or link folder, the lookup falls back on its defaults, so the
  // label has to be one that no machine is likely to have.
  EXPECT_EQ(FindLabelMountPoint(L"kvtest-no-such-label-7f3a9c"), L"");
}

}  // namespace

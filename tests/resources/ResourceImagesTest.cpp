// The program's pictures: every one exists beside the program as a PNG of
// the right size and shows something on its transparent (or white) ground.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceImages.h"
#include "support/TempDir.h"

namespace {

// A decoded PNG: 8-bit RGB or RGBA, not interlaced (what the pictures use).
struct Png {
  std::uint32_t width = 0, height = 0;
  int colourType = -1;  // 2 RGB, 6 RGBA
  int bitDepth = 0;
  // Four bytes a pixel whatever the file holds, so the tests read red, green, blue and alpha the
  // same way for bitmaps and icons.
  std::vector<std::uint8_t> rgba;  // width * height * 4

  // Checks no range: x must be below width and y below height. In a picture 16 wide, At(3, 2)
  // points at byte (2 * 16 + 3) * 4 = 140, and [3] of the result is the alpha. The pointer lasts
  // until rgba is refilled.
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

// PNG stores its numbers with the high byte first, so the bytes 00 00 01 00 read as 256. Each char
// becomes a uint8_t before it is widened, because a signed char such as 0x89 would otherwise fill
// the upper bits with ones. The caller makes sure that four bytes stand at that place.
std::uint32_t Be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Picks the neighbour nearest to a + b - c. With a = 10, b = 20, c = 12 the estimate is 18, the
// distances are 8, 2 and 6, and b wins. Ties go to a, then b; PNG fixes that order, and another
// one would decode wrong pixels.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Empty error text on success.
std::string Decode(const std::string& file, Png& png) {
  // 33 bytes are the 8 of the signature and a whole IHDR chunk: 4 length, 4 type, 13 data, 4
  // checksum.
  if (file.size() < 33 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG signature";
  std::string idat;
  std::size_t pos = 8;
  bool header = false;
  // The 12 bytes are the length, type and checksum that surround the data of a chunk, so a shorter
  // rest can't be one.
  while (pos + 12 <= file.size()) {
    const std::uint32_t len = Be32(file, pos);
    const std::string type = file.substr(pos + 4, 4);
    // Must come before the branches below, which read the chunk's data from pos + 8 on.
    if (pos + 12 + len > file.size()) return "chunk runs past the end";
    if (type == "IHDR") {
      png.width = Be32(file, pos + 8);
      png.height = Be32(file, pos + 12);
      png.bitDepth = std::uint8_t(file[pos + 16]);
      png.colourType = std::uint8_t(file[pos + 17]);
      if (file[pos + 20] != 0) return "interlaced";
      header = true;
    } else if (type == "IDAT") {
      // The IDAT chunks are slices of one zlib stream and may be cut anywhere, so they are joined
      // first and inflated once.
      idat += file.substr(pos + 8, len);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + len;
  }
  if (!header) return "no IHDR";
  // The unfiltering below works byte by byte and takes one byte as one channel, which holds for a
  // depth of 8 only.
  if (png.bitDepth != 8 || (png.colourType != 2 && png.colourType != 6)) return "not 8-bit RGB or RGBA";
  const std::size_t channels = png.colourType == 6 ? 4 : 3;
  const std::size_t stride = png.width * channels;
  // A filter byte precedes every row. A 16 x 16 RGB picture has a stride of 48 and so needs 49 *
  // 16 = 784 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * png.height);
  uLongf rawLen = static_cast<uLongf>(raw.size());
  // rawLen goes in as the room in raw and comes back as the bytes written. Too much data makes
  // uncompress fail; too little shows in the comparison with raw.size().
  if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) !=
          Z_OK ||
      rawLen != raw.size()) {
    return "image data does not inflate to its size";
  }
  // The row above the first one counts as zeros, which the filters 2 to 4 rely on.
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  // Filling with 255 gives RGB pictures an opaque alpha, since the copy below writes just three
  // channels for them.
  png.rgba.assign(std::size_t(png.width) * png.height * 4, 255);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* line = &raw[y * (stride + 1)];
    const int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      const int x = line[1 + i];
      // a is the same channel one pixel to the left, b the byte above, c the one above and to the
      // left. Left of the first pixel there is nothing, so a and c are 0 there.
      const int a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      int v = 0;
      switch (filter) {
        case 0:
          v = x;
          break;
        case 1:
          v = x + a;
          break;
        case 2:
          v = x + b;
          break;
        case 3:
          // The sum is taken as int, because a + b can reach 510 and must not wrap before it is
          // halved.
          v = x + (a + b) / 2;
          break;
        case 4:
          v = x + Paeth(a, b, c);
          break;
        default:
          return "unknown filter";
      }
      // Filter sums count modulo 256: 200 + 100 = 300 is stored as 44.
      cur[i] = static_cast<std::uint8_t>(v);
    }
    for (std::uint32_t px = 0; px < png.width; ++px) {
      for (std::size_t ch = 0; ch < channels; ++ch) png.rgba[(y * png.width + px) * 4 + ch] = cur[px * channels + ch];
    }
    // The finished row becomes the row above. What cur now holds is old, but each byte is
    // rewritten before a later one reads it as its left neighbour.
    prev.swap(cur);
  }
  return "";
}

std::string Installed(const wchar_t* relative) {
  return std::string(KV_BINARY_DIR) + "/" + kv::os::WideToBytes(relative);
}

std::string Source(const wchar_t* relative) {
  // images/x.png beside the program comes from resources/images/x.png
  return std::string(KV_SOURCE_DIR) + "/resources/" + kv::os::WideToBytes(relative);
}

}  // namespace

TEST(ResourceImagesTest, EveryPictureIsInstalledAsAPngOfItsSize) {
  // The vectors are compared whole, so the order of the numbers counts too, and a new picture has
  // to be added here.
  EXPECT_EQ(GetImageResourceIds(), (std::vector<UINT>{IDR_MAINFRAME, IDB_PROJEKTROOT, IDB_ORDNER, IDB_EINTRAG}));
  const ImageResource* icon = FindImageResource(IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->kind, ImageKind::Icon);
  std::vector<int> sizes;
  for (const ImageFile& f : icon->files) sizes.push_back(f.nSize);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  for (UINT id : {IDB_PROJEKTROOT, IDB_ORDNER, IDB_EINTRAG}) {
    const ImageResource* bmp = FindImageResource(id);
    ASSERT_NE(bmp, nullptr) << id;
    EXPECT_EQ(bmp->kind, ImageKind::Bitmap) << id;
    ASSERT_EQ(bmp->files.size(), 1u) << id;
    EXPECT_EQ(bmp->files[0].nSize, 16) << id;
    EXPECT_EQ(bmp->clrMask, RGB(255, 255, 255)) << id;
  }
  EXPECT_EQ(FindImageResource(129), nullptr);

  for (UINT id : GetImageResourceIds()) {
    const ImageResource& image = *FindImageResource(id);
    for (const ImageFile& f : image.files) {
      // Names the picture in every failure below, as the checks alone would not tell which file
      // they met.
      SCOPED_TRACE(kv::os::WideToBytes(f.pszPath));
      const std::string path = Installed(f.pszPath);
      ASSERT_TRUE(kvtest::Exists(path));
      const std::string bytes = kvtest::ReadBytes(path);
      EXPECT_EQ(bytes, kvtest::ReadBytes(Source(f.pszPath)));  // installed unchanged
      Png png;
      // Comparing with the empty text makes a failure print Decode's own reason.
      ASSERT_EQ(Decode(bytes, png), "");
      EXPECT_EQ(png.width, static_cast<std::uint32_t>(f.nSize));
      EXPECT_EQ(png.height, static_cast<std::uint32_t>(f.nSize));
      EXPECT_EQ(png.colourType, image.kind == ImageKind::Icon ? 6 : 2);  // icons with alpha, bitmaps opaque
    }
  }
}

TEST(ResourceImagesTest, PicturesShowSomethingOnTheirGround) {
  // Bitmaps: white (the mask) at the corners, a drawing of other colours in
  // between, and no pure white inside the drawing's bounding box centre.
  for (UINT id : {IDB_PROJEKTROOT, IDB_ORDNER, IDB_EINTRAG}) {
    SCOPED_TRACE(id);
    Png png;
    ASSERT_EQ(Decode(kvtest::ReadBytes(Installed(GetImageFileName(id))), png), "");
    // Only an exact 255 in all three channels is white; 254 already counts as drawn.
    auto white = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = png.At(x, y);
      return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    // 15 is the last row and column of a bitmap of 16 pixels, the size the test above demands.
    EXPECT_TRUE(white(0, 0) && white(15, 0) && white(0, 15) && white(15, 15));
    int drawn = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) drawn += white(x, y) ? 0 : 1;
    }
    // 256 / 3 is 85 in whole numbers, so at least 86 of the 256 pixels must be drawn.
    EXPECT_GT(drawn, 256 / 3);
    EXPECT_FALSE(white(8, 8));  // the middle would turn transparent
  }
  // The icon: transparent corners, an opaque middle, at every size.
  for (const ImageFile& f : FindImageResource(IDR_MAINFRAME)->files) {
    SCOPED_TRACE(f.nSize);
    Png png;
    ASSERT_EQ(Decode(kvtest::ReadBytes(Installed(f.pszPath)), png), "");
    const std::uint32_t last = png.width - 1;
    EXPECT_EQ(png.At(0, 0)[3], 0);
    EXPECT_EQ(png.At(last, last)[3], 0);
    EXPECT_EQ(png.At(png.width / 2, png.height / 2)[3], 255);
    // A second opaque point in the middle column near the top: row 3 at size 16, row 33 at size
    // 256.
    EXPECT_EQ(png.At(png.width / 2, png.height / 8 + 1)[3], 255);
  }
}

// A size of 17 passes over the 16 and takes 24, and 100 takes 128. Size 0 yields the largest file,
// and so does 512, which no file covers.
TEST(ResourceImagesTest, FileForASizeIsTheSmallestThatCoversIt) {
  struct Case {
    int size;
    const wchar_t* file;
  } cases[] = {
      {0, L"images/kelvaro-256.png"},   {1, L"images/kelvaro-16.png"},    {16, L"images/kelvaro-16.png"},
      {17, L"images/kelvaro-24.png"},   {32, L"images/kelvaro-32.png"},   {100, L"images/kelvaro-128.png"},
      {256, L"images/kelvaro-256.png"}, {512, L"images/kelvaro-256.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetImageFileName(IDR_MAINFRAME, c.size).GetStdString(), c.file) << c.size;
  // With a single file there is nothing to choose, so a larger size still gets it.
  EXPECT_EQ(GetImageFileName(IDB_ORDNER, 48).GetStdString(), L"images/folder.png");
  EXPECT_TRUE(GetImageFileName(4711).IsEmpty());
}

TEST(ResourceImagesTest, IconsNamedByDialogsExist) {
  // The braces form a list only while both calls return the same type. The list keeps both modules
  // for the whole loop.
  for (const auto& module : {GetGermanResourceModule(), kvrestest::LoadEnglish()}) {
    for (UINT id : module->GetDialogIds()) {
      for (const DialogControl& c : module->FindDialog(id)->controls) {
        if (c.kind != DialogControlKind::Icon) continue;
        const ImageResource* image = FindImageResource(c.nImageId);
        ASSERT_NE(image, nullptr) << "dialog " << id << " shows icon " << c.nImageId;
        EXPECT_EQ(image->kind, ImageKind::Icon);
      }
    }
  }
}

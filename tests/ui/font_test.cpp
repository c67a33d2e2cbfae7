// Glyph metrics fonts over fontconfig and FreeType (DejaVu from
// fonts-dejavu-core).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/ui/jexfont.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"
#include "tests/common/tempfolder.h"

namespace font_test {

namespace {

// Checks fonts made by name, from a file and from bytes in memory: their metrics, names and
// styles, the glyph given for missing characters, the reasons for refusal and the rollback after a
// failed allocation. The fixture starts the user interface library before a test and stops it
// afterwards, so a test destructs its fonts before it ends. Fonts are held through shared
// pointers, and Get casts what such a pointer holds to the font. The file tests build their bad
// inputs in the process folder, partly by damaging a copy of a real font.
class Font : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexUiInitialize()); }
  void TearDown() override { JexUiUninitialize(); }
  static const JexFont* Get(const JexSharedPtr* p) {
    return static_cast<const JexFont*>(JexSharedPtrGet(p));
  }
};

}  // namespace

// A null name gives one shared object whatever style is asked for: the bold request and the plain
// one yield the same pointer, and the style reads back as 0.
TEST_F(Font, DefaultFontIsSharedAndNameless) {
  JexSharedPtr a, b;
  ASSERT_TRUE(JexFontConstruct(&a, nullptr, JEX_FONTSTYLE_BOLD, JexAllocatorGetDefault()));
  ASSERT_TRUE(JexFontConstruct(&b, nullptr, 0, JexAllocatorGetDefault()));
  EXPECT_EQ(Get(&a), Get(&b));
  EXPECT_EQ(JexFontGetName(Get(&a)), nullptr);
  EXPECT_EQ(JexFontGetStyle(Get(&a)), 0u);
  const JexFontGlyph* x = JexFontGetGlyph(Get(&a), 'x');
  EXPECT_GT(x->advance, 0.2f);
  // maxTop and minBottom are extremes over the font, so a letter as low as 'x' stays under maxTop.
  EXPECT_GT(Get(&a)->maxTop, x->top);
  EXPECT_LT(Get(&a)->minBottom, 0.0f);
  // Both pointers are destructed although they lead to one font, as each holds its own reference.
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

// DejaVu Sans: 2048 units per em, ascender 1901, descender -483, so the
// text height is 2384 units; 'A' advances 1401 units and a space 651.
TEST_F(Font, MetricsAreFractionsOfTheTextHeight) {
  JexSharedPtr p;
  ASSERT_TRUE(JexFontConstruct(&p, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  const JexFont* f = Get(&p);
  EXPECT_STREQ(JexFontGetName(f), "DejaVu Sans");
  // Advances are divided by the text height and not by the em: 'A' gives 1401 / 2384 = 0.588,
  // where 1401 / 2048 would be 0.684.
  EXPECT_NEAR(JexFontGetGlyph(f, 'A')->advance, 1401.0f / 2384.0f, 1e-5);
  EXPECT_NEAR(JexFontGetGlyph(f, ' ')->advance, 651.0f / 2384.0f, 1e-5);
  const JexFontGlyph* a = JexFontGetGlyph(f, 'A');
  EXPECT_FLOAT_EQ(a->bottom, 0.0f);  // sits on the base line
  EXPECT_LT(a->left, a->right);
  const JexFontGlyph* g = JexFontGetGlyph(f, 'g');
  EXPECT_LT(g->bottom, 0.0f);  // descends below it
  // Hebrew and Arabic letters are in the face; a private-use code point and
  // anything from 0x10000 on give the default glyph.
  EXPECT_NE(JexFontGetGlyph(f, 0x05D0), &f->defaultGlyph);
  EXPECT_NE(JexFontGetGlyph(f, 0x0627), &f->defaultGlyph);
  // The fallback is recognised by address, so a lookup has to return the font's own defaultGlyph
  // and not a copy of it.
  EXPECT_EQ(JexFontGetGlyph(f, 0xE123), &f->defaultGlyph);
  // Cut to 16 bits this would become 0xF600, so the range must be tested before the value is
  // narrowed.
  EXPECT_EQ(JexFontGetGlyph(f, 0x1F600), &f->defaultGlyph);
  EXPECT_EQ(JexFontGetGlyph(f, 0xFFFFFFFFu), &f->defaultGlyph);
  EXPECT_GT(f->defaultGlyph.advance, 0.0f);
  JexSharedPtrDestruct(&p);
}

TEST_F(Font, StyleAndUnknownFaces) {
  JexSharedPtr plain, bold, unknown;
  ASSERT_TRUE(JexFontConstruct(&plain, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  ASSERT_TRUE(JexFontConstruct(&bold, "DejaVu Sans", JEX_FONTSTYLE_BOLD | JEX_FONTSTYLE_UNDERLINE,
                               JexAllocatorGetDefault()));
  EXPECT_EQ(JexFontGetStyle(Get(&bold)), JEX_FONTSTYLE_BOLD | JEX_FONTSTYLE_UNDERLINE);
  // The wider 'm' shows that a bold face was really measured; the style check alone would pass if
  // the flags were merely stored.
  EXPECT_GT(JexFontGetGlyph(Get(&bold), 'm')->advance, JexFontGetGlyph(Get(&plain), 'm')->advance);
  // A face nobody has is substituted; the name stays as given.
  ASSERT_TRUE(JexFontConstruct(&unknown, "No Such Face 7f3a", 0, JexAllocatorGetDefault()));
  EXPECT_STREQ(JexFontGetName(Get(&unknown)), "No Such Face 7f3a");
  EXPECT_GT(JexFontGetGlyph(Get(&unknown), 'A')->advance, 0.0f);
  JexSharedPtrDestruct(&plain);
  JexSharedPtrDestruct(&bold);
  JexSharedPtrDestruct(&unknown);
}

// The callback returns false after a failed construction and true after a successful one. A
// failure must leave the pointer null, so only the successful path has something to destruct.
TEST_F(Font, ConstructRollsBack) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexSharedPtr p;
    if (!JexFontConstruct(&p, "DejaVu Sans Mono", JEX_FONTSTYLE_ITALIC, allocator)) {
      EXPECT_TRUE(JexSharedPtrIsNull(&p));
      return false;
    }
    JexSharedPtrDestruct(&p);
    return true;
  });
}

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that can't be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once. Callers check the size before they use the bytes.
std::vector<uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// A font file read whole: the same metrics as the face fontconfig finds,
// its family as its name, and outlines from its own copy of the bytes.
TEST_F(Font, AFontFileIsReadOnceAndMeasuredFromItsBytes) {
  JexSharedPtr p;
  const char* reason = nullptr;
  ASSERT_TRUE(JexFontConstructFromFile(&p, kDejaVu, 0, &reason, JexAllocatorGetDefault()))
      << reason;
  const JexFont* f = Get(&p);
  EXPECT_STREQ(JexFontGetName(f), "DejaVu Sans");
  EXPECT_STREQ(JexStringGetCStr(&f->file), kDejaVu);
  EXPECT_NEAR(JexFontGetGlyph(f, 'A')->advance, 1401.0f / 2384.0f, 1e-5);
  EXPECT_NE(JexFontGetGlyph(f, 0x05D0), &f->defaultGlyph);
  int moves = 0;
  // The sink takes plain function pointers, so the lambdas capture nothing and reach the counter
  // through user. A contour starts with one moveTo, which makes the count of moves the count of
  // contours.
  JexFontOutlineSink sink = {.moveTo = [](void* u, float, float) { ++*static_cast<int*>(u); },
                             .lineTo = [](void*, float, float) {},
                             .conicTo = [](void*, float, float, float, float) {},
                             .cubicTo = [](void*, float, float, float, float, float, float) {},
                             .user = &moves};
  EXPECT_TRUE(JexFontDecomposeGlyph_(f, 'o', &sink));
  EXPECT_EQ(moves, 2);  // an outer and an inner contour
  JexSharedPtrDestruct(&p);

  // Followed through a link to the file.
  const std::string link = JexTestProcessFolder() + "/linked.ttf";
  // symlink fails if the name exists, so a link left by an earlier run is removed first. Usually
  // there is none, and the result is ignored.
  unlink(link.c_str());
  ASSERT_EQ(symlink(kDejaVu, link.c_str()), 0);
  ASSERT_TRUE(JexFontConstructFromFile(&p, link.c_str(), 0, &reason, JexAllocatorGetDefault()))
      << reason;
  JexSharedPtrDestruct(&p);
}

// Names and files that give no font, each refused with its reason before
// or while reading, never blocking on a pipe or reading a device.
TEST_F(Font, FilesThatAreNoFontAreRefusedWithTheirReason) {
  const std::string dir = JexTestProcessFolder();
  const std::vector<uint8_t> dejaVu = FileBytes(kDejaVu);
  // Guards the cut at 2000 bytes and the garbling loop below, which index into the copy without
  // further checks.
  ASSERT_GT(dejaVu.size(), 100000u);
  WriteFile(dir + "/empty.ttf", {});
  WriteFile(dir + "/text.ttf", std::vector<uint8_t>(600, 'a'));
  WriteFile(dir + "/cut.ttf", std::vector<uint8_t>(dejaVu.begin(), dejaVu.begin() + 2000));
  std::vector<uint8_t> garbled = dejaVu;
  // The header takes 12 bytes and a directory record 16, so 20 records span bytes 12 to 331. The
  // header stays intact, so the file still begins like a font and fails later than text.ttf does.
  for (size_t i = 12; i < 12 + 16 * 20; ++i) garbled[i] ^= 0x5a;  // the table directory
  WriteFile(dir + "/garbled.ttf", garbled);
  const std::string fifo = dir + "/pipe.ttf";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big.ttf";
  {
    const int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size one byte past the limit without writing data, so the refusal has to come from
    // the size.
    ASSERT_EQ(ftruncate(fd, (off_t)JEX_FONT_MAX_FILE_BYTES + 1), 0);
    close(fd);
  }
  // The leading slash makes the name absolute, so it is refused for its 5001 characters and not as
  // a relative path.
  const std::string longName = "/" + std::string(5000, 'a');
  // A null reason means that some reason must be given but its wording is left open.
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"", "no file name"},
      {"fonts/DejaVuSans.ttf", "the file name is not an absolute path"},
      {"../DejaVuSans.ttf", "the file name is not an absolute path"},
      {longName, "the file name is too long"},
      {dir + "/missing.ttf", "the file does not exist"},
      {dir, "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir + "/empty.ttf", "the file is empty"},
      {big, "the file is too large for a font"},
      {dir + "/text.ttf", "not a font file"},
      {dir + "/cut.ttf", nullptr},
      {dir + "/garbled.ttf", nullptr},
  };
  for (const Case& c : cases) {
    JexSharedPtr p;
    const char* reason = nullptr;
    EXPECT_EQ(JexFontConstructFromFile(&p, c.path.c_str(), 0, &reason, JexAllocatorGetDefault()),
              nullptr)
        << c.path.substr(0, 80);
    EXPECT_TRUE(JexSharedPtrIsNull(&p));
    // Only the first 80 characters of the path go to the log, which keeps the overlong name out of
    // it.
    ASSERT_NE(reason, nullptr) << c.path.substr(0, 80);
    if (c.reason != nullptr) {
      EXPECT_STREQ(reason, c.reason) << c.path.substr(0, 80);
    }
  }
  JexSharedPtr p;
  // The reason pointer is optional: with null passed for it, a refusal must not write through it.
  EXPECT_EQ(JexFontConstructFromFile(&p, nullptr, 0, nullptr, JexAllocatorGetDefault()), nullptr);
}

TEST_F(Font, AFontFromBytesRollsBack) {
  const std::vector<uint8_t> bytes = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  // Without bytes every round would fail for the wrong reason, so the test stops here.
  ASSERT_FALSE(bytes.empty());
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexSharedPtr p;
    if (!JexFontConstructFromMemory(&p, bytes.data(), bytes.size(), nullptr, 0, nullptr,
                                    allocator)) {
      EXPECT_TRUE(JexSharedPtrIsNull(&p));
      return false;
    }
    JexSharedPtrDestruct(&p);
    return true;
  });
}

}  // namespace font_test

/*
 * Exercises splitting, validating, joining, appending, sanitizing and shortening paths, then
 * creating directories and building the paths of user folders. The helpers Split, Join, Append and
 * Sanitize each run one operation on a new failing allocator, copy the result into a std::string,
 * destruct the library objects and only then ask the allocator for problems. The tests feed them
 * tables of input and expected output, so a new case is usually one more row. Constructors that
 * fail are still followed by a destruct call, which is part of what is tested. The directory tests
 * also work on a temporary folder and change the HOME variable of the process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexdirectory.h"
#include "jex/os/jexpath.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Wraps text that outlives the wrapper (a literal or a live std::string).
JexString Wrap(const char* s, JexAllocator* allocator) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), allocator);
  return x;
}
JexString Wrap(const std::string& s, JexAllocator* allocator) {
  JexString x;
  // The length comes from size(), not strlen, so a NUL byte inside the text stays part of it. The
  // embedded NUL case in the Validity test needs this.
  JexStringWrapCStrLen(&x, s.c_str(), s.size(), allocator);
  return x;
}
// A temporary std::string would be destroyed at the end of the statement while the wrapper still
// pointed at its characters. Deleting this overload turns that mistake into a compile error;
// literals still pick the const char* overload.
JexString Wrap(std::string&&, JexAllocator*) = delete;

std::vector<std::string> Split(const std::string& text) {
  JexTestFailingAllocator allocator;
  JexVector<JexString> out;
  JexVectorStringConstructDefault(&out, allocator);
  JexString t = Wrap(text, allocator);
  EXPECT_TRUE(JexPathSplit(&t, &out));
  std::vector<std::string> result;
  // The components are copied out by length because the vector, and the strings in it, are gone
  // before the result is returned.
  for (JexString* s = out.begin; s != out.end; ++s) result.emplace_back(s->text, s->length);
  JexVectorStringDestruct(&out);
  EXPECT_EQ(allocator.Problems(), "");
  return result;
}

bool IsValid(const std::string& text) {
  // The null allocator shows that validation works on the text alone and needs no memory of its
  // own.
  JexString t = Wrap(text, nullptr);
  return JexPathIsValid(&t);
}

TEST(Path, Split) {
  using V = std::vector<std::string>;
  // A leading "/" becomes a component of its own, while the doubled and the trailing separator add
  // no empty ones, so this text gives four components.
  EXPECT_EQ(Split("/data//logs/old/"), (V{"/", "data", "logs", "old"}));
  EXPECT_EQ(Split("/"), (V{"/"}));
  EXPECT_EQ(Split("//x"), (V{"/", "x"}));
  EXPECT_EQ(Split("a/b"), (V{"a", "b"}));
  EXPECT_EQ(Split("name"), (V{"name"}));
  EXPECT_EQ(Split(""), (V{}));
  EXPECT_EQ(Split("a\\b"), (V{"a\\b"}));  // the backslash is no separator here
}

TEST(Path, SplitClearsTheOutputAndUndoesAllocationFailures) {
  JexTestFailingAllocator allocator;
  JexVector<JexString> out;
  JexVectorStringConstructDefault(&out, allocator);
  JexString t = Wrap("/a/b", allocator);
  ASSERT_TRUE(JexPathSplit(&t, &out));
  ASSERT_TRUE(JexPathSplit(&t, &out));
  // "/a/b" splits into "/", "a" and "b". Two splits into the same vector still leave 3 entries and
  // not 6, because the output is emptied first.
  EXPECT_EQ(JexVectorGetSize(&out), 3u);
  // The second allocation from here on fails in the middle of the split. The split has to report
  // that, and the vector must still destruct without leaving a block behind.
  allocator.FailAt(2);
  EXPECT_FALSE(JexPathSplit(&t, &out));
  JexVectorStringDestruct(&out);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Path, Validity) {
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"/var/log/app.log", true},
      {"relative/name.txt", true},
      {"/", true},
      {"", false},
      {"/a/b:c", false},    // ":" in a component
      {"/a/NUL/b", false},  // reserved names, compared exactly
      {"COM1", false},
      {"/x/LPT9", false},
      {"nul", true},
      {"com1", true},
      {"COM10", true},
      {"/a/b?", false},
      {"/a/<b>", false},
      {"a\\b", false},
      {"a|b", false},
      {"a\"b", false},
      {"a*b", false},
      {"a\tb", false},         // below 32
      {"../up/./here", true},  // dots are names; only joins refuse them
      {"caf\xC3\xA9/\xE2\x82\xAC", true},
      {"\xFF\xFE", true},  // not UTF-8, nothing forbidden in it
      {"\xFF:", false},    // not UTF-8 is no pass for forbidden characters
  };
  for (const Row& r : rows) EXPECT_EQ(IsValid(r.text), r.valid) << r.text;
  // An embedded NUL byte would cut the name the system sees.
  EXPECT_FALSE(IsValid(std::string("a\0b", 3)));

  JexString root = Wrap("/", nullptr), rooted = Wrap("/x", nullptr), name = Wrap("x", nullptr),
            empty = Wrap("", nullptr);
  // Only the leading "/" decides here, so "/x" counts as a root component as well. A root is never
  // a valid component, although "/" alone is a valid path.
  EXPECT_TRUE(JexPathIsRootComponent(&root));
  EXPECT_TRUE(JexPathIsRootComponent(&rooted));
  EXPECT_FALSE(JexPathIsRootComponent(&name));
  EXPECT_FALSE(JexPathIsRootComponent(&empty));
  EXPECT_FALSE(JexPathIsValidComponent(&empty));
  EXPECT_FALSE(JexPathIsValidComponent(&root));
  EXPECT_TRUE(JexPathIsValidComponent(&name));
}

TEST(Path, Dots) {
  struct Row {
    const char* text;
    bool dot, dotDot;
  };
  // Only the text after the last separator is compared, and it must match as a whole. That is why
  // "/a/." is a dot, while "...", ".hidden" and "a/", which has nothing after its separator, are
  // neither.
  const Row rows[] = {
      {".", true, false},    {"..", false, true},   {"/a/.", true, false},
      {"a/..", false, true}, {"a.b", false, false}, {".hidden", false, false},
      {"...", false, false}, {"a/", false, false},  {"", false, false},
  };
  for (const Row& r : rows) {
    JexString t = Wrap(r.text, nullptr);
    EXPECT_EQ(JexPathIsDot(&t), r.dot) << r.text;
    EXPECT_EQ(JexPathIsDotDot(&t), r.dotDot) << r.text;
  }
}

std::string Join(const std::vector<std::string>& parts, bool* ok) {
  JexTestFailingAllocator allocator;
  JexVector<JexString> components;
  JexVectorStringConstructDefault(&components, allocator);
  for (const std::string& p : parts) {
    JexString s = Wrap(p, allocator);
    EXPECT_TRUE(JexVectorStringPushBack(&components, &s));
  }
  JexString out;
  JexStringConstructDefault(&out, allocator);
  *ok = JexPathJoin(&out, &components) != nullptr;
  // The text is read even when the join failed, because the tests also check what a failed join
  // leaves in the output.
  std::string result(out.text, out.length);
  JexStringDestruct(&out);
  JexVectorStringDestruct(&components);
  EXPECT_EQ(allocator.Problems(), "");
  return result;
}

TEST(Path, Join) {
  bool ok = false;
  // The root already ends in a separator, so none is added after it: "/", "usr", "lib" gives
  // "/usr/lib" and not "//usr/lib".
  EXPECT_EQ(Join({"/", "usr", "lib"}, &ok), "/usr/lib");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Join({"a"}, &ok), "a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Join({"/"}, &ok), "/");
  EXPECT_TRUE(ok);
  // No components at all is a success with an empty text, not an error.
  EXPECT_EQ(Join({}, &ok), "");
  EXPECT_TRUE(ok);
  // A join lets ".." through as an ordinary component. JexPathAppend is stricter and refuses it.
  EXPECT_EQ(Join({"..", "x"}, &ok), "../x");
  EXPECT_TRUE(ok);
  // An invalid component is left out and the join fails.
  EXPECT_EQ(Join({"a", "b<c", "d"}, &ok), "a/d");
  EXPECT_FALSE(ok);
  Join({"a", "NUL"}, &ok);
  EXPECT_FALSE(ok);
}

std::string Append(const std::string& base, const std::string& component, bool* ok) {
  JexTestFailingAllocator allocator;
  JexPath path;
  // The base has to be a valid path itself, since construction refuses anything else and the
  // append would then have nothing to work on.
  EXPECT_NE(JexPathConstructCStr(&path, base.c_str(), allocator), nullptr);
  JexString c = Wrap(component, allocator);
  *ok = JexPathAppend(&path, &c) != nullptr;
  // The path is copied out after a refused append too, so the caller can check that the base was
  // left as it was.
  std::string result(path.string.text, path.string.length);
  JexPathDestruct(&path);
  EXPECT_EQ(allocator.Problems(), "");
  return result;
}

// Names from the application or the network never leave the folder they
// are appended to.
TEST(Path, AppendKeepsNamesInsideTheFolder) {
  struct Row {
    const char* component;
    bool ok;
    const char* result;
  };
  // The component must be one plain name: separators, dots, reserved names and the empty text are
  // refused, and the base stays unchanged. A byte that is not UTF-8 does not hide the separator
  // after it, and "..hidden" passes because only an exact ".." is a dot component.
  const Row rows[] = {
      {"file.txt", true, "/base/file.txt"},
      {"..", false, "/base"},
      {".", false, "/base"},
      {"../etc", false, "/base"},
      {"a/b", false, "/base"},
      {"/etc/passwd", false, "/base"},
      {"", false, "/base"},
      {"CON", false, "/base"},
      {"x:y", false, "/base"},
      {"\xFF/..", false, "/base"},
      {"..hidden", true, "/base/..hidden"},
  };
  for (const Row& r : rows) {
    bool ok = false;
    EXPECT_EQ(Append("/base", r.component, &ok), r.result) << r.component;
    EXPECT_EQ(ok, r.ok) << r.component;
  }
  bool ok = false;
  // With the root as base the separator is already there, so the result is "/x" and not "//x".
  EXPECT_EQ(Append("/", "x", &ok), "/x");
  EXPECT_TRUE(ok);

  JexTestFailingAllocator allocator;
  JexPath path;
  ASSERT_NE(JexPathConstructCStr(&path, "/base", allocator), nullptr);
  // The joined text "/base/a-long-enough-name" has 24 characters, enough to make the string ask
  // for memory. When that fails, the append returns null and the path keeps its old text.
  allocator.FailAt(1);
  EXPECT_EQ(JexPathAppendCStr(&path, "a-long-enough-name"), nullptr);
  EXPECT_STREQ(path.string.text, "/base");
  JexPathDestruct(&path);
  EXPECT_EQ(allocator.Problems(), "");
}

std::string Sanitize(const std::string& text) {
  JexTestFailingAllocator allocator;
  JexPath path;
  // The string member is built directly because JexPathConstructCStr refuses the very texts that
  // need sanitizing. Passing the length keeps control characters in place.
  JexStringConstructCStrLen(&path.string, text.data(), text.size(), allocator);
  // Going round the path constructor leaves the kind unset, so it is filled in by hand before the
  // path is used.
  path.kind = 0;
  // Success is expected for each input, also for those where a component has to stay as it was.
  EXPECT_TRUE(JexPathSanitize(&path));
  std::string result(path.string.text, path.string.length);
  JexPathDestruct(&path);
  EXPECT_EQ(allocator.Problems(), "");
  return result;
}

TEST(Path, Sanitize) {
  // Forbidden characters are dropped component by component, so "a<b" becomes "ab" and the
  // separators stay. A component is left alone when the cleaned name would not be valid either.
  EXPECT_EQ(Sanitize("/home/a<b/c"), "/home/ab/c");
  EXPECT_EQ(Sanitize("/home/<>/c"), "/home/<>/c");  // would become empty: unchanged
  // The literal is split after \x01 because a hex escape takes in all hex digits that follow, and
  // the "b" would become part of it. Cleaning turns the two components into "ab" and "c".
  EXPECT_EQ(Sanitize("x/a\x01"
                     "b?/c*"),
            "x/ab/c");
  EXPECT_EQ(Sanitize("x/NU|L"), "x/NU|L");  // would become reserved: unchanged
  EXPECT_EQ(Sanitize("a:b"), "ab");
  EXPECT_EQ(Sanitize("/ok/name"), "/ok/name");
}

TEST(Path, RemoveLastComponent) {
  struct Row {
    const char* text;
    bool ok;
    const char* result;
  };
  // The root and a lone relative name cannot be shortened: the call returns false and the text
  // stays. "/a" shortens to "/" and keeps its root, and in "a/b/" the trailing separator does not
  // count as a component.
  const Row rows[] = {
      {"/a/b", true, "/a"}, {"/a", true, "/"}, {"a/b/", true, "a"},
      {"a", false, "a"},    {"/", false, "/"}, {"/a/b/c.log", true, "/a/b"},
  };
  for (const Row& r : rows) {
    JexTestFailingAllocator allocator;
    JexPath path;
    ASSERT_NE(JexPathConstructCStr(&path, r.text, allocator), nullptr) << r.text;
    EXPECT_EQ(JexPathRemoveLastComponent(&path), r.ok) << r.text;
    EXPECT_STREQ(path.string.text, r.result);
    JexPathDestruct(&path);
    EXPECT_EQ(allocator.Problems(), "");
  }
}

TEST(Path, ConstructRefusesInvalidTextAndUndoesFailures) {
  JexTestFailingAllocator allocator;
  JexPath path;
  EXPECT_EQ(JexPathConstructCStr(&path, "/a/b:c", allocator), nullptr);
  // A refused construction must leave the path in a state that can be destructed, so callers can
  // clean up the same way on success and failure.
  JexPathDestruct(&path);
  EXPECT_EQ(JexPathConstructCStr(&path, "", allocator), nullptr);
  JexPathDestruct(&path);
  EXPECT_EQ(allocator.Problems(), "");
  // The callback destructs the path whether or not it was made and reports which of the two
  // happened, so both outcomes go through the same cleanup.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexPath p;
    bool made = JexPathConstructCStr(&p, "/some/path", a) != nullptr;
    JexPathDestruct(&p);
    return made;
  });
}

TEST(Directory, CreatesMissingParentsOnlyWhenAsked) {
  JexTestTempFolder temp("jexpathtest");
  JexTestFailingAllocator allocator;
  std::string deep = temp.Path() + "/one/two/three";
  JexDirectory directory;
  ASSERT_NE(JexDirectoryConstructCStr(&directory, deep.c_str(), allocator), nullptr);
  EXPECT_EQ(directory.path.kind, JEX_PATH_KIND_DIRECTORY);
  EXPECT_FALSE(JexDirectoryExists(&directory));
  // Three levels are missing here. Without the parents flag the call fails, and the next check
  // shows that it did not leave the first level behind.
  EXPECT_FALSE(JexDirectoryCreate(&directory, 0));
  EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/one"));
  EXPECT_TRUE(JexDirectoryCreate(&directory, JEX_DIRECTORY_CREATE_PARENTS));
  EXPECT_TRUE(JexDirectoryExists(&directory));
  EXPECT_TRUE(std::filesystem::is_directory(temp.Path() + "/one/two"));
  // Existing levels count as success with parents, as failure without.
  EXPECT_TRUE(JexDirectoryCreate(&directory, JEX_DIRECTORY_CREATE_PARENTS));
  EXPECT_FALSE(JexDirectoryCreate(&directory, 0));
  JexDirectoryDestruct(&directory);

  // A file in the way makes the creation fail.
  std::string blocked = temp.Path() + "/file/sub";
  FILE* f = fopen((temp.Path() + "/file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The wrapper only refers to the characters of blocked and owns no memory. It can be assigned
  // again further down without a destruct, as long as each wrapped string is still alive.
  JexString text = Wrap(blocked, allocator);
  // The path needs "file" to be a directory, but it is a regular file, so even the parents flag
  // cannot help.
  EXPECT_EQ(JexDirectoryConstructAndCreate(&directory, &text, JEX_DIRECTORY_CREATE_PARENTS),
            nullptr);
  JexDirectoryDestruct(&directory);

  // Relative paths with dots: the dot levels are not created.
  std::string relative = temp.Path() + "/one/../four/./five";
  text = Wrap(relative, allocator);
  ASSERT_NE(JexDirectoryConstructAndCreate(&directory, &text, JEX_DIRECTORY_CREATE_PARENTS),
            nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(temp.Path() + "/four/five"));
  JexDirectoryDestruct(&directory);

  text = Wrap("bad:name", allocator);
  EXPECT_EQ(JexDirectoryConstruct(&directory, &text), nullptr);
  JexDirectoryDestruct(&directory);
  EXPECT_EQ(allocator.Problems(), "");
}

// Sets HOME for one test and puts the old value back.
class HomeVariable {
 public:
  // The old value is copied into old_ because a later setenv may invalidate the pointer from
  // getenv. A null value removes the variable, which is a different case from setting it to "".
  // The environment is shared by the whole process, so no other thread should use it while this
  // object lives.
  explicit HomeVariable(const char* value) {
    const char* old = getenv("HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv("HOME", value, 1);
    else
      unsetenv("HOME");
  }
  ~HomeVariable() {
    if (had_)
      setenv("HOME", old_.c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  // Tells an unset variable from an empty one, so that the destructor removes HOME again instead
  // of setting it to "".
  bool had_ = false;
  std::string old_;
};

TEST(Directory, PicturesFolderOfTheUser) {
  JexTestFailingAllocator allocator;
  JexDirectory directory;
  {
    // Each block has its own HomeVariable, whose destructor restores HOME before the next block
    // sets it.
    HomeVariable home("/home/jex");
    ASSERT_NE(JexDirectoryConstructPictures(&directory, allocator), nullptr);
    EXPECT_STREQ(directory.path.string.text, "/home/jex/Pictures");
    EXPECT_EQ(directory.path.kind, JEX_PATH_KIND_DIRECTORY);
    JexDirectoryDestruct(&directory);
  }
  {
    // A trailing separator in HOME must not be doubled in the result.
    HomeVariable home("/home/jex/");
    ASSERT_NE(JexDirectoryConstructPictures(&directory, allocator), nullptr);
    EXPECT_STREQ(directory.path.string.text, "/home/jex/Pictures");
    JexDirectoryDestruct(&directory);
  }
  {
    // An empty HOME is treated like a missing one: there is no folder to build on, so construction
    // fails.
    HomeVariable home("");
    EXPECT_EQ(JexDirectoryConstructPictures(&directory, allocator), nullptr);
    JexDirectoryDestruct(&directory);
  }
  {
    HomeVariable home(nullptr);
    EXPECT_EQ(JexDirectoryConstructPictures(&directory, allocator), nullptr);
    JexDirectoryDestruct(&directory);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Directory, UserLibrarySubfoldersStayInsideTheHomeFolder) {
  HomeVariable home("/home/jex");
  JexTestFailingAllocator allocator;
  struct Row {
    const char* subfolder;
    bool ok;
    const char* result;
  };
  // Unlike a plain append, a subfolder may have several levels, but each must be an ordinary name.
  // A rooted path or any dot component is refused, even "./x", which would not leave the home
  // folder.
  const Row rows[] = {
      {"Music", true, "/home/jex/Music"},
      {"Videos/Recordings", true, "/home/jex/Videos/Recordings"},
      {"", true, "/home/jex"},
      {"../other", false, nullptr},
      {"a/../../etc", false, nullptr},
      {"/etc", false, nullptr},
      {"./x", false, nullptr},
      {"bad:name", false, nullptr},
  };
  for (const Row& r : rows) {
    JexDirectory directory;
    JexString subfolder = Wrap(r.subfolder, allocator);
    EXPECT_EQ(JexDirectoryConstructUserLibrary_(&directory, &subfolder, allocator), r.ok)
        << r.subfolder;
    // Refused rows carry a null result, which must not reach the string comparison.
    if (r.ok) {
      EXPECT_STREQ(directory.path.string.text, r.result);
    }
    JexDirectoryDestruct(&directory);
  }
  JexDirectory directory;
  // A null subfolder means the same as an empty one: the home folder itself.
  ASSERT_TRUE(JexDirectoryConstructUserLibrary_(&directory, nullptr, allocator));
  EXPECT_STREQ(directory.path.string.text, "/home/jex");
  JexDirectoryDestruct(&directory);
  EXPECT_EQ(allocator.Problems(), "");
}

// Each allocation failure leaves nothing behind. A failed append keeps the
// home folder (and logs), so a run may succeed although an allocation failed.
TEST(Directory, UserLibraryUndoesEverythingOnAllocationFailure) {
  HomeVariable home("/home/jex");
  bool finished = false;
  // Each round lets a later allocation fail, until a round ends without reaching the failing one.
  // If the call needed 3 allocations, rounds 1 to 3 would hit the failure and round 4 would finish
  // the loop. The limit of 100 only keeps the loop from running forever.
  for (JexSizeT n = 1; n <= 100 && !finished; ++n) {
    JexTestFailingAllocator allocator;
    JexString subfolder = Wrap("Videos/Recordings", allocator);
    allocator.FailAt(n);
    JexDirectory directory;
    bool made = JexDirectoryConstructUserLibrary_(&directory, &subfolder, allocator);
    if (made) {
      // The 9 characters compared are the whole of "/home/jex". What follows may differ, because a
      // failed append can leave the subfolder out.
      EXPECT_EQ(strncmp(directory.path.string.text, "/home/jex", 9), 0) << n;
    }
    JexDirectoryDestruct(&directory);
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (!allocator.FailureHit()) {
      EXPECT_TRUE(made);
      finished = true;
    }
  }
  // Fails if each of the 100 rounds still hit its failure, since the undisturbed run would then
  // never have been checked.
  EXPECT_TRUE(finished);
}

}  // namespace

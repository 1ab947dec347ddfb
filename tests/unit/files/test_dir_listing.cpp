// Directory listings: filters, sorting and the names that cannot be listed.
#include "files/files.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// The ASSERT returns from this helper only, so after a failure the calling test still runs on,
// already marked as failed.
void make_dir(const std::string &p) {
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
}

// Sets access and modification time alike, in whole seconds, so that sorting by time does not
// depend on how fast the files were created.
void set_mtime(const std::string &p, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0) << p;
}

// Lists dir and gives the names in order; count and longest length through
// the pointers.
std::vector<std::string> list(const std::string &dir, const char *pattern, int flags,
                              mode_t mask = 0, int *count = nullptr, int *longest = nullptr) {
    GETSDIR_ENTRY *d = nullptr;
    // Starts at a value no listing can give, so a call that leaves the length unset shows up in
    // tests that check it.
    int len = -1;
    int n = getsdir(dir.c_str(), pattern, flags, mask, &d, &len);
    std::vector<std::string> names;
    // A failed call gives -1, which skips the loop and returns an empty list; only the count tells
    // that apart from a directory without matches.
    for (int i = 0; i < n; i++) {
        names.push_back(d[i].fname);
        EXPECT_EQ(d[i].cflags, 0);
    }
    // The names were copied into strings above, so the array can go before they are returned.
    free(d);
    if (count) *count = n;
    if (longest) *longest = len;
    return names;
}

using Names = std::vector<std::string>;

} // namespace

class Listing : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override {
        // Directories and files, some matching "*.txt", in an order that no
        // sort keeps by accident.
        make_dir(dir.file("z.txt"));
        make_dir(dir.file("b.txt"));
        make_dir(dir.file("sub"));
        write_file(dir.file("c.txt"), "c");
        write_file(dir.file("a.txt"), "a");
        write_file(dir.file("B.txt"), "B");
        write_file(dir.file("notes.md"), "n");
        write_file(dir.file(".hidden.txt"), "h");
    }
};

TEST_F(Listing, ParentDirectoriesFirstThenFilesByName) {
    // The directories "b.txt" and "z.txt" come before the files, each group in byte order, where
    // "B" sorts before "a". ".hidden.txt" stays out although it ends in ".txt": the star does not
    // match a leading dot.
    EXPECT_EQ(list(dir.path, "*.txt", LIST_PARENT | LIST_BY_NAME | LIST_DIRS_FIRST),
              (Names{"..", "b.txt", "z.txt", "B.txt", "a.txt", "c.txt"}));
}

// With both directory flags set, directories come first. Reversing turns the order round inside
// each group but leaves the directories in front.
TEST_F(Listing, SortOrders) {
    struct {
        int flags;
        Names want;
    } cases[] = {
        {LIST_BY_NAME, {"B.txt", "a.txt", "b.txt", "c.txt", "z.txt"}},
        {LIST_BY_NAME | LIST_REVERSE, {"z.txt", "c.txt", "b.txt", "a.txt", "B.txt"}},
        {LIST_BY_NAME | LIST_DIRS_LAST, {"B.txt", "a.txt", "c.txt", "b.txt", "z.txt"}},
        {LIST_BY_NAME | LIST_DIRS_FIRST | LIST_DIRS_LAST,
         {"b.txt", "z.txt", "B.txt", "a.txt", "c.txt"}},
        {LIST_BY_NAME | LIST_DIRS_FIRST | LIST_REVERSE,
         {"z.txt", "b.txt", "c.txt", "a.txt", "B.txt"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list(dir.path, "*.txt", c.flags), c.want) << "flags " << c.flags;
}

// The two directories get the oldest and the newest time, 500 and 4000, so plain time order puts
// them at opposite ends and LIST_DIRS_LAST visibly moves "b.txt" from the front to behind the
// files.
TEST_F(Listing, ByTimeOldestFirstOrNewestFirst) {
    set_mtime(dir.file("c.txt"), 1000);
    set_mtime(dir.file("a.txt"), 3000);
    set_mtime(dir.file("B.txt"), 2000);
    set_mtime(dir.file("b.txt"), 500);
    set_mtime(dir.file("z.txt"), 4000);
    EXPECT_EQ(list(dir.path, "*.txt", LIST_BY_TIME),
              (Names{"b.txt", "c.txt", "B.txt", "a.txt", "z.txt"}));
    EXPECT_EQ(list(dir.path, "*.txt", LIST_BY_TIME | LIST_REVERSE),
              (Names{"z.txt", "a.txt", "B.txt", "c.txt", "b.txt"}));
    EXPECT_EQ(list(dir.path, "*.txt", LIST_BY_TIME | LIST_DIRS_LAST),
              (Names{"c.txt", "B.txt", "a.txt", "b.txt", "z.txt"}));
    // By name wins over by time.
    EXPECT_EQ(list(dir.path, "*.txt", LIST_BY_NAME | LIST_BY_TIME),
              (Names{"B.txt", "a.txt", "b.txt", "c.txt", "z.txt"}));
}

TEST_F(Listing, NoPatternListsEverythingButDot) {
    int n = 0, longest = 0;
    // Without a pattern ".." is listed even though LIST_PARENT is not given: it and the eight
    // entries from SetUp make nine.
    Names got = list(dir.path, nullptr, LIST_BY_NAME, 0, &n, &longest);
    EXPECT_EQ(got, (Names{"..", ".hidden.txt", "B.txt", "a.txt", "b.txt", "c.txt", "notes.md",
                          "sub", "z.txt"}));
    EXPECT_EQ(n, 9);
    EXPECT_EQ(longest, 11); // ".hidden.txt"
    EXPECT_EQ(list(dir.path, "", LIST_BY_NAME).size(), 9u);
}

TEST_F(Listing, ParentOnlyWithItsFlagWhenThePatternMisses) {
    EXPECT_EQ(list(dir.path, "*.md", LIST_BY_NAME), (Names{"notes.md"}));
    EXPECT_EQ(list(dir.path, "*.md", LIST_BY_NAME | LIST_PARENT), (Names{"..", "notes.md"}));
    // Both start at -1 so that the zeros below must have been stored by the call.
    int n = -1, longest = -1;
    EXPECT_TRUE(list(dir.path, "*.none", LIST_BY_NAME, 0, &n, &longest).empty());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(longest, 0);
}

// The mask works together with the pattern: S_IFREG drops the directories "b.txt" and "z.txt"
// although their names match "*.txt".
TEST_F(Listing, TypeMask) {
    EXPECT_EQ(list(dir.path, nullptr, LIST_BY_NAME, S_IFDIR),
              (Names{"..", "b.txt", "sub", "z.txt"}));
    EXPECT_EQ(list(dir.path, "*.txt", LIST_BY_NAME, S_IFREG), (Names{"B.txt", "a.txt", "c.txt"}));
}

TEST_F(Listing, ModeAndTimeFollowSymbolicLinks) {
    ASSERT_EQ(symlink("sub", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
    // A link to itself can never be resolved, so reading its target's mode fails just as it does
    // for the missing target.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    set_mtime(dir.file("a.txt"), 12345);
    GETSDIR_ENTRY *d = nullptr;
    int len = 0;
    // The pattern fits four names, "a.txt", "dangling", "link" and "loop", so the count of two
    // shows that unreadable entries are skipped without failing the whole listing.
    int n = getsdir(dir.path.c_str(), "[adl]*", LIST_BY_NAME, 0, &d, &len);
    ASSERT_EQ(n, 2); // the dangling link and the loop cannot be read
    EXPECT_STREQ(d[0].fname, "a.txt");
    EXPECT_TRUE(S_ISREG(d[0].mode));
    EXPECT_EQ(d[0].time, 12345);
    EXPECT_STREQ(d[1].fname, "link");
    EXPECT_TRUE(S_ISDIR(d[1].mode));
    free(d);
}

TEST(ListingErrors, UnreadableOrMissingDirectory) {
    TempDir dir;
    GETSDIR_ENTRY *d = nullptr;
    // Not zero beforehand, so the check below proves that a failed call resets the length.
    int len = 7;
    EXPECT_EQ(getsdir(dir.file("absent").c_str(), nullptr, LIST_BY_NAME, 0, &d, &len), -1);
    EXPECT_EQ(len, 0);
    if (geteuid() != 0) { // root reads every directory
        make_dir(dir.file("closed"));
        ASSERT_EQ(chmod(dir.file("closed").c_str(), 0), 0);
        EXPECT_EQ(getsdir(dir.file("closed").c_str(), nullptr, LIST_BY_NAME, 0, &d, &len), -1);
        // Gives access back, since removing the tree may need to open this directory.
        chmod(dir.file("closed").c_str(), 0755);
    }
    free(d);
}

// Odd names from the file system are listed whole; the caller's old array
// is grown, not lost; thousands of entries are fine.
TEST(ListingNames, OddLongAndManyNames) {
    TempDir dir;
    const std::string odd[] = {"a b",      "it's",     "q\"uote", "tab\there",
                               "nl\nname", "\xff\xfe", "-rf",     std::string(255, 'L')};
    for (const auto &n : odd)
        write_file(dir.file(n), "x");
    for (int i = 0; i < 3000; i++)
        write_file(dir.file("f" + std::to_string(i)), "");

    // The array must come from malloc because the call may resize it; room for one entry forces it
    // to grow, and d is passed by address to receive the new pointer.
    GETSDIR_ENTRY *d = static_cast<GETSDIR_ENTRY *>(malloc(sizeof(GETSDIR_ENTRY)));
    int len = 0;
    // S_IFREG keeps ".." out, so the count is exactly the files written here.
    int n = getsdir(dir.path.c_str(), nullptr, LIST_BY_NAME, S_IFREG, &d, &len);
    ASSERT_EQ(n, 3000 + 8);
    EXPECT_EQ(len, 255);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.push_back(d[i].fname);
    for (const auto &o : odd)
        EXPECT_NE(std::find(names.begin(), names.end(), o), names.end()) << o;
    // Strictly less, so this checks for duplicates as well as order. strcmp compares bytes as
    // unsigned, which puts the "\xff\xfe" name last.
    for (int i = 1; i < n; i++)
        EXPECT_LT(strcmp(d[i - 1].fname, d[i].fname), 0);
    free(d);
}

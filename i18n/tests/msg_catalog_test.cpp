// Message catalogues written by mkcatalog and read back: lookups, the
// search along NLSPATH, the cache, and damaged files that must fail cleanly.

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builders.h"
#include "pov_cs.h"
#include "pov_msg.h"
#include "qamtest.h"

namespace {

const std::string kTool = qamtest::toolPath("mkcatalog");

class Catalog : public ::testing::Test {
protected:
    // Builds a catalogue at rel from a source text with the tool.
    std::string make(const std::string& rel, const std::string& source) {
        const std::string out = tree / rel;
        qamtest::writeCatalogue(out, source);
        return out;
    }
    qamtest::TempTree tree;
};

const char* kSource =
    "# two sets\n"
    "1 1 hello\n"
    "1 2 tab\\there \\\"quoted\\\" back\\\\slash\\nline\n"
    "1 3 \n"
    "2 5 caf\\xc3\\xa9\n"
    "2 1 first of two\n"
    "1 4 %1$s and %2$s\n";

TEST_F(Catalog, WrittenAndReadBack) {
    std::string path = make("app.cat", kSource);
    pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    const char* def = "default";
    EXPECT_STREQ(pov_catgets(cat, 1, 1, def, nullptr), "hello");
    EXPECT_STREQ(pov_catgets(cat, 1, 2, def, utf8_cs), "tab\there \"quoted\" back\\slash\nline");
    EXPECT_STREQ(pov_catgets(cat, 1, 3, def, nullptr), "");
    EXPECT_STREQ(pov_catgets(cat, 1, 4, def, nullptr), "%1$s and %2$s");
    EXPECT_STREQ(pov_catgets(cat, 2, 1, def, nullptr), "first of two");
    EXPECT_STREQ(pov_catgets(cat, 2, 5, def, utf8_cs), "caf\xc3\xa9");
    // Another code set gets the text converted into the message's own area.
    pov_cs_t* copy = pov_cs_new("INTERNAL37");
    ASSERT_NE(copy, nullptr);
    const char* converted = pov_catgets(cat, 2, 5, def, copy);
    EXPECT_STREQ(converted, "caf\xc3\xa9");
    EXPECT_NE(converted, pov_catgets(cat, 2, 5, def, utf8_cs));
    pov_cs_free(copy);
    // Whatever is missing gives the default text pointer itself.
    for (auto [set, id] : std::vector<std::pair<int, int>>{{1, 9}, {1, 0}, {-1, 1}, {3, 1}, {0, 1}, {2, 2}})
        EXPECT_EQ(pov_catgets(cat, set, id, def, nullptr), def) << set << " " << id;
    EXPECT_EQ(pov_catgets(nullptr, 1, 1, def, nullptr), def);
    EXPECT_EQ(pov_catclose(cat), 0);
    EXPECT_EQ(pov_catclose_fully(cat), 0);
    EXPECT_EQ(pov_catclose(nullptr), -1);
    EXPECT_EQ(pov_catclose_fully(nullptr), -1);
}

TEST_F(Catalog, DefaultCodeSetConversionAtLoad) {
    std::string path = make("bad.cat", "1 1 a\\xffb\n");
    pov_set_def_cs(utf8_cs);
    pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(pov_catgets(cat, 1, 1, "x", nullptr), "a?b");  // repaired for UTF-8 output
    EXPECT_STREQ(pov_catgets(cat, 1, 1, "x", utf8_cs), "a\xff" "b");  // stored bytes
    // Any other UTF-8 handle gets its own conversion, repaired likewise.
    pov_cs_t* copy = pov_dup_handle(utf8_cs);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(pov_catgets(cat, 1, 1, "x", copy), "a?b");
    pov_cs_free(copy);
    pov_set_def_cs(nullptr);
    pov_catclose_fully(cat);
}

// The search template in two locales, through NLSPATH and the locale forms.
TEST_F(Catalog, SearchByLocale) {
    make("nls/de/app.cat", "1 1 Hallo\n");
    make("nls/fr_FR/app.cat", "1 1 Bonjour\n");
    make("nls/C/app.cat", "1 1 Hello\n");
    make("nls/app.cat", "1 1 Empty\n");
    qamtest::ScopedEnv env{{"NLSPATH", (tree.path() + "/nls/%L/%N.cat").c_str()}, {"LANG", "de_AT.UTF-8"},
            {"LC_ALL", "fr_CA"}, {"LC_MESSAGES", nullptr}};
    struct Case {
        const char* locale;
        int flags;
        const char* want;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", 0, "Hallo"},            // canonical de_DE missing, language de
        {"fr_CA", 0, "Bonjour"},                // canonical language fr_FR
        {"fr_FR", 0, "Bonjour"},                // canonical locale itself
        {"ja_JP", 0, "Hello"},                  // nothing but C
        {"", 0, "Empty"},                       // an empty locale is tried as it is
        {"de_DE", POV_CAT_NO_LANG | POV_CAT_NO_CANON, "Hello"},  // language forms skipped
        {"fr_CA", POV_CAT_NO_CANON, "Hello"},   // canonical language skipped
        {nullptr, 0, "Hallo"},                  // LANG
        {nullptr, POV_NL_CAT_LOCALE, "Bonjour"},  // LC_ALL before LANG
    };
    for (const Case& c : cases) {
        pov_cat_t cat = pov_catopen("app", c.flags, c.locale);
        ASSERT_NE(cat, nullptr) << (c.locale ? c.locale : "(env)");
        EXPECT_STREQ(pov_catgets(cat, 1, 1, "none", nullptr), c.want) << (c.locale ? c.locale : "(env)");
        pov_catclose(cat);
    }
    EXPECT_EQ(pov_catopen("app", POV_CAT_NO_C, "ja_JP"), nullptr);
    EXPECT_EQ(pov_catopen("other", 0, "de"), nullptr);
    EXPECT_EQ(pov_catopen("", 0, nullptr), nullptr);
    EXPECT_EQ(pov_catopen(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(pov_catopen((tree.path() + "/nls/none.cat").c_str(), 0, nullptr), nullptr);
    pov_cat_t any = pov_catopen("app", 0, "de");
    pov_catclose_fully(any);
}

TEST_F(Catalog, TemplateElements) {
    make("a/C/app.cat", "1 1 from a\n");
    make("b/de/app.cat", "1 1 from b\n");
    // "C" of the first element comes before the locale of the second.
    std::string two = tree.path() + "/a/%L/%N.cat:" + tree.path() + "/b/%l/%N.cat";
    {
        qamtest::ScopedEnv env{{"NLSPATH", two.c_str()}};
        pov_cat_t cat = pov_catopen("app", 0, "de_DE");
        ASSERT_NE(cat, nullptr);
        EXPECT_STREQ(pov_catgets(cat, 1, 1, "", nullptr), "from a");
        pov_catclose(cat);
        cat = pov_catopen("app", POV_CAT_NO_C, "de_DE");
        ASSERT_NE(cat, nullptr);
        EXPECT_STREQ(pov_catgets(cat, 1, 1, "", nullptr), "from b");
        pov_catclose_fully(cat);
    }
    // ';' separates too; an unknown %x stays "%" and "x"; a last element of
    // one character is never tried.
    make("p%q/de.cat", "1 1 percent\n");
    std::string semi = "/nonexistent/%N;" + tree.path() + "/p%q/%L.cat;x";
    qamtest::ScopedEnv env{{"NLSPATH", semi.c_str()}};
    pov_cat_t cat = pov_catopen("app", 0, "de");
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(pov_catgets(cat, 1, 1, "", nullptr), "percent");
    pov_catclose_fully(cat);
    // Without NLSPATH the name and ".cat" in the working directory.
    make("cwd/app.cat", "1 1 here\n");
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((tree.path() + "/cwd").c_str()), 0);
    {
        qamtest::ScopedEnv none{{"NLSPATH", nullptr}};
        cat = pov_catopen("app", 0, "fr_FR");
        EXPECT_NE(cat, nullptr);
        if (cat) {
            EXPECT_STREQ(pov_catgets(cat, 1, 1, "", nullptr), "here");
        }
        pov_catclose_fully(cat);
    }
    ASSERT_EQ(chdir(old), 0);
}

// A locale from the environment never steers the search out of the
// template's directory.
TEST_F(Catalog, LocaleCannotLeaveTheDirectory) {
    make("secret.cat", "1 1 secret\n");
    make("nls/x/y.cat", "1 1 nested\n");
    qamtest::ScopedEnv env{{"NLSPATH", (tree.path() + "/nls/%L.cat").c_str()}};
    for (const char* lang : {"../secret", "x/y", "..", "x\\y"}) {
        qamtest::ScopedEnv l{{"LANG", lang}};
        EXPECT_EQ(pov_catopen("app", 0, nullptr), nullptr) << lang;
    }
}

// Descriptors the process holds on a path.
int openCount(const std::string& path) {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0 && std::string(target, size_t(len)) == path) ++n;
    }
    return n;
}

TEST_F(Catalog, CacheSharesAndEvictsOnlyReleased) {
    std::string a = make("a.cat", "1 1 A\n");
    pov_cat_t first = pov_catopen(a.c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pov_catopen(a.c_str(), 0, nullptr), first);  // same path, same handle
    EXPECT_EQ(pov_catclose(first), 0);
    EXPECT_EQ(openCount(a), 1);  // one of two holders left: stays
    std::string bytes = qamtest::readFile(make("held.cat", "1 1 held\n"));
    std::vector<pov_cat_t> held;
    std::vector<std::string> paths;
    auto openAnother = [&] {
        paths.push_back(tree.write("held" + std::to_string(paths.size()) + ".cat", bytes));
        held.push_back(pov_catopen(paths.back().c_str(), 0, nullptr));
        return held.back() != nullptr;
    };
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(openAnother());
    // Still in use by one holder: never evicted however full the cache got.
    EXPECT_EQ(openCount(a), 1);
    EXPECT_STREQ(pov_catgets(first, 1, 1, "", nullptr), "A");
    EXPECT_EQ(pov_catclose(first), 0);
    EXPECT_EQ(pov_catclose(first), -1);  // no use left to release
    // Released now: the next opens evict it (least recently used) once no slot is free.
    for (int i = 45; i < 130 && openCount(a); ++i) ASSERT_TRUE(openAnother());
    EXPECT_EQ(openCount(a), 0);
    for (pov_cat_t c : held) EXPECT_STREQ(pov_catgets(c, 1, 1, "", nullptr), "held");
    pov_catclose_fully(held[0]);
    for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(pov_catclose(held[i]), 0);
    for (const auto& p : paths) EXPECT_EQ(openCount(p), 0) << p;  // nothing left open
}

TEST_F(Catalog, CloseFullyWithSharedHandle) {
    std::string path = make("shared.cat", "1 1 old\n");
    std::string other = make("other.cat", "1 1 other\n");
    pov_cat_t one = pov_catopen(path.c_str(), 0, nullptr);
    pov_cat_t two = pov_catopen(path.c_str(), 0, nullptr);  // a second holder
    pov_cat_t released = pov_catopen(other.c_str(), 0, nullptr);
    ASSERT_EQ(one, two);
    pov_catclose(released);
    EXPECT_EQ(pov_catclose_fully(one), 0);
    EXPECT_EQ(openCount(other), 0);  // released catalogues are closed, not leaked
    // The other holder still reads its catalogue.
    EXPECT_STREQ(pov_catgets(two, 1, 1, "", nullptr), "old");
    // The cache is empty: a new open reads the file again.
    make("shared.cat", "1 1 new\n");
    pov_cat_t fresh = pov_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(pov_catgets(fresh, 1, 1, "", nullptr), "new");
    // The file was replaced: the old handle holds the unlinked one.
    EXPECT_EQ(openCount(path + " (deleted)"), 1);
    EXPECT_EQ(pov_catclose(two), 0);  // last use of the uncached one closes it
    EXPECT_EQ(openCount(path + " (deleted)"), 0);
    EXPECT_EQ(openCount(path), 1);
    EXPECT_EQ(pov_catclose_fully(fresh), 0);
    EXPECT_EQ(pov_catclose_fully(fresh), -1);  // already gone: not freed twice
    EXPECT_EQ(openCount(path), 0);
}

// Byte edits of a sound two-message, one-set file (header at 0, set record
// at 28, message records at 56, text "hello\0world\0" at 80).
struct Edit {
    const char* what;
    long offset;      // -1: no edit
    uint32_t value;   // big-endian 32-bit value written at offset
    long truncate;    // -1: keep the length
    bool opens;       // damage within the set: opens, gives default texts
};

const Edit kEdits[] = {
    {"magic", 0, 0x2a6e617b, -1, false},
    {"magic last byte", 4, 0x67756c2b, -1, false},
    {"major version 2", 8, 2, -1, false},
    {"no sets", 20, 0, -1, false},
    {"negative set count", 20, 0xffffffff, -1, false},
    {"set count beyond the file", 20, 0x7fffffff, -1, false},
    {"first set beyond the file", 24, 0x7fffffff, -1, false},
    {"first set negative", 24, 0xfffffff0, -1, false},
    {"first set at the end", 24, 90, -1, false},
    {"short header", -1, 0, 27, false},
    {"short set record", -1, 0, 50, false},
    {"invalid set pointing at itself", 52, 1, -1, false},
    {"message count huge", 48, 0x7fffffff, -1, true},
    {"message count negative", 48, 0xffffffff, -1, true},
    {"message records beyond the file", 36, 0x7ffffff0, -1, true},
    {"text data negative", 40, 0xffffffff, -1, true},
    {"text length beyond the file", 44, 0x7fffffff, -1, true},
    {"text offset beyond the data", 60, 12, -1, true},
    {"text offset negative", 60, 0x80000000, -1, true},
    {"text not terminated inside the data", 44, 11, -1, true},
    {"file cut inside the text data", -1, 0, 85, true},
};

TEST_F(Catalog, DamagedFilesFailCleanly) {
    std::string sound = qamtest::readFile(make("sound.cat", "1 1 hello\n1 2 world\n"));
    ASSERT_EQ(sound.size(), 92u);
    int n = 0;
    for (const Edit& e : kEdits) {
        std::string bytes = sound;
        if (e.offset >= 0) {
            const unsigned char be[4] = {uint8_t(e.value >> 24), uint8_t(e.value >> 16), uint8_t(e.value >> 8),
                                         uint8_t(e.value)};
            bytes.replace(size_t(e.offset), 4, reinterpret_cast<const char*>(be), 4);
        }
        if (e.truncate >= 0) bytes.resize(size_t(e.truncate));
        // A self-pointing invalid record: the chain is a cycle.
        if (std::strstr(e.what, "itself")) {
            const unsigned char self[4] = {0, 0, 0, 28};
            bytes.replace(32, 4, reinterpret_cast<const char*>(self), 4);
        }
        std::string path = tree.write("damaged" + std::to_string(n++) + ".cat", bytes);
        pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
        if (!e.opens) {
            EXPECT_EQ(cat, nullptr) << e.what;
            EXPECT_EQ(openCount(path), 0) << e.what;
            continue;
        }
        ASSERT_NE(cat, nullptr) << e.what;
        const char* def = "default";
        EXPECT_EQ(pov_catgets(cat, 1, 1, def, nullptr), def) << e.what;
        EXPECT_EQ(pov_catgets(cat, 1, 2, def, utf8_cs), def) << e.what;
        pov_catclose_fully(cat);
    }
}

TEST_F(Catalog, InvalidSetRecordIsSkipped) {
    std::string bytes = qamtest::readFile(make("three.cat", "1 1 one\n2 1 two\n3 1 three\n"));
    // Set 1 (record at 28) marked invalid; the header then counts two sets.
    bytes[28 + 27] = 1;
    bytes[23] = 2;
    std::string path = tree.write("two.cat", bytes);
    pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    const char* def = "d";
    EXPECT_EQ(pov_catgets(cat, 1, 1, def, nullptr), def);
    EXPECT_STREQ(pov_catgets(cat, 2, 1, def, nullptr), "two");
    EXPECT_STREQ(pov_catgets(cat, 3, 1, def, nullptr), "three");
    pov_catclose_fully(cat);
}

// The cache and set loading are shared by every thread of the process.
TEST_F(Catalog, ManyThreadsAtOnce) {
    std::string a = make("ta.cat", "1 1 alpha\n2 7 seven\n");
    std::string b = make("tb.cat", "1 1 beta\n");
    auto work = [&](int n, bool* ok) {
        for (int i = 0; i < 300; ++i) {
            const std::string& path = (i + n) % 2 ? a : b;
            pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
            const char* want = &path == &a ? "alpha" : "beta";
            if (!cat || std::strcmp(pov_catgets(cat, 1, 1, "", utf8_cs), want) != 0) *ok = false;
            if (&path == &a && std::strcmp(pov_catgets(cat, 2, 7, "", nullptr), "seven") != 0) *ok = false;
            pov_catclose(cat);
        }
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(work, i, &ok[i]);
    for (auto& t : threads) t.join();
    for (bool o : ok) EXPECT_TRUE(o);
    pov_catclose_fully(pov_catopen(a.c_str(), 0, nullptr));
}

TEST_F(Catalog, ToolRejectsBadSources) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"1 1 ok\n1 1 again\n", "src:2: set 1 message 1 given twice"},
        {"1 0 zero\n", "src:1: message id must be 1 or greater"},
        {"x 1 text\n", "src:1: expected: SET ID TEXT"},
        {"1 2 bad \\q escape\n", "src:1: unknown escape \\q"},
        {"1 2 cut \\x4\n", "src:1: \\x needs two hex digits"},
        {"1 2 nul \\x00\n", "src:1: \\x00 is not allowed"},
        {"1 2 trailing \\\n", "src:1: backslash at end of line"},
        {"# only a comment\n\n", "no messages"},
    };
    for (const Case& c : cases) {
        std::string src = tree.write("src", c.source);
        auto r = qamtest::run({kTool, src, tree / "out.cat"});
        EXPECT_EQ(r.exitCode, 1) << c.source;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(qamtest::exists(tree / "out.cat"));
    }
    EXPECT_EQ(qamtest::run({kTool}).exitCode, 2);
    EXPECT_EQ(qamtest::run({kTool, tree / "missing", tree / "out.cat"}).exitCode, 2);
    // Standard input as the source.
    qamtest::RunOptions in;
    in.input = "7 3 from stdin\n";
    EXPECT_EQ(qamtest::run({kTool, "-", tree / "stdin.cat"}, in).exitCode, 0);
    pov_cat_t cat = pov_catopen((tree / "stdin.cat").c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(pov_catgets(cat, 7, 3, "", nullptr), "from stdin");
    pov_catclose_fully(cat);
}

}  // namespace

// Code-set handles: names, the built-ins, the default code set, the table
// search path, alias files and corrupt table files, and the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "pov_cs.h"
#include "pov_internal.h"
#include "qamtest.h"

namespace {

// A table image: header fields at their offsets, little-endian.
struct TableImage {
    std::string bytes;
    explicit TableImage(const std::string& name, uint16_t kind = POV_KIND_SBCS, size_t size = 1760)
        : bytes(size, '\0') {
        put32(0, 1504);  // mapping area after the fixed tables
        if (size >= 11) bytes.replace(8, 3, "ucv");
        if (size >= 48) bytes.replace(16, std::min<size_t>(name.size(), 31), name, 0, 31);
        if (size >= 50) put16(48, kind);
    }
    TableImage& put16(size_t at, uint32_t v) {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>(v >> 8 & 0xFF);
        return *this;
    }
    TableImage& put32(size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        return put16(at + 2, v >> 16);
    }
    // A GB18030 extension at `at` with every list start `start`.
    TableImage& gbExtension(uint16_t at, uint32_t start) {
        put16(38, at);
        for (size_t f : {0, 4, 8, 16, 20, 24}) put32(at + f, start);
        return *this;
    }
};

// Keeps the library's environment variables and state test-local.
class CodeSet : public testing::Test {
protected:
    qamtest::TempTree tree_;
    std::string povdir_;
    // The library's variables, unset but for LC_ALL and POVDIR; tests change
    // them through env_, which puts them all back.
    qamtest::ScopedEnv env_;

    void SetUp() override {
        povdir_ = tree_.mkdirs("pov");
        env_.set("BINDIR", nullptr);
        env_.set("POV_CODESET", nullptr);
        env_.set("NLSPATH", nullptr);
        env_.set("LC_ALL", "C");
        env_.set("POVDIR", povdir_);
        pov_uninit();
    }
    void TearDown() override {
        pov_uninit();
        env_.restore();
        setlocale(LC_ALL, "C");
    }
    // Writes a file in the first candidate directory, $POVDIR/codeset.
    std::string put(const std::string& file, const std::string& bytes) {
        return tree_.write("pov/codeset/" + file, bytes);
    }
    static std::string nameOf(pov_cs_t* cs) { return cs ? cs->name : "(none)"; }
};

std::string normalised(const char* name, int size = 128) {
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    get_table_name(name, buf, size);
    return buf;
}

TEST_F(CodeSet, NameNormalisation) {
    EXPECT_EQ(normalised("utf-8"), "UTF8");
    EXPECT_EQ(normalised("ISO8859-1"), "ISO88591");
    EXPECT_EQ(normalised("vuq-1047"), "1047");
    EXPECT_EQ(normalised("ibm_ 037!"), "IBM037");
    EXPECT_EQ(normalised("EUC-JP", 4), "EUC");
    // "OS", "DOS" and "WIN" stand for the locale's code set; in the C
    // locale glibc names it ANSI_X3.4-1968.
    for (const char* os : {"os", "DOS", "Win"}) EXPECT_EQ(normalised(os), "ANSIX341968");

    char buf[8] = "keep";
    EXPECT_EQ(pov_os_cs_name(buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(pov_os_cs_name(buf, 4), 0);
    EXPECT_STREQ(buf, "ANS");
}

TEST_F(CodeSet, BuiltInHandles) {
    for (const char* name : {"utf-8", "UTF8", "Utf_8"}) EXPECT_EQ(pov_cs_new(name), utf8_cs) << name;
    EXPECT_STREQ(utf8_cs->name, "UTF8");
    EXPECT_EQ(pov_cs_free(utf8_cs), 0);
    EXPECT_EQ(pov_cs_free(os_cs), 0);
    EXPECT_EQ(pov_cs_free(nullptr), 0);
    EXPECT_EQ(utf8_cs->kind, POV_KIND_UTF8);

    pov_cs_t* internal = pov_cs_new("INTERNAL37");
    ASSERT_NE(internal, nullptr);
    EXPECT_NE(internal, os_cs);
    EXPECT_EQ(internal->kind, POV_KIND_OS);
    EXPECT_STREQ(internal->name, "");
    EXPECT_EQ(internal->table, nullptr);
    pov_cs_free(internal);

    EXPECT_EQ(pov_cs_new("NOSUCHCODESET"), nullptr);
    EXPECT_EQ(pov_cs_new(nullptr), nullptr);
}

TEST_F(CodeSet, DefaultCodeSetFallsBackToOs) {
    put("LATIN9", TableImage("ISO8859-15").bytes);
    pov_cs_t* cs = pov_cs_new("latin-9");
    ASSERT_NE(cs, nullptr);
    pov_set_def_cs(cs);
    EXPECT_EQ(pov_get_def_cs(), cs);
    EXPECT_STREQ(pov_get_cs_name(nullptr), "ISO8859-15");
    pov_cs_free(cs);
    EXPECT_EQ(pov_get_def_cs(), os_cs);
    EXPECT_STREQ(pov_get_cs_name(nullptr), "OS");

    pov_set_def_cs(utf8_cs);
    EXPECT_EQ(pov_get_def_cs(), utf8_cs);
    pov_set_def_cs(nullptr);
    EXPECT_EQ(pov_get_def_cs(), os_cs);
}

TEST_F(CodeSet, InitOpensTheNamedDefaultAndTheLocaleCodeSet) {
    put("LATIN9", TableImage("ISO8859-15").bytes);
    put("OSDEFAULT", TableImage("OSLOCALE").bytes);
    env_.set("POV_CODESET", "Latin_9");
    pov_init();
    EXPECT_STREQ(pov_get_cs_name(nullptr), "ISO8859-15");
    EXPECT_STREQ(os_loc_cs->name, "OSLOCALE");  // no table "ANSIX341968"
    pov_uninit();
    EXPECT_EQ(def_cs, os_cs);
    EXPECT_EQ(os_loc_cs, os_cs);

    // A missing code set falls back to "DEFAULT", then to the built-in.
    env_.set("POV_CODESET", "nothing");
    pov_init();
    EXPECT_EQ(pov_get_def_cs(), os_cs);
    pov_uninit();
    put("DEFAULT", TableImage("FALLBACK").bytes);
    pov_init();
    EXPECT_STREQ(pov_get_cs_name(nullptr), "FALLBACK");
    // A caller's default replaces it; the library still frees its own.
    pov_set_def_cs(utf8_cs);
    pov_uninit();
    EXPECT_EQ(def_cs, os_cs);

    // A NULL handle initialises the library on first use.
    env_.set("POV_CODESET", "utf-8");
    char out[4];
    EXPECT_EQ(pov_to_utf8(nullptr, "ab", -1, out, 4), 3);
    EXPECT_EQ(pov_initialized, 1);
}

TEST_F(CodeSet, TableFieldsReachTheHandle) {
    TableImage ebcdic("IBM-037", POV_KIND_SBCS);
    ebcdic.put16(50, 0x1100);
    put("IBM037", ebcdic.bytes);
    put("LONG", TableImage(std::string(40, 'N'), POV_KIND_DBCS, 3000).bytes);
    put("UNKNOWN", TableImage("ODD", 77).bytes);

    struct Case {
        const char* name;
        uint16_t kind;
        std::string csName;
        uint32_t size;
    } cases[] = {
        {"ibm-037", POV_KIND_EBCDIC_SBCS, "IBM-037", 1760},
        {"long", POV_KIND_DBCS, std::string(31, 'N'), 3000},
        {"unknown", 77, "ODD", 1760},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pov_cs_t* cs = pov_cs_new(c.name);
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->kind, c.kind);
        EXPECT_EQ(cs->name, c.csName);
        EXPECT_EQ(cs->tableSize, c.size);
        int size = 0;
        ASSERT_NE(pov_cs_table(cs, &size), nullptr);
        EXPECT_EQ(size, static_cast<int>(c.size));
        EXPECT_EQ(std::memcmp(cs->table + 8, "ucv", 3), 0);

        pov_cs_t* dup = pov_dup_handle(cs);
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(dup->table, cs->table);
        EXPECT_EQ(dup->sharedTable, 1);
        pov_cs_free(dup);  // leaves the table to its owner
        EXPECT_EQ(std::memcmp(cs->table + 8, "ucv", 3), 0);
        pov_cs_free(cs);
    }
    // Unknown kinds convert as the byte copy.
    pov_cs_t* odd = pov_cs_new("unknown");
    char out[8];
    EXPECT_EQ(pov_to_utf8(odd, "\xE9x", 2, out, 8), 2);
    EXPECT_EQ(std::string(out, 2), "\xE9x");
    pov_cs_free(odd);
    int size = 5;
    EXPECT_EQ(pov_cs_table(utf8_cs, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(CodeSet, SearchPathOrder) {
    std::string bindir = tree_.mkdirs("inst/bin");
    std::string work = tree_.mkdirs("work");
    tree_.write("pov/codeset/ONE", TableImage("in-povdir-codeset").bytes);
    tree_.write("pov/ONE", TableImage("in-povdir").bytes);
    tree_.write("pov/TWO", TableImage("in-povdir").bytes);
    tree_.write("inst/generic/codeset/TWO", TableImage("in-bindir").bytes);
    tree_.write("inst/generic/codeset/THREE", TableImage("in-bindir").bytes);
    tree_.write("work/THREE", TableImage("in-workdir").bytes);
    tree_.write("work/FOUR", TableImage("in-workdir").bytes);
    tree_.write("lower/tbl", TableImage("by-path").bytes);
    env_.set("BINDIR", bindir.c_str());

    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    struct Case {
        std::string name, from;
    } cases[] = {
        {"one", "in-povdir-codeset"},
        {"two", "in-povdir"},
        {"three", "in-bindir"},
        {"four", "in-workdir"},
        {tree_ / "lower/tbl", "by-path"},  // a path is not upper-cased
    };
    for (const Case& c : cases) {
        pov_cs_t* cs = pov_cs_new(c.name.c_str());
        EXPECT_EQ(nameOf(cs), c.from) << c.name;
        pov_cs_free(cs);
    }
    // Over-long directory variables are skipped.
    env_.set("POVDIR", std::string(253, 'p').c_str());
    env_.set("BINDIR", std::string(234, 'b').c_str());
    pov_cs_t* cs = pov_cs_new("three");
    EXPECT_EQ(nameOf(cs), "in-workdir");
    pov_cs_free(cs);
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(CodeSet, AliasFiles) {
    put("latin-1", TableImage("ISO8859-1").bytes);
    put("LATIN1", "latin-1\n");
    put("L1", "\t LAT\rIN1 \n");
    // The magic alone does not make a table, nor does the size alone.
    put("PADDED", std::string("latin-1") + std::string(1753, ' '));
    put("xxxxxxxxucv", TableImage("ucv-named").bytes);
    put("SHORTMAGIC", std::string(8, 'x') + "ucv" + std::string(1748, ' '));
    // A chain of four alias links reaches its table in five opens; five do not.
    put("A1", "A2");
    put("A2", "A3");
    put("A3", "A4");
    put("A4", "latin-1");
    put("B1", "A1");
    put("CYCLE", "CYCLE2");
    put("CYCLE2", "CYCLE");
    put("EMPTY", " \n");
    put("ESCAPE", "../pov/codeset/latin-1");
    put("DOTDOT", "..");

    struct Case {
        const char* name;
        const char* table;
    } cases[] = {
        {"latin1", "ISO8859-1"}, {"l1", "ISO8859-1"},      {"padded", "ISO8859-1"},
        {"shortmagic", "ucv-named"}, {"a1", "ISO8859-1"},  {"b1", "(none)"},
        {"cycle", "(none)"},     {"empty", "(none)"},      {"escape", "(none)"},
        {"dotdot", "(none)"},
    };
    for (const Case& c : cases) {
        pov_cs_t* cs = pov_cs_new(c.name);
        EXPECT_EQ(nameOf(cs), c.table) << c.name;
        pov_cs_free(cs);
    }
}

// Corrupt table files fail to open; nothing reads outside the image.
TEST_F(CodeSet, CorruptTablesFailToOpen) {
    struct Case {
        const char* what;
        TableImage image;
    } cases[] = {
        {"mapping area before the file", TableImage("X").put32(0, 0x80000000u)},
        {"mapping area past the end", TableImage("X").put32(0, 1761)},
        {"GB18030 extension past the end", TableImage("X", POV_KIND_GB18030).gbExtension(1504, 0).put16(38, 1750)},
        {"GB18030 list past the end", TableImage("X", POV_KIND_GB18030).gbExtension(1504, 113)},
        {"GB18030 negative list start", TableImage("X", POV_KIND_GB18030).gbExtension(1504, 0xFFFFFFF0u)},
        {"GB18030 huge list start", TableImage("X", POV_KIND_GB18030).gbExtension(1504, 0x7FFFFFFFu)},
    };
    for (const Case& c : cases) {
        put("BAD", c.image.bytes);
        EXPECT_EQ(pov_cs_new("bad"), nullptr) << c.what;
    }
    // The same extension with its lists inside the file opens.
    put("GOOD", TableImage("GB", POV_KIND_GB18030).gbExtension(1504, 112).bytes);
    pov_cs_t* cs = pov_cs_new("good");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->kind, POV_KIND_GB18030);
    pov_cs_free(cs);
    // A directory or a FIFO under a table's name is no table and never blocks.
    tree_.mkdirs("pov/codeset/DIR");
    EXPECT_EQ(pov_cs_new("dir"), nullptr);
    ASSERT_EQ(mkfifo((tree_ / "pov/codeset/FIFO").c_str(), 0600), 0);
    EXPECT_EQ(pov_cs_new("fifo"), nullptr);
}

TEST_F(CodeSet, EnvironmentStrings) {
    EXPECT_STREQ(pov_get_nlspath(), "");
    EXPECT_EQ(pov_prepend_nlspath("/a/%N"), 0);
    EXPECT_STREQ(getenv("NLSPATH"), "/a/%N:");
    EXPECT_EQ(pov_prepend_nlspath("/b/%N"), 0);
    EXPECT_STREQ(pov_get_nlspath(), "/b/%N:/a/%N:");
    EXPECT_EQ(pov_set_nlspath("/c/%L/%N.cat"), 0);
    EXPECT_STREQ(getenv("NLSPATH"), "/c/%L/%N.cat");
    EXPECT_EQ(pov_set_dir("/opt/x/codeset"), 0);
    EXPECT_STREQ(pov_get_dir(), "/opt/x/codeset");
    EXPECT_STREQ(getenv("POVDIR"), "/opt/x/codeset");
    // The environment keeps its values after the library ends.
    pov_init();
    pov_uninit();
    EXPECT_STREQ(getenv("NLSPATH"), "/c/%L/%N.cat");
    EXPECT_STREQ(getenv("POVDIR"), "/opt/x/codeset");
    env_.unset("POVDIR");
    EXPECT_STREQ(pov_get_dir(), "");
}

}  // namespace

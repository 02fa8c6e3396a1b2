// The service bodies over fixture replies and into recording streams; the
// file-name tables and the MD5 texts of the service layer.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/tests/daemon/test_streams.h"
#include "agent/net/http/http_client.h"
#include "agent/net/scp_util.h"
#include "agent/net/service_bodies.h"
#include "agent/net/services.h"
#include "agent/net/toolkit/tests/toolkit_test_util.h"
#include "net_fixture.h"

namespace {

using nettest::PropList;
using teststreams::ScriptedStream;

// The readers tested below take the reply's first line already read, in a buffer that they also
// use for later lines. This wrapper builds such a buffer, bounded by SCP_REPLY_LINE_LIMIT, and
// owns it; copying is deleted because two owners would free the same buffer.
struct Line {
    StringBuffer* b = newBoundedStringBuffer(1024, SCP_REPLY_LINE_LIMIT);
    Line() = default;
    explicit Line(const std::string& text) { appendString(b, text.data(), static_cast<int>(text.size())); }
    ~Line() { freeStringBuffer(b); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    std::string text() const { return std::string(getString(b), static_cast<size_t>(getSize(b))); }
};

// What is left of a stream after a reader.
std::string rest(Stream* s) {
    std::string out;
    // Reading byte by byte takes nothing beyond the end; a read error stops the loop just as the
    // end of the stream does, so the two look alike here.
    char c;
    while (s->read(s->handle, &c, 1, 0) == 1) out += c;
    return out;
}

// A line without = ends the properties and has to be a result line, otherwise the reader gives 4.
// A result line whose message holds = is therefore taken as a property, split at its first =: the
// name is "<response:0,0,1:x" and the value "y>". No line is left to end the reply, hence 4 and an
// empty buffer.
TEST(Readers, DownloadParametersAreReadRawUpToTheResultLine) {
    struct Row {
        const char* name;
        std::deque<ScriptedStream::Step> reply;
        int result;
        std::vector<std::pair<std::string, std::string>> properties;
        const char* lineLeft;
    } rows[] = {
        {"trimmed and unquoted, entities kept",
         {{"  a = \"b c\" \r\nk=&amp;v\r\n<response:0,0,1:ok>\r\n"}},
         0,
         {{"a", "b c"}, {"k", "&amp;v"}},
         "<response:0,0,1:ok>"},
        {"a last line without CR LF", {{"k=v\r\n<response:0,0,1:ok>"}}, 0, {{"k", "v"}}, "<response:0,0,1:ok>"},
        {"a comment ends the properties", {{"a=1\r\n# c=2\r\n<response:0,0,1:ok>\r\n"}}, 4, {{"a", "1"}}, "# c=2"},
        {"a line without =", {{"a=1\r\nnoequals\r\n"}}, 4, {{"a", "1"}}, "noequals"},
        {"a result line whose message holds =",
         {{"a=1\r\n<response:0,0,1:x=y>\r\n"}},
         4,
         {{"a", "1"}, {"<response:0,0,1:x", "y>"}},
         ""},
        {"a cut reply", {{"a=1\r\n<response:0,0"}, {"", ZOR_STREAM_ERROR}}, 4, {{"a", "1"}}, "<response:0,0"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedStream reply(r.reply);
        PropList properties;
        Line line;
        EXPECT_EQ(receiveGenericData(reply.stream(), properties.get(), line.b), r.result);
        // Properties stored before a failure stay in the list, so a caller has to look at the
        // result before using them.
        EXPECT_EQ(properties.pairs(), r.properties);
        EXPECT_EQ(line.text(), r.lineLeft);
    }
}

// The line handed over in the buffer decides the path: a result line means there is no update and
// goes to responseLine, while other text is the install arguments and the rest is read from the
// stream.
TEST(Readers, SelfUpdate) {
    {
        // The stream has no script, so the whole answer has to come from the line in the buffer.
        // The reader gives 0 although that line carries -5: its result says whether the reply
        // could be read, not what the service answered.
        ScriptedStream reply;
        SelfUpdateReply r{};
        Line first("<response:0,-5,1:no new agent>");
        ASSERT_EQ(receiveSelfUpdateData(reply.stream(), &r, first.b), 0);
        EXPECT_STREQ(r.responseLine, "<response:0,-5,1:no new agent>");
        EXPECT_STREQ(r.installArgs, "");
    }
    // The order is fixed: the files block, the script name, the script text. Entities are decoded
    // in the file names and the text, so f&vbar;1 becomes f|1.
    ScriptedStream reply({{"<files>\r\nf&vbar;1\r\nf2\r\n</files>\r\ninstall.sh\r\necho &lt;x&gt;\r\n<response:0,0,1:ok>\r\n"}});
    SelfUpdateReply r{};
    // The caller creates the list with the element size the reader fills, and deletes it
    // afterwards, also when the reader fails.
    r.files = createList(SELF_UPDATE_FILE_SIZE);
    Line first("-s &amp; -q");
    ASSERT_EQ(receiveSelfUpdateData(reply.stream(), &r, first.b), 0);
    EXPECT_STREQ(r.installArgs, "-s & -q");
    EXPECT_STREQ(r.responseLine, "");
    std::vector<std::string> files;
    for (void* e = getNext(r.files, nullptr); e != nullptr; e = getNext(r.files, e))
        files.emplace_back(static_cast<char*>(e));
    EXPECT_EQ(files, (std::vector<std::string>{"f|1", "f2"}));
    EXPECT_STREQ(r.scriptName, "install.sh");
    EXPECT_STREQ(r.scriptText, "echo <x>");
    // The result line must still be in the stream, since the caller reads it after the body.
    EXPECT_EQ(rest(reply.stream()), "<response:0,0,1:ok>\r\n");
    deleteList(r.files);

    // Three malformed replies: a script name where the files block should open, an unknown entity
    // in a file name, and a block that ends without its closing tag.
    for (const char* bad : {"install.sh\r\n", "<files>\r\n&bad;\r\n</files>\r\n", "<files>\r\nf\r\n"}) {
        SCOPED_TRACE(bad);
        ScriptedStream b({{bad}});
        SelfUpdateReply s{};
        s.files = createList(SELF_UPDATE_FILE_SIZE);
        Line line("args");
        EXPECT_EQ(receiveSelfUpdateData(b.stream(), &s, line.b), 4);
        deleteList(s.files);
    }
}

// The reply's timestamp works both ways: it goes in as the time of the cached catalogue and comes
// out as the time of the one received. The destructor frees the lists, including what a failed
// read left in them.
struct Catalog {
    CatalogReply reply{};
    explicit Catalog(ZorInt64 cached) { reply.timestamp = cached; }
    ~Catalog() { freeCatalogReplyLists(&reply); }
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;
    // The pointers lead into the list's own elements, so they must not outlive this Catalog.
    std::vector<const CatalogSignature*> signatures() const {
        std::vector<const CatalogSignature*> out;
        for (void* e = getNext(reply.signatures, nullptr); e != nullptr; e = getNext(reply.signatures, e))
            out.push_back(static_cast<const CatalogSignature*>(e));
        return out;
    }
};

std::vector<ZorInt64> idsOf(const CatalogSignature* s) {
    std::vector<ZorInt64> ids;
    for (void* e = getNext(s->componentIds, nullptr); e != nullptr; e = getNext(s->componentIds, e))
        ids.push_back(*static_cast<ZorInt64*>(e));
    return ids;
}

// The kind line is not part of this text, because the tests pass it in the buffer. In a files row
// &nil; marks an absent value, and the last column holds component ids parted by single spaces,
// with one lone space for no ids.
const std::string kCatalog =
    "200\r\n<components>\r\n10|1|2|3\r\n-4|0|0|7\r\n</components>\r\n<files>\r\n"
    "5|name&amp;x|7|8|9|&nil;|&nil;| \r\n6|f|70000000000|8|9|v|ext&vbar;|1 2 3\r\n</files>\r\n99\r\n"
    "<response:0,0,1:ok>\r\n";

TEST(Readers, DownloadCatalog) {
    {
        ScriptedStream reply({{kCatalog}});
        // The cached time 100 is older than the 200 in the reply, so the reader goes on past the
        // timestamp.
        Catalog c(100);
        Line first("1");
        ASSERT_EQ(receiveDownloadCatalogData(reply.stream(), &c.reply, first.b), 0);
        EXPECT_EQ(c.reply.kind, 1);
        EXPECT_EQ(c.reply.timestamp, 200);
        EXPECT_EQ(entries(c.reply.components), 2);
        EXPECT_EQ(static_cast<CatalogComponent*>(getNext(c.reply.components, nullptr))->fourth, 3);
        auto s = c.signatures();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_STREQ(s[0]->fileName, "name&x");
        // An absent value is shown by a flag, an absent extended signature by a null pointer.
        EXPECT_EQ(s[0]->valuePresent, 0);
        EXPECT_EQ(s[0]->extendedSignature, nullptr);
        EXPECT_EQ(idsOf(s[0]), std::vector<ZorInt64>{});
        // This number does not fit in 32 bits, so the column has to be kept in 64.
        EXPECT_EQ(s[1]->third, 70000000000);
        EXPECT_STREQ(s[1]->value, "v");
        EXPECT_STREQ(s[1]->extendedSignature, "ext|");
        EXPECT_EQ(idsOf(s[1]), (std::vector<ZorInt64>{1, 2, 3}));
        EXPECT_EQ(c.reply.trailer, 99);
        EXPECT_EQ(c.reply.count, 2);
        EXPECT_EQ(rest(reply.stream()), "<response:0,0,1:ok>\r\n");

        // Written out and read again it is the same catalogue, a row per id.
        ScriptedStream exported;
        ASSERT_EQ(sendCatalogToFile(exported.stream(), &c.reply), 0);
        const std::string text = exported.written;
        // The export begins with the kind line, which the reader expects in its buffer. The text
        // is therefore cut at the first CR LF, and the + 2 skips that pair.
        ScriptedStream again({{text.substr(text.find("\r\n") + 2)}});
        // With a cached time of 0 the exported timestamp 200 counts as newer; with 200 or more the
        // reader would stop with 11.
        Catalog d(0);
        Line kind(text.substr(0, text.find("\r\n")));
        ASSERT_EQ(receiveDownloadCatalogData(again.stream(), &d.reply, kind.b), 0);
        // The count is of signature rows: the signature without ids gives one row and the one with
        // ids 1, 2 and 3 gives three, so two signatures come back as four.
        EXPECT_EQ(d.reply.count, 4);
        EXPECT_EQ(entries(d.reply.components), 2);
        EXPECT_STREQ(d.signatures()[0]->fileName, "name&x");
        EXPECT_STREQ(d.signatures()[3]->extendedSignature, "ext|");
        EXPECT_EQ(idsOf(d.signatures()[3]), std::vector<ZorInt64>{3});
    }
    {
        // Not newer than the cached one: nothing further is read.
        ScriptedStream reply({{kCatalog}});
        Catalog c(200);
        Line first("1");
        EXPECT_EQ(receiveDownloadCatalogData(reply.stream(), &c.reply, first.b), 11);
        // The timestamp line "200" with its CR LF is 5 characters, and nothing after it has been
        // taken from the stream.
        EXPECT_EQ(rest(reply.stream()), kCatalog.substr(5));
    }
    // These replies are newer than the cached 100, so a 4 comes from the format and not from the
    // age check. They cover a wrong number of columns, an empty or non-numeric number, a wrong
    // tag, an unknown entity, a double space between ids and an end right after the files block.
    const std::string head = "200\r\n<components>\r\n";
    const std::string files = "</components>\r\n<files>\r\n";
    for (const std::string& bad : {head + "10|1|2|3|\r\n", head + "10||2|3\r\n", head + "10|1|2\r\n",
                                   head + "10|1|2|x\r\n", head + "</components>\r\n</files>\r\n",
                                   head + files + "5|n|7|8|9|v|e\r\n", head + files + "5|n|7|8|9|&bad;|e| \r\n",
                                   head + files + "5|n|7|8|9|v|e|1  2\r\n", head + files + "</files>\r\n",
                                   std::string("20x\r\n")}) {
        SCOPED_TRACE(bad);
        ScriptedStream reply({{bad}});
        Catalog c(100);
        Line first("1");
        EXPECT_EQ(receiveDownloadCatalogData(reply.stream(), &c.reply, first.b), 4);
    }
}

TEST(Readers, DownloadRemoteInventory) {
    ScriptedStream reply({{"a|b&amp;|c|4294967301\r\n</inventoryFiles>\r\n<response:0,0,1:ok>\r\n"}});
    // The reader creates the list itself, unlike the self-update reader, and the caller deletes
    // it.
    List* list = nullptr;
    Line first("<inventoryFiles>");
    ASSERT_EQ(receiveDownloadRemoteInventoryData(reply.stream(), &list, first.b), 0);
    ASSERT_EQ(entries(list), 1);
    const auto* f = static_cast<RemoteInventoryFile*>(getNext(list, nullptr));
    EXPECT_STREQ(f->first, "a");
    // Text columns are kept as received here, whereas the catalogue reader decodes its entities.
    EXPECT_STREQ(f->second, "b&amp;");
    EXPECT_STREQ(f->third, "c");
    // 4294967301 is 2^32 + 5, and the field keeps 5.
    EXPECT_EQ(f->fourth, 5);
    deleteList(list);
    // The failing cases are a wrong opening tag, a row with three columns instead of four, and a
    // list that ends without its closing tag.
    for (const auto& [firstLine, rows] : std::vector<std::pair<std::string, std::string>>{
             {"<inventory>", "</inventoryFiles>\r\n"}, {"<inventoryFiles>", "a|b|c\r\n"},
             {"<inventoryFiles>", "a|b|c|1\r\n"}}) {
        ScriptedStream r({{rows}});
        List* l = nullptr;
        Line line(firstLine);
        EXPECT_EQ(receiveDownloadRemoteInventoryData(r.stream(), &l, line.b), 4) << firstLine << rows;
        deleteList(l);
    }
}

TEST(Writers, LinesOfTheServicesThatSendTheirOwn) {
    {
        ScriptedStream body;
        CatalogRequest request{"Solaris", 3, 1350000000123};
        ASSERT_EQ(sendDownloadCatalogData(body.stream(), &request), 0);
        EXPECT_EQ(body.written, "Solaris\r\n3\r\n1350000000123\r\n");
    }
    {
        ScriptedStream body;
        HwScanUpload request{-7, nullptr};
        ASSERT_EQ(sendUploadHwScanData(body.stream(), &request), 0);
        EXPECT_EQ(body.written, "-7\r\n");
    }
    {
        ScriptedStream body;
        List* entries = createList(sizeof(OfflineRequestEntry));
        // The third and fourth numbers are given in seconds and written in milliseconds, so
        // 1350000000 becomes 1350000000000 and 7 becomes 7000, while 0 stays 0. The last field is
        // not written: it tells whether the one before it is sent as a number or as &nil;. The
        // second number is the largest unsigned 64-bit value, which a signed format would print as
        // -1.
        OfflineRequestEntry a{"lic|a", 18446744073709551615ull, 1350000000, 0, 5, 6, 1};
        OfflineRequestEntry b{"b", 2, 0, 7, 8, 0, 0};
        append(entries, &a);
        append(entries, &b);
        OfflineRequest request{9, entries};
        ASSERT_EQ(sendRequestOfflineLicenseData(body.stream(), &request), 0);
        EXPECT_EQ(body.written,
                  "9\r\n<offline_request>\r\nlic&vbar;a|18446744073709551615|1350000000000|0|5|6\r\n"
                  "b|2|0|7000|8|&nil;\r\n</offline_request>\r\n");
        deleteList(entries);
    }
    {
        ScriptedStream body;
        List* records = createList(sizeof(InventoryRecord));
        InventoryRecord present{};
        present.id = 1;
        std::strcpy(present.text, "a<b");
        present.value = 2;
        present.present = 1;
        present.fourth = 3;
        present.fifth = 4;
        // The copy still holds its text and value, which shows that the flag alone turns both
        // columns into &nil;.
        InventoryRecord absent = present;
        absent.present = 0;
        append(records, &present);
        append(records, &absent);
        InventoryUpload request{10, 11, 12, records};
        ASSERT_EQ(sendUploadInventoryData(body.stream(), &request), 0);
        EXPECT_EQ(body.written, "10\r\n11\r\n12\r\n<inventory_records>\r\n1|a&lt;b|2|3|4\r\n1|&nil;|&nil;|3|4\r\n"
                                "</inventory_records>\r\n");
        deleteList(records);
    }
    {
        ScriptedStream body;
        List* list = createList(sizeof(RemoteInventoryEntry));
        // An empty text is sent as &es;, which keeps it apart from the absent value &nil;.
        RemoteInventoryEntry e{"fs|1", "", 3};
        append(list, &e);
        ASSERT_EQ(sendDownloadRemoteInventoryData(body.stream(), &list), 0);
        EXPECT_EQ(body.written, "<remoteInventories>\r\nfs&vbar;1|&es;|3\r\n</remoteInventories>\r\n");
        deleteList(list);
    }
    {
        // A property line is cut to 1023 characters before it is encoded.
        ScriptedStream body;
        // The cut counts the name and the = as well: 2 characters of "k=" and 1021 of the value
        // make 1023. An empty property value is sent as nothing after the =, without &es;.
        PropList list({{"k", std::string(2000, 'v')}, {"e", ""}});
        ASSERT_EQ(sendGenericData(body.stream(), list.get()), 0);
        EXPECT_EQ(body.written, "k=" + std::string(1021, 'v') + "\r\ne=\r\n");
        ScriptedStream failing;
        failing.failAfter = 10;
        EXPECT_EQ(sendGenericData(failing.stream(), list.get()), 3);
        ScriptedStream failsLater;
        failsLater.failAfter = 4;
        CatalogRequest request{"x", 1, 2};
        EXPECT_EQ(sendDownloadCatalogData(failsLater.stream(), &request), 3);
    }
}

// The header is four lines: the name passed in as the first line, one line that is ignored, the
// version and the id. A readable header with a wrong name, version or id gives 5; a missing line
// or an id that is no number gives 4.
TEST(Readers, AdministrationHeader) {
    struct Row {
        const char* first;
        const char* rest;
        int result;
    } rows[] = {
        {"ZORAdmin", "skipped\r\n2.2\r\n42\r\n", 0},
        {"ZORUser", "skipped\r\n2.2\r\n42\r\n", 5},
        {"ZORAdmin", "skipped\r\n2.3\r\n42\r\n", 5},
        {"ZORAdmin", "skipped\r\n2.2\r\n43\r\n", 5},
        {"ZORAdmin", "skipped\r\n2.2\r\nx\r\n", 4},
        {"ZORAdmin", "skipped\r\n", 4},
    };
    for (const Row& r : rows) {
        ScriptedStream s({{r.rest}});
        Line first(r.first);
        Line buffer;
        EXPECT_EQ(parseAndCheckHeader(s.stream(), first.b, buffer.b, 42, DOWNLOAD_SERVICE_SCPVERSION_H), r.result)
            << r.first << " " << r.rest;
    }
    ScriptedStream s;
    Line first("ZORAdmin");
    // Without a work buffer the call is refused with 6, although the first line is valid.
    EXPECT_EQ(parseAndCheckHeader(s.stream(), first.b, nullptr, 42, "2.2"), 6);
}

// A null in a column means that this function does not know the type. Types 4 and 5 have a
// download name only, and type 6 has the other two names but no download name.
TEST(FileNames, TablesByType) {
    struct Row {
        int type;
        const char* downloaded;
        const char* output;
        const char* content;
    } rows[] = {
        {0, "qam_hw_config_", "qam_hw_", "HW Scan"},
        {1, "qam_fullhw_config_", "qam_fullhw_", "Full HW Scan"},
        {2, "qam_local_sw_config_", "qam_local_sw_", "SW Scan"},
        {3, "qam_remote_sw_config_", "qam_remote_sw_", "Remote SW Scan"},
        {4, "qam_use_config_", nullptr, nullptr},
        {5, "catalog_", nullptr, nullptr},
        {6, nullptr, "qam_use_", "Use Scan"},
        {7, nullptr, nullptr, nullptr},
        {-1, nullptr, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        char buffer[ZOR_FILE_NAME_SIZE];
        const std::pair<int (*)(int, char*), const char*> columns[] = {
            {getDownloadedFileName, r.downloaded},
            {getUbeOutputFileBaseName, r.output},
            {getUploadFileServiceContentName, r.content}};
        for (const auto& [f, expected] : columns) {
            // The old bytes make sure that the empty string expected for an unknown type was
            // written by the function.
            std::memset(buffer, 'x', sizeof buffer);
            EXPECT_EQ(f(r.type, buffer), expected != nullptr ? 0 : 6) << r.type;
            EXPECT_STREQ(buffer, expected != nullptr ? expected : "") << r.type;
        }
    }
}

// The size includes the NUL, so with 5 the extension .abcdef is cut to .abc. The last dot counts,
// as in .tar.gz, but a dot in an earlier segment does not, and a path without a slash has no
// segment to search.
TEST(FileNames, ExtensionOfTheUrlsLastSegment) {
    struct Row {
        const char* path;
        int size;
        int result;
        const char* extension;
    } rows[] = {
        {"/files/catalog_4.3.zip", 5, 0, ".zip"}, {"/x.tar.gz", 5, 0, ".gz"},  {"/f.abcdef", 5, 0, ".abc"},
        {"/dir.d/noext", 5, 6, ""},               {"/a", 5, 6, ""},           {"nopath.zip", 5, 6, ""},
        {"/", 5, 6, ""},
    };
    for (const Row& r : rows) {
        nettest::UrlOwner url(newUrl(HTTP_PROTOCOL_HTTP, "h", 80, r.path), &std::free);
        char buffer[16];
        EXPECT_EQ(getFileExtentionFromUrl(url.get(), buffer, r.size), r.result) << r.path;
        EXPECT_STREQ(buffer, r.extension) << r.path;
    }
}

class Md5Texts : public toolkit_test::CryptoContext {};

TEST_F(Md5Texts, AgreeWithOpenSsl) {
    // The 1000-byte text spans several of MD5's 64-byte blocks; the empty one checks that no input
    // is still hashed.
    for (const std::string& text : std::vector<std::string>{"", "abc", "message digest", std::string(1000, 'x')}) {
        unsigned char digest[16];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr), 1);
        ZorUInt64 expected = 0;
        // Going from byte 7 down to 0 leaves byte 0 lowest, which is the little-endian reading.
        // For "abc" the digest begins 90 01 50 98 3c d2 4f b0, giving 0xb04fd23c98500190, and
        // clearing bit 63 makes it 0x304fd23c98500190.
        for (int i = 7; i >= 0; --i) expected = expected << 8 | digest[i];
        expected &= ~(1ull << 63);
        ZorUInt64 value = 0;
        ASSERT_EQ(zor_hashMD5(text.c_str(), &value), 0);
        EXPECT_EQ(value, expected) << text;

        // 16 bytes encode to 24 characters, and EVP_EncodeBlock adds a NUL, so at least 25 bytes
        // are needed.
        unsigned char b64[32] = {};
        EVP_EncodeBlock(b64, digest, 16);
        // The extra byte is a marker: it must still be # after the call. For the same reason the
        // text is compared by its length and not as a C string.
        char out[25];
        std::memset(out, '#', sizeof out);
        int length = 0;
        ASSERT_EQ(calculateHash(text.c_str(), &length, out), 0);
        EXPECT_EQ(length, 24);
        EXPECT_EQ(std::string(out, 24), reinterpret_cast<char*>(b64));
        EXPECT_EQ(out[24], '#');  // no terminator

        char hex[33];
        ASSERT_EQ(hash16to32(digest, hex), 0);
        std::string openssl;
        for (unsigned char c : digest) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            openssl += two;
        }
        EXPECT_EQ(hex, openssl);
        unsigned char back[16];
        ASSERT_EQ(hash32to16(hex, back), 0);
        EXPECT_EQ(std::memcmp(back, digest, 16), 0);
    }
    unsigned char out[16];
    // Upper-case digits are accepted too, and each pair AA gives the byte 0xaa. The calls after
    // that show that 31 digits, 33 digits and a character outside the hexadecimal range are
    // refused.
    const std::string digits(32, 'A');
    EXPECT_EQ(hash32to16(digits.c_str(), out), 0);
    EXPECT_EQ(out[15], 0xaa);
    EXPECT_EQ(hash32to16(digits.substr(0, 31).c_str(), out), 1);
    EXPECT_EQ(hash32to16((digits + "0").c_str(), out), 1);
    EXPECT_EQ(hash32to16(("g" + digits.substr(1)).c_str(), out), 1);
}

}  // namespace

/*
 * Checks MD5 digests taken from a FILE, a descriptor and a memory buffer against the md5sum
 * program and against each other. The helpers turn each outcome into text, either the hex digits
 * or a word such as "failed", so that one string comparison covers success and refusal alike.
 * Tests on the CryptoContext fixtures write their input under its root and digest it there. The
 * digests need that context, and the plain test without a fixture shows that they fail when it is
 * absent.
 */
#include "agent/net/toolkit/md5.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/fd.h"
#include "agent/net/toolkit/crypto_context.h"
#include "qamtest.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::randomBytes;

// Two digits per byte keep a leading zero, as md5sum prints it: 0x0a gives "0a", not "a". The
// buffer holds the two digits and the terminator.
std::string hex(const unsigned char* digest) {
    std::string text;
    char two[3];
    for (int i = 0; i < ZOR_MD5_SIZE; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

// md5sum's digest of each file, run once for all of them.
std::map<std::string, std::string> md5sums(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"/usr/bin/md5sum"};
    argv.insert(argv.end(), files.begin(), files.end());
    const qamtest::RunResult r = qamtest::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> sums;
    std::istringstream lines(r.out);
    // The split is at white space, so this works only for paths that contain none. The key is the
    // path exactly as it was passed in.
    for (std::string sum, name; lines >> sum >> name;) sums[name] = sum;
    return sums;
}

// Hashing starts at the position the FILE stands at, here skip bytes in. "open failed" and
// "failed" stay distinct, so a test can tell a missing file from a refused digest.
std::string md5File(int chunk, const std::string& path, long skip) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "open failed";
    std::fseek(f, skip, SEEK_SET);
    unsigned char digest[ZOR_MD5_SIZE];
    const int r = hashMd5(chunk, f, digest);
    std::fclose(f);
    return r == 0 ? hex(digest) : "failed";
}

std::string md5Descriptor(int chunk, const std::string& path, long skip) {
    zor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // An invalid descriptor ends the test before lseek is tried. The UniqueFd closes the file on
    // each way out.
    if (!fd || ::lseek(fd.get(), skip, SEEK_SET) != skip) return "open failed";
    unsigned char digest[ZOR_MD5_SIZE];
    return hashMd5LL(chunk, fd.get(), digest) == 0 ? hex(digest) : "failed";
}

class Md5 : public toolkit_test::CryptoContext {};

// Sizes around the chunk sizes, read whole or from a position, from a FILE
// or a descriptor, in chunks of 64 and 512: md5sum gives the same digests
// (of the file's tail for a position).
TEST_F(Md5, DigestsAgreeWithMd5sum) {
    const long skip = 10;
    std::vector<std::string> files, tails;
    // 63, 64 and 65 lie on both sides of the smaller chunk, 128 is exactly two of them, and 1 <<
    // 20 fills 2048 chunks of 512.
    for (const size_t size : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{128}, size_t{1} << 20}) {
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size + 1));
        files.push_back(root.tree().write("f" + std::to_string(size), bytes));
        // substr(10) on the empty file would throw, so its tail is written as an empty file.
        tails.push_back(root.tree().write("t" + std::to_string(size), bytes.size() > skip ? bytes.substr(skip) : ""));
    }
    std::vector<std::string> all = files;
    all.insert(all.end(), tails.begin(), tails.end());
    const std::map<std::string, std::string> sums = md5sums(all);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string bytes = qamtest::readFile(files[i]);
        unsigned char digest[ZOR_MD5_SIZE];
        ASSERT_EQ(hashMd5FromBuffer(bytes.data(), bytes.size(), digest), 0);
        EXPECT_EQ(hex(digest), sums.at(files[i]));
        for (const int chunk : {64, 512}) {
            EXPECT_EQ(md5File(chunk, files[i], 0), sums.at(files[i])) << chunk;
            EXPECT_EQ(md5Descriptor(chunk, files[i], 0), sums.at(files[i])) << chunk;
            // Only the empty file is left out here. The 63 byte file, for one, leaves a tail of 53
            // bytes, less than one chunk.
            if (bytes.size() > skip) {
                EXPECT_EQ(md5File(chunk, files[i], skip), sums.at(tails[i])) << chunk;
                EXPECT_EQ(md5Descriptor(chunk, files[i], skip), sums.at(tails[i])) << chunk;
            }
        }
    }
}

// A pipe delivers in pieces shorter than a chunk; the descriptor digest
// still takes everything up to the end.
TEST_F(Md5, ADescriptorThatDeliversInPiecesIsReadToItsEnd) {
    const std::string bytes = randomBytes(100000, 5);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    zor::UniqueFd readEnd(fds[0]);
    // The writer needs its own thread: 100000 bytes are more than a Linux pipe holds by default
    // (65536), so writing them before reading would block. Its close of the write end is what
    // gives the reader an end of file.
    std::thread writer([&bytes, w = fds[1]] {
        for (size_t at = 0; at < bytes.size(); at += 100) ::write(w, bytes.data() + at, std::min<size_t>(100, bytes.size() - at));
        ::close(w);
    });
    unsigned char fromPipe[ZOR_MD5_SIZE], fromBuffer[ZOR_MD5_SIZE];
    const int r = hashMd5LL(512, readEnd.get(), fromPipe);
    // Joined before the assertions, because a failed ASSERT returns at once and destroying a
    // thread that is still joinable terminates the program.
    writer.join();
    ASSERT_EQ(r, 0);
    ASSERT_EQ(hashMd5FromBuffer(bytes.data(), bytes.size(), fromBuffer), 0);
    EXPECT_EQ(hex(fromPipe), hex(fromBuffer));
}

TEST_F(Md5, ChunksOutsideOneTo512AndBadArgumentsAreRefused) {
    const std::string path = root.tree().write("f", "abc");
    // 513 and 0 are the nearest values outside the range. The file exists, so "failed" comes from
    // the digest call and not from the open.
    for (const int chunk : {513, 0, -1}) {
        EXPECT_EQ(md5File(chunk, path, 0), "failed") << chunk;
        EXPECT_EQ(md5Descriptor(chunk, path, 0), "failed") << chunk;
    }
    // The smallest chunk accepted, with the well-known digest of "abc".
    EXPECT_EQ(md5File(1, path, 0), "900150983cd24fb0d6963f7d28e17f72");
    unsigned char digest[ZOR_MD5_SIZE];
    EXPECT_EQ(hashMd5(64, nullptr, digest), -1);
    EXPECT_EQ(hashMd5LL(64, -1, digest), -1);
    EXPECT_EQ(hashMd5FromBuffer(nullptr, 1, digest), -1);
    EXPECT_EQ(hashMd5FromBuffer("abc", 3, nullptr), -1);
    // A failing digest call of the library fails the digest.
    disposeZorRSAContext();
    {
        // The variable is set only around the new initialization. The digests below run after this
        // block, so their failure rests on what the context took up while it was being set up.
        const qamtest::ScopedEnv fail("YRM_STANDIN_FAIL", "YRM_EVP_DigestUpdate");
        ASSERT_EQ(initZorRSAContext(toolkit_test::toolkitDir().c_str(), 0), 0);
    }
    EXPECT_EQ(hashMd5FromBuffer("abc", 3, digest), -1);
    EXPECT_EQ(md5File(64, path, 0), "failed");
}

TEST(Md5WithoutContext, Fails) {
    unsigned char digest[ZOR_MD5_SIZE];
    // The arguments are valid, so the -1 can only come from the absent context.
    EXPECT_EQ(hashMd5FromBuffer("abc", 3, digest), -1);
}

// Eight threads digest the same file at once, each with its own digest
// context, and all agree with md5sum.
class Md5Threaded : public toolkit_test::CryptoContext {};

TEST_F(Md5Threaded, EightThreadsDigestAtOnce) {
    const std::string path = root.tree().write("shared", randomBytes(256 * 1024, 9));
    const std::string expected = md5sums({path}).at(path);
    // One slot per thread, and the vector is not resized while they run, so no lock is needed.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // An empty slot means no mismatch so far. The first wrong digest is kept for the
            // failure message and ends the rounds. Odd threads read through a FILE in chunks of
            // 512, even ones through a descriptor in chunks of 64, and each round opens the file
            // anew, so no file position is shared.
            for (int round = 0; round < 4 && results[t].empty(); ++round) {
                const std::string a = t % 2 ? md5File(512, path, 0) : md5Descriptor(64, path, 0);
                if (a != expected) results[t] = a;
            }
            if (results[t].empty()) results[t] = expected;
        });
    for (std::thread& th : threads) th.join();
    for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace

// Time stamp, host name, threads and character tests of the utility layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "cxplatform.h"
#include "qamtest.h"

namespace {

// The cast drops the fraction of a millisecond.
int64_t epochMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(CxSystem, TimestampIsEpochMilliseconds) {
    // The stamp must lie between two readings of the same clock. Equal values are allowed, since
    // all three calls may fall within one millisecond.
    const int64_t before = epochMillis();
    const int64_t stamp = CxSystemGetTimestamp();
    const int64_t after = epochMillis();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST(CxSystem, FullyQualifiedHostnameMatchesTheSystem) {
    char shortName[256] = {};
    // The last byte is held back from a buffer filled with zeros, so the name is terminated even
    // if it is cut short.
    ASSERT_EQ(gethostname(shortName, sizeof shortName - 1), 0);
    char buf[256];
    const CxResult r = CxSystemGetFQHostname(buf, sizeof buf);
    if (r.status == 'p') {
        // The name has no host-database entry.
        EXPECT_EQ(r.code, ENOSYS);
        return;
    }
    // Either the host name itself, or a dotted name of the same host.
    if (std::strchr(shortName, '.') != nullptr || std::strchr(buf, '.') == nullptr) {
        EXPECT_STREQ(buf, shortName);
    } else {
        // Searching from position 0 only accepts a match at the very start. The dot is part of the
        // prefix, so for host "box" the name "box.lan" passes and "box2.lan" does not.
        EXPECT_EQ(std::string(buf).rfind(std::string(shortName) + ".", 0), 0u) << buf;
    }
    const qamtest::RunResult peer = qamtest::run({"/bin/hostname", "-f"});
    // The system's own answer is compared only when the command succeeded; its output ends in a
    // newline.
    if (peer.exitCode == 0) {
        EXPECT_EQ(std::string(buf) + "\n", peer.out);
    }
}

TEST(CxSystem, HostnameIsTerminatedInSmallBuffers) {
    for (size_t size : {1, 2, 3}) {
        char buf[8];
        // Filled with non-zero bytes so that a missing terminator shows: strnlen then returns the
        // full size. With size 1 only the empty string can pass.
        std::memset(buf, 'Z', sizeof buf);
        (void)CxSystemGetFQHostname(buf, size);
        EXPECT_LT(strnlen(buf, size), size) << "size " << size;
    }
    char buf[4] = "abc";
    // A size of 0 leaves no room even for the terminator, so the call must be refused.
    const CxResult r = CxSystemGetFQHostname(buf, 0);
    EXPECT_EQ(r.status, 'p');
    EXPECT_EQ(r.code, EINVAL);
}

// The counter is atomic because both threads may run this at once.
void* countUp(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}

TEST(CxThread, ThreadedCreateAndJoin) {
    std::atomic<int> runs{0};
    CxThread plain, bigStack;
    ASSERT_EQ(CxThreadCreate(&plain, 0, countUp, &runs).status, '-');
    ASSERT_EQ(CxThreadCreate(&bigStack, 1 << 20, countUp, &runs).status, '-');
    // Both joins must come before the count is read and before it goes out of scope, since the
    // threads hold its address.
    EXPECT_EQ(CxThreadJoin(plain).status, '-');
    EXPECT_EQ(CxThreadJoin(bigStack).status, '-');
    EXPECT_EQ(runs.load(), 2);

    CxThread tiny;
    // A stack of one byte is refused, so there is no thread here to join.
    const CxResult r = CxThreadCreate(&tiny, 1, countUp, &runs);
    EXPECT_EQ(r.status, 'p');
    EXPECT_EQ(r.code, EINVAL);
    EXPECT_EQ(CxHasThreadSupport(), 1);
    EXPECT_EQ(CxThreadGetCurrentID(), static_cast<uint64_t>(pthread_self()));
    CxThreadYield();
    CxThreadSleep(0);
    CxThreadSleep(499);  // rounds to no sleep at all
}

TEST(CxChars, LowEightBitsOnly) {
    // The range runs past eight bits in both directions. 304 and -208 both reduce to 48, the
    // character '0', and must count as digits.
    for (int ch = -300; ch < 600; ++ch) {
        const int c = ch & 0xff;
        EXPECT_EQ(CxIsASCIIDigit(ch), c >= '0' && c <= '9') << ch;
        EXPECT_EQ(CxIsLocalDigit(ch), CxIsASCIIDigit(ch)) << ch;
        EXPECT_EQ(CxIsASCIIAlpha(ch), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << ch;
    }
    char text[] = "abc";
    // The conversion is expected to leave the text as it is and return its length.
    EXPECT_EQ(CxETOA(text, 3), 3u);
    EXPECT_STREQ(text, "abc");
}

TEST(CxSystem, InternalTraceIndents) {
    testing::internal::CaptureStderr();
    cxIntlTraceEnter("outer %d\n", 1);
    cxIntlTracePoint("inside\n");
    cxIntlTraceLeave("outer\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ENTER outer 1\n   ... inside\nLEAVE outer\n");
    // The indent is global, so an enter without its leave would shift all later trace output.
    EXPECT_EQ(CX_INTERNAL_TRACE_INDENT, 0);
}

}  // namespace

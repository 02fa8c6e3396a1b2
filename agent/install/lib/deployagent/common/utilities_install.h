// Installation helpers: agent identifiers, file copies, response-file
// values, and starting and stopping the installed agent through its options.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A new agent identifier for the security level: 0 for level 2 (the server
// gives it), otherwise a positive number made from the host's node id, the
// time of day in milliseconds and a hash of the host name.
int64_t createID(int mode);
// Copies text into buf (size bytes, cleared first), "%%" becoming "%" and
// "%AGENT_ID" a new identifier. 1, or 0 for another "%" sequence, the name
// AGENT_ID between angle brackets, no identifier, or no room.
int decodeAgentID(const char* text, char* buf, size_t size, int mode);
// Four node bytes from the host's address (or random ones).
void getNodeID(unsigned char node[4]);
// Four bytes folded from the time of day and the host name.
void createRandomID(unsigned char buf[4]);
// The time of day (seconds, microseconds: 32 bits each) and the host name
// (256 bytes, zero-filled) into block.
inline constexpr size_t ZOR_RANDOM_BLOCK_SIZE = 8 + 256;
void fillRandomData(unsigned char block[ZOR_RANDOM_BLOCK_SIZE]);

// Copies source over target: the target is replaced whole when the copy
// succeeded and left as it was when it failed. The target gets the source's
// permission bits (without write for others), or mode when one is given.
// 0, or -1.
int copyFile(const char* source, const char* target);
int copyFile(const char* source, const char* target, mode_t mode);
void oneSecondWait();
// Decodes "%XX" (upper-case hexadecimal) and "+" in place. 1 decoded, 0
// unchanged, -1 for a control character or a byte above 126 in the text, an
// escape that decodes to a control character or DEL, or a malformed escape.
int decodeContent(char* text);

// Runs installDir + "qamagent" with "-g" and waits: 0 started or already
// running, 1 no such program, 3 security toolkit prerequisites missing,
// 60 inconsistent capacity values, 2 any other outcome.
int startService(const char* installDir);
// Runs installDir + "qamagent" with "-e" and waits: 0 stopped or was not
// running, 1 no such program, 2 any other outcome.
int stopService(const char* installDir);

namespace zor {

// Where createID and getNodeID take the host name and the time of day;
// tests put in their own. hostName behaves as gethostname.
struct IdSource {
    int (*hostName)(char* buffer, size_t size);
    void (*timeOfDay)(struct timeval* now);
};
// nullptr puts the system's back.
void setIdSource(const IdSource* source);

}  // namespace zor

// The toolkit environment and the SSL manager over the stand-ins: status,
// client certificate, cipher lists, rebuilds, and connections made while the
// environments are rebuilt.
#include "agent/net/toolkit/brelok_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/keystore_manager.h"
#include "agent/net/toolkit/secure_socket.h"
#include "agent/net/toolkit/ssl_manager.h"
#include "scoped_env.h"
#include "standin_server.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::agentCert;
using toolkit_test::getRequest;
using toolkit_test::sharedPki;
using toolkit_test::tlsExchange;

class BrelokEnvTest : public toolkit_test::TlsEnvironment {};

TEST_F(BrelokEnvTest, StatusOneWithACaCertificateAndThreeWithTheAgentsCertificateAlone) {
    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    int status = -1;
    // Seven bytes hold six characters and the terminator.
    char version[7];
    time_t caStart = 0, caEnd = 0;
    EXPECT_EQ(getBrelokInfo(&status, version, sizeof version, &caStart, &caEnd), HVT_STATUS_WORKING);
    EXPECT_EQ(status, HVT_STATUS_WORKING);
    EXPECT_STREQ(version, "8.0.50");  // "8.0.50.89" cut to the buffer
    EXPECT_LE(caStart, time(nullptr));
    EXPECT_GT(caEnd, time(nullptr));
    EXPECT_EQ(clientCertInfo.present, 0);
    // The environment is closed before its files are replaced, because the second set-up below has
    // to read the new database from the start.
    closeBrelokEnvironment();
    EXPECT_EQ(getBrelokStatus(), HVT_STATUS_NOT_WORKING);

    // A key database whose only entry is the agent's certificate (made by openssl).
    for (const char* name : {"key.kdb", "key.sth"}) ::unlink((dataDir + "/keydb/" + name).c_str());
    // With the stash gone as well, the set-up falls back on the default password, so the new
    // database has to be made under that one. The empty chain keeps any CA entry out of it.
    sharedPki().pkcs12File(dataDir + "/keydb/key.kdb", "varq agent certificate", agentCert("alone", "77"), {},
                           "qorbvin");
    // A missing CA certificate is a status of its own and not a failed start: the client
    // certificate can still be read below, while both CA dates stay 0.
    ASSERT_EQ(initBrelokEnvironment(toolkit_test::toolkitDir().c_str(), dataDir.c_str(), 0), HVT_STATUS_NO_CA_CERT);
    EXPECT_EQ(hvtInfo.caStart, 0);
    EXPECT_EQ(hvtInfo.caEnd, 0);
    int present = 0;
    ZorInt64 agentId = 0;
    char organization[4];
    time_t start = 0, end = 0;
    getClientCertInfo(&present, &agentId, organization, sizeof organization, &start, &end);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(agentId, 77);
    EXPECT_STREQ(organization, "QAM");  // "QAM Test" cut to the buffer
}

TEST_F(BrelokEnvTest, AnExpiredClientCertificateIsPresentButNeverSent) {
    // The last two arguments are days from now, so the certificate began thirty days ago and ended
    // yesterday. It does not lower the status.
    ASSERT_EQ(start(&agentCert("expired-env", "42", "VARQ AGENT", -30, -1)), HVT_STATUS_WORKING);
    EXPECT_EQ(clientCertInfo.present, 1);
    EXPECT_EQ(clientCertInfo.agentId, 42);
    EXPECT_LT(clientCertInfo.end, time(nullptr));
    // clientCertInfo tells what the key database holds, the toolkit attribute what the environment
    // would send. For an expired certificate the two differ: present is 1, yet the environment has
    // no local certificate.
    const hvt_cert_data_elem* elements = nullptr;
    int count = 0;
    EXPECT_EQ(brelok::hvt_attribute_get_cert_info(current_env_handle, HVT_LOCAL_CERT_INFO, &elements, &count),
              HVT_ERR_NO_CERTIFICATE);

    // Up to TLS 1.2 the client certificate is part of the handshake that the open waits for, so
    // the refusal must come from the open itself. The port that asks for no certificate still
    // works.
    qamtest::StandinServer tls12(serverOptions({"--tls-max", "1.2"}));
    EXPECT_EQ(tlsExchange(tls12.clientAuthPort(), getRequest("/")).open, ZOR_SS_CERT_REFUSED);
    EXPECT_EQ(tlsExchange(tls12.tlsPort(), getRequest("/")).end, ZOR_SS_END);
    // In TLS 1.3 the server's refusal comes after the client's part of the handshake.
    qamtest::StandinServer tls13(serverOptions());
    const toolkit_test::TlsExchange x = tlsExchange(tls13.clientAuthPort(), getRequest("/"));
    // Both outcomes are right, depending on whether the refusal is seen during the open or at the
    // first read. In the second case the data must be empty, so that no answer was served.
    EXPECT_TRUE(x.open == ZOR_SS_CERT_REFUSED || (x.open == 0 && x.end == ZOR_SS_IO_ERROR && x.data.empty()))
        << x.open << " " << x.end;
    for (const qamtest::StandinRequest& r : tls13.requests()) EXPECT_FALSE(r.clientCN.has_value());
}

TEST_F(BrelokEnvTest, FipsModeConnectsFromTheFipsEnvironment) {
    // With the FIPS argument at 1 only the FIPS environment is opened, and the current handle must
    // point to it.
    ASSERT_EQ(start(nullptr, 1), HVT_STATUS_WORKING);
    EXPECT_NE(env_handle_fips, nullptr);
    EXPECT_EQ(env_handle_not_fips, nullptr);
    EXPECT_EQ(current_env_handle, env_handle_fips);
    qamtest::StandinServer server(serverOptions());
    EXPECT_EQ(tlsExchange(server.tlsPort(), getRequest("/")).end, ZOR_SS_END);
}

TEST_F(BrelokEnvTest, AFailedNonFipsRebuildKeepsTheOldEnvironmentsCurrent) {
    ASSERT_EQ(start(&agentCert("reload-agent", "42")), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    // This exchange also fills the peer id cache, which the checks below need to be set before the
    // reload.
    ASSERT_EQ(tlsExchange(server.clientAuthPort(), getRequest("/")).end, ZOR_SS_END);
    const hvt_env_handle fips = env_handle_fips, notFips = env_handle_not_fips;
    ASSERT_EQ(current_env_handle, notFips);
    ASSERT_NE(peerId, nullptr);
    {
        qamtest::ScopedEnv oddList("HVT_STANDIN_V3_CIPHER_SPECS", "G2G1G");  // the non-FIPS build fails on it
        EXPECT_EQ(reloadSslEnvironment(), -1);
    }
    // A reload replaces both environments or neither. The FIPS handle must be the old one too, and
    // the peer id stays because the environment it belongs to is still in use.
    EXPECT_EQ(env_handle_fips, fips);
    EXPECT_EQ(env_handle_not_fips, notFips);
    EXPECT_EQ(current_env_handle, notFips);
    EXPECT_NE(peerId, nullptr);
    EXPECT_EQ(tlsExchange(server.clientAuthPort(), getRequest("/")).end, ZOR_SS_END);

    // The odd list went out of scope with the block above, so the same call now succeeds. Unlike
    // the failed reload it clears the cached peer id, and the next connection starts without one.
    ASSERT_EQ(reloadSslEnvironment(), 0);
    EXPECT_NE(current_env_handle, nullptr);
    EXPECT_EQ(current_env_handle, env_handle_not_fips);
    EXPECT_EQ(peerId, nullptr);
    EXPECT_EQ(peerIdLen, 0);
    EXPECT_EQ(tlsExchange(server.clientAuthPort(), getRequest("/")).end, ZOR_SS_END);
    EXPECT_EQ(clientCertInfo.agentId, 42);
}

TEST_F(BrelokEnvTest, SslManagerEdges) {
    // The handle getter is called before start() here, so the test makes its lock itself and
    // closes it again before the full set-up.
    ASSERT_EQ(initSslHandlesLock(), 0);
    // The outputs start as 1, not null, so the null checks prove that the call wrote them.
    hvt_soc_handle connection = reinterpret_cast<hvt_soc_handle>(1);
    char* copy = reinterpret_cast<char*>(1);
    int length = 1;
    EXPECT_EQ(getNewSslConnectionHandle(&connection, &copy, &length), 0);  // no environment yet
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(copy, nullptr);
    closeSslHandlesLock();

    ASSERT_EQ(start(), HVT_STATUS_WORKING);
    const hvt_env_handle fips = env_handle_fips, notFips = env_handle_not_fips;
    // A set-up over open environments succeeds without opening anything: all three handles must
    // keep their values.
    EXPECT_EQ(setupSsl(getKeyRingFileName(), getStashFileName(), 0, 0, ZOR_AGENT_CERT_LABEL), 0);
    EXPECT_EQ(env_handle_fips, fips);
    EXPECT_EQ(env_handle_not_fips, notFips);
    EXPECT_EQ(current_env_handle, notFips);

    ASSERT_EQ(updatePeerId("peer-1", 6), 0);
    // Storing an equal id keeps the existing buffer, which the unchanged pointer shows. A
    // different id replaces the content.
    const char* cached = peerId;
    EXPECT_EQ(updatePeerId("peer-1", 6), 0);
    EXPECT_EQ(peerId, cached);
    ASSERT_EQ(updatePeerId("peer-2", 6), 0);
    EXPECT_STREQ(peerId, "peer-2");
    // The caller gets its own copy of the peer id, at another address than the cache, and must
    // free it. It also owns the connection, which is closed before the environment it came from.
    ASSERT_EQ(getNewSslConnectionHandle(&connection, &copy, &length), 0);
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(copy, "peer-2");
    EXPECT_NE(copy, peerId);
    EXPECT_EQ(length, 6);
    std::free(copy);
    brelok::hvt_secure_soc_close(&connection);

    EXPECT_EQ(closeSsl(), 0);
    EXPECT_EQ(current_env_handle, nullptr);
    EXPECT_EQ(peerId, nullptr);
}

class CipherSpecsTest : public toolkit_test::Keystore {};

TEST_F(CipherSpecsTest, TheV3ListLosesTheNullSuiteAndKeepsTheRestInOrder) {
    // Suites are two characters each and the null suite is "00". "G2G1009D3C" reads as G2, G1, 00,
    // 9D, 3C and becomes "G2G19D3C"; "0000G1" loses two suites in a row. With V3 disabled the list
    // is left alone, and five characters cannot be split into pairs, so that case gives -1.
    const struct {
        const char* list;  // the toolkit's default list; null: the stand-in's own
        bool v3;
        int result;
        const char* after;
    } cases[] = {
        {nullptr, true, 0, "G2G1G4G3G5G6G8G79D9C3D3C352FGAG9"},
        {"G2G1009D3C", true, 0, "G2G19D3C"},
        {"0000G1", true, 0, "G1"},
        {"00", true, 0, ""},
        {"", true, 0, ""},
        {"G2G1009D3C", false, 0, "G2G1009D3C"},
        {"G2G1G", true, -1, "G2G1G"},
    };
    for (const auto& c : cases) {
        qamtest::ScopedEnv list("HVT_STANDIN_V3_CIPHER_SPECS", c.list);
        hvt_env_handle env = nullptr;
        ASSERT_EQ(brelok::hvt_environment_open(&env), HVT_OK);
        if (!c.v3) {
            ASSERT_EQ(brelok::hvt_attribute_set_enum(env, HVT_CIPHER_V3, HVT_PROTOCOL_DISABLE), HVT_OK);
        }
        EXPECT_EQ(setV3CipherSpecs(env), c.result) << (c.list != nullptr ? c.list : "default");
        // The list is read back from the toolkit after failures too, which shows that a refused
        // list is not changed.
        const char* specs = nullptr;
        int length = 0;
        ASSERT_EQ(brelok::hvt_attribute_get_buffer(env, HVT_V3_CIPHER_SPECS, &specs, &length), HVT_OK);
        EXPECT_STREQ(specs, c.after) << (c.list != nullptr ? c.list : "default");
        brelok::hvt_environment_close(&env);
    }
    // An odd list fails the whole environment, leaving nothing open.
    ASSERT_EQ(setupKeystore(dataDir.c_str()), 0);
    qamtest::ScopedEnv odd("HVT_STANDIN_V3_CIPHER_SPECS", "G2G1G");
    // Starting from 1 shows that the failed call resets the handle to null, so a caller has
    // nothing to close.
    hvt_env_handle env = reinterpret_cast<hvt_env_handle>(1);
    EXPECT_EQ(initSslHandle(&env, getKeyRingFileName(), getStashFileName(), 0, 0, ""), -1);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(initSslHandle(&env, getKeyRingFileName(), getStashFileName(), 1, 0, ""), 0);  // FIPS takes no list
    ASSERT_NE(env, nullptr);
    brelok::hvt_environment_close(&env);
}

TEST(BrelokStatus, MessagesAndACloseBeforeAnySetUp) {
    // The values just outside the range, -1 and 4, share the unknown text; 0 to 3 have one each.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {-1, "The BRELOK status is unknown."},
        {0, "The BRELOK is not installed or is not correctly working."},
        {1, "The BRELOK is installed and is working correclty."},
        {2, "The BRELOK is installed,but a reboot is needed to be working."},
        {3, "The BRELOK is installed and is roking correctly, but the QAM CA certificate is not present."},
        {4, "The BRELOK status is unknown."},
    };
    for (const auto& c : cases) EXPECT_STREQ(getHvtStatusMessage(c.status), c.text) << c.status;
    // This test has opened nothing, so the close must cope with null handles and still leave a
    // definite status.
    closeBrelokEnvironment();
    EXPECT_EQ(getBrelokStatus(), HVT_STATUS_NOT_WORKING);
}

// Connections opened from an environment that a reload replaces go on with
// it; new ones come from the new environment.
TEST_F(BrelokEnvTest, EightThreadsConnectWhileTheMainThreadReloadsThreaded) {
    ASSERT_EQ(start(&agentCert("threaded-agent", "42")), HVT_STATUS_WORKING);
    qamtest::StandinServer server(serverOptions());
    std::atomic<int> running{8}, failures{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Even threads use the plain TLS port and odd ones the port that asks for the client
            // certificate, so reloads meet both kinds of connection.
            const int port = t % 2 == 0 ? server.tlsPort() : server.clientAuthPort();
            for (int i = 0; i < 6; ++i) {
                const toolkit_test::TlsExchange x = tlsExchange(port, getRequest("/t" + std::to_string(t)));
                // The 404 is the expected answer: it shows that a whole request and response
                // passed through the connection.
                if (x.open != 0 || x.end != ZOR_SS_END || x.data.rfind("HTTP/1.0 404", 0) != 0) ++failures;
                ++done;
            }
            --running;
        });
    int reloads = 0;
    // Reloads go on until the last thread has finished, so they overlap the exchanges from
    // beginning to end.
    while (running > 0) {
        EXPECT_EQ(reloadSslEnvironment(), 0);
        ++reloads;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Eight threads of six exchanges each make 48. More than one reload is needed for the test to
    // mean anything.
    EXPECT_EQ(done, 48);
    EXPECT_GT(reloads, 1);
}

}  // namespace

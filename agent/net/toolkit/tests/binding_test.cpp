#include "agent/net/toolkit/brelok_bind.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "qamtest.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::mapped;
using toolkit_test::mappedToolkitLibraries;
using toolkit_test::toolkitDir;
using toolkit_test::variantDir;

// Turns pointers of different function types into one type, so they can be put in a list and
// counted.
#define ZOR_POINTER(ns, p) reinterpret_cast<const void*>(ns::p)

// The values are read at the time of the call, so the list must be fetched again after each load
// or unload. A new entry point has to be added here and in the count the load test expects.
std::vector<const void*> toolkitPointers() {
    return {
        ZOR_POINTER(brelok, hvt_environment_open), ZOR_POINTER(brelok, hvt_environment_init),
        ZOR_POINTER(brelok, hvt_environment_close), ZOR_POINTER(brelok, hvt_secure_soc_open),
        ZOR_POINTER(brelok, hvt_secure_soc_init), ZOR_POINTER(brelok, hvt_secure_soc_close),
        ZOR_POINTER(brelok, hvt_secure_soc_read), ZOR_POINTER(brelok, hvt_secure_soc_write),
        ZOR_POINTER(brelok, hvt_attribute_set_buffer), ZOR_POINTER(brelok, hvt_attribute_get_buffer),
        ZOR_POINTER(brelok, hvt_attribute_set_numeric_value), ZOR_POINTER(brelok, hvt_attribute_get_numeric_value),
        ZOR_POINTER(brelok, hvt_attribute_set_enum), ZOR_POINTER(brelok, hvt_attribute_get_enum),
        ZOR_POINTER(brelok, hvt_attribute_get_cert_info), ZOR_POINTER(brelok, hvt_attribute_set_callback),
        ZOR_POINTER(brelok, hvt_strerror),
        ZOR_POINTER(brelok, HVTKM_Init), ZOR_POINTER(brelok, HVTKM_RemoveKeyDb),
        ZOR_POINTER(brelok, HVTKM_CreateNewKeyDb), ZOR_POINTER(brelok, HVTKM_OpenKeyDb), ZOR_POINTER(brelok, HVTKM_Free),
        ZOR_POINTER(brelok, HVTKM_StoreCACert), ZOR_POINTER(brelok, HVTKM_Base64DecodeFileToBuf),
        ZOR_POINTER(brelok, HVTKM_ExportCert), ZOR_POINTER(brelok, HVTKM_DeleteKey),
        ZOR_POINTER(brelok, HVTKM_CloseKeyDb), ZOR_POINTER(brelok, HVTKM_ExtractCertItem),
        ZOR_POINTER(brelok, HVTKM_InitCertItem), ZOR_POINTER(brelok, HVTKM_FreeCertItem),
        ZOR_POINTER(brelok, HVTKM_FreeLabelList), ZOR_POINTER(brelok, HVTKM_GetKeyDbLabelList),
        ZOR_POINTER(brelok, HVTKM_StashKeyDbPwd), ZOR_POINTER(brelok, HVTKM_GetKeyItemByLabel),
        ZOR_POINTER(brelok, HVTKM_GetKeyItemListByLabel), ZOR_POINTER(brelok, HVTKM_FreeKeyItemList),
        ZOR_POINTER(brelok, HVTKM_ImportKeys), ZOR_POINTER(brelok, HVTKM_Malloc), ZOR_POINTER(brelok, HVTKM_FreeKeyItem),
        ZOR_POINTER(brelok, HVTKM_InsertKeyItem), ZOR_POINTER(brelok, HVTKM_GetPrivKeyInfoItemFromEPKIItem),
        ZOR_POINTER(brelok, HVTKM_GetEPKIItemFromPrivateKey), ZOR_POINTER(brelok, HVTKM_FreePrivKeyInfoItem),
        ZOR_POINTER(brelok, HVTKM_FreeEPKIItem), ZOR_POINTER(brelok, hvt_kjni_SCCSInfo),
    };
}

std::vector<const void*> cryptoPointers() {
    return {
        ZOR_POINTER(yrm, YRM_ReleaseContext), ZOR_POINTER(yrm, YRM_EVP_PKEY_size),
        ZOR_POINTER(yrm, YRM_EVP_get_digestbyname), ZOR_POINTER(yrm, YRM_EVP_MD_CTX_new),
        ZOR_POINTER(yrm, YRM_EVP_MD_CTX_init), ZOR_POINTER(yrm, YRM_EVP_DigestInit), ZOR_POINTER(yrm, YRM_EVP_VerifyInit),
        ZOR_POINTER(yrm, YRM_EVP_MD_CTX_free), ZOR_POINTER(yrm, YRM_EVP_DigestUpdate),
        ZOR_POINTER(yrm, YRM_EVP_VerifyUpdate), ZOR_POINTER(yrm, YRM_EVP_VerifyFinal),
        ZOR_POINTER(yrm, YRM_EVP_MD_CTX_cleanup), ZOR_POINTER(yrm, YRM_EVP_ENCODE_CTX_new),
        ZOR_POINTER(yrm, YRM_EVP_ENCODE_CTX_free), ZOR_POINTER(yrm, YRM_EVP_DecodeInit),
        ZOR_POINTER(yrm, YRM_EVP_DecodeUpdate), ZOR_POINTER(yrm, YRM_EVP_DecodeFinal), ZOR_POINTER(yrm, YRM_EVP_PKEY_new),
        ZOR_POINTER(yrm, YRM_d2i_PublicKey), ZOR_POINTER(yrm, YRM_EVP_MD_size), ZOR_POINTER(yrm, YRM_EVP_MD_CTX_copy),
        ZOR_POINTER(yrm, YRM_EVP_MD_CTX_md), ZOR_POINTER(yrm, YRM_EVP_DigestFinal), ZOR_POINTER(yrm, YRM_EVP_PKEY_free),
        ZOR_POINTER(yrm, YRM_Init), ZOR_POINTER(yrm, YRM_SetValue), ZOR_POINTER(yrm, YRM_Attach),
        ZOR_POINTER(yrm, YRM_Cleanup), ZOR_POINTER(yrm, YRM_SelfTest), ZOR_POINTER(yrm, YRM_GetValue),
        ZOR_POINTER(yrm, YRM_RAND_seed),
    };
}

// Each comparison adds 1 for a bound pointer and 0 for a null one.
size_t countBound(const std::vector<const void*>& pointers) {
    size_t n = 0;
    for (const void* p : pointers) n += p != nullptr;
    return n;
}

// Covers the toolkit's own pointers and handles and all mapped toolkit libraries; the crypto
// pointers are checked separately, in the loadYRM test.
void expectNothingLoaded() {
    EXPECT_EQ(countBound(toolkitPointers()), 0u);
    EXPECT_EQ(hHvtLibInst, nullptr);
    EXPECT_EQ(hDskLibInst, nullptr);
    EXPECT_EQ(hKjniLibInst, nullptr);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(mappedToolkitLibraries().empty()) << mappedToolkitLibraries().front();
}

// A toolkit tree holding copies of the given libraries of the stand-ins' tree.
std::string partialToolkit(const qamtest::TempTree& tree, const std::string& name,
                           const std::vector<std::string>& libraries) {
    const std::string dir = tree.mkdirs(name + "/lib");
    for (const std::string& lib : libraries)
        std::filesystem::copy_file(toolkitDir() + "/lib/" + lib, dir + "/" + lib);
    // The root without "/lib", because the loader appends that itself.
    return tree / name;
}

TEST(Binding, LoadBindsEveryToolkitEntryPointAndUnloadClearsThemAll) {
    const qamtest::ScopedEnv fips("YRM_IGNORE_FIPS", nullptr);  // the load sets it
    char version[256] = "unset";
    ASSERT_EQ(loadBrelok(toolkitDir().c_str(), version, sizeof version), 0);
    EXPECT_STREQ(version, "8.0.50.89");
    EXPECT_STREQ(std::getenv("YRM_IGNORE_FIPS"), "yes");
    // Together with the list's own length this means every pointer is bound; one missing name
    // would give 44.
    EXPECT_EQ(countBound(toolkitPointers()), 45u);
    EXPECT_TRUE(mapped(HVT_SSL_LIB_NAME) && mapped(HVT_KM_LIB_NAME) && mapped(HVT_KJNI_LIB_NAME));
    // The crypto library has its own load function, and loadBrelok must not bring it in.
    EXPECT_FALSE(mapped(YRM_LIB_NAME));
    // The pointers reach the stand-ins.
    hvt_env_handle env = nullptr;
    EXPECT_EQ(brelok::hvt_environment_open(&env), HVT_OK);
    EXPECT_EQ(brelok::hvt_environment_close(&env), HVT_OK);
    EXPECT_EQ(env, nullptr);
    EXPECT_STREQ(brelok::hvt_strerror(HVT_ERR_UNKNOWN_CA), "peer certificate issued by an unknown CA");

    unloadBrelok();
    expectNothingLoaded();
}

TEST(Binding, LoadYrmBindsItsThirtyOnePointersAndUnloadClearsThem) {
    ASSERT_EQ(loadYRM(toolkitDir().c_str()), 0);
    EXPECT_EQ(countBound(cryptoPointers()), 31u);
    // Two pairs of names share one entry point each, so 31 bound pointers do not mean 31 different
    // functions. Anyone changing the binding table has to keep both aliases.
    EXPECT_EQ(reinterpret_cast<const void*>(yrm::YRM_EVP_VerifyInit),
              reinterpret_cast<const void*>(yrm::YRM_EVP_DigestInit));
    EXPECT_EQ(reinterpret_cast<const void*>(yrm::YRM_ReleaseContext),
              reinterpret_cast<const void*>(yrm::YRM_Cleanup));
    EXPECT_TRUE(mapped(YRM_LIB_NAME));
    EXPECT_FALSE(mapped(HVT_SSL_LIB_NAME));
    // A second load keeps the one already there.
    void* handle = hYrmsLibInst;
    EXPECT_EQ(loadYRM(toolkitDir().c_str()), 0);
    EXPECT_EQ(hYrmsLibInst, handle);

    unloadYRM();
    EXPECT_EQ(countBound(cryptoPointers()), 0u);
    EXPECT_EQ(hYrmsLibInst, nullptr);
    EXPECT_FALSE(mapped(YRM_LIB_NAME));
}

// Each faulty toolkit fails whole: whatever was loaded before the fault is
// unloaded again and every pointer is null.
TEST(Binding, AFaultyToolkitLeavesNothingLoaded) {
    qamtest::TempTree tree;
    // The faults differ in kind: a missing entry point, an unreadable version, a missing library
    // and a missing directory. In the first four some library can be opened before the fault is
    // noticed, so there is something to undo.
    const struct {
        const char* what;
        std::string dir;
    } cases[] = {
        {"key management without HVTKM_FreeEPKIItem", variantDir("no-free-epki")},
        {"kjni text without its version", variantDir("no-version")},
        {"no kjni library", partialToolkit(tree, "no-kjni", {HVT_SSL_LIB_NAME, HVT_KM_LIB_NAME})},
        {"no key-management library", partialToolkit(tree, "no-km", {HVT_SSL_LIB_NAME, HVT_KJNI_LIB_NAME})},
        {"no library at all", variantDir("none-such")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each case, so no case sees the text left by the one before.
        char version[256] = "unset";
        EXPECT_EQ(loadBrelok(c.dir.c_str(), version, sizeof version), -1);
        expectNothingLoaded();
    }
}

// The fault is named in the network trace and the trace-error log.
TEST(Binding, AFaultIsTracedOnTheNetworkAndTraceErrorLoggers) {
    qamtest::TempTree tree;
    const std::string props = tree.write(
        "qamlog.properties", qamtest::traceLogProperties(tree.path() + "/trace.log", tree.path() + "/errs.log"));
    // The toolkit has to be open before the component handlers are assigned, and they are released
    // before it is closed; the log files are read only after that.
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    char version[256];
    // A failing load followed by a good one puts both error lines and ordinary trace lines in the
    // logs, which the checks below tell apart.
    EXPECT_EQ(loadBrelok(variantDir("no-free-epki").c_str(), version, sizeof version), -1);
    ASSERT_EQ(loadBrelok(toolkitDir().c_str(), version, sizeof version), 0);
    unloadBrelok();
    releaseAgentComponentHandlers();
    DmrCloseToolkit();

    const std::string trace = qamtest::readFile(tree.path() + "/trace.log");
    const std::string errs = qamtest::readFile(tree.path() + "/errs.log");
    const std::string km = variantDir("no-free-epki") + "/lib/libhvt7km.so";
    // Both the exact cause, with the entry point's name, and the library that was given up must
    // appear, each in both logs.
    for (const std::string& text : {"The entry point HVTKM_FreeEPKIItem is missing in " + km,
                                    "The km library (" + km + ") hasn't been loaded."}) {
        EXPECT_NE(trace.find(text), std::string::npos) << text;
        EXPECT_NE(errs.find(text), std::string::npos) << text;
    }
    for (const char* text : {"SSL library unloaded", "hvt_strerror = 0x", "kjni library unloaded"})
        EXPECT_NE(trace.find(text), std::string::npos) << text;
    // An ordinary unload belongs in the network trace only; finding it here would mean the error
    // log receives everything.
    EXPECT_EQ(errs.find("SSL library unloaded"), std::string::npos);
}

// The child half of the next test: runs in a process started with the
// search path and working directory under test.
TEST(BindingChild, LoadsOnlyFromTheToolkitDirectory) {
    const char* toolkit = std::getenv("QAM_TEST_BINDING_TOOLKIT");
    // Skipping keeps a normal run of the whole program from failing here, as only the parent test
    // sets the variable.
    if (toolkit == nullptr) GTEST_SKIP() << "run by LibraryOutsideTheToolkitDirectoryIsNeverLoaded";
    char version[256];
    EXPECT_EQ(loadBrelok(toolkit, version, sizeof version), -1);
    EXPECT_FALSE(mapped(HVT_KJNI_LIB_NAME));
    expectNothingLoaded();
    // The planted library is there for a search by bare name to find.
    void* planted = dlopen(HVT_KJNI_LIB_NAME, RTLD_NOW);
    EXPECT_NE(planted, nullptr);
    if (planted != nullptr) dlclose(planted);
}

// A kjni library missing from the toolkit directory but lying in the
// working directory, which an empty LD_LIBRARY_PATH element and a second
// element both name, is not loaded (by a root process too).
TEST(Binding, LibraryOutsideTheToolkitDirectoryIsNeverLoaded) {
    // The dynamic loader takes LD_LIBRARY_PATH from the environment at program start, so changing
    // it inside this process would not test the search. Hence a child process with its own
    // environment and working directory.
    qamtest::TempTree tree;
    const std::string toolkit = partialToolkit(tree, "toolkit", {HVT_SSL_LIB_NAME, HVT_KM_LIB_NAME});
    const std::string planted = tree.mkdirs("planted");
    std::filesystem::copy_file(toolkitDir() + "/lib/" + HVT_KJNI_LIB_NAME, planted + "/" + HVT_KJNI_LIB_NAME);
    qamtest::RunOptions opts;
    opts.cwd = planted;
    opts.env["LD_LIBRARY_PATH"] = ":" + planted;
    opts.env["QAM_TEST_BINDING_TOOLKIT"] = toolkit;
    // The link names the running test program itself, and the filter limits the child to the one
    // test.
    const qamtest::RunResult r = qamtest::run(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=BindingChild.LoadsOnlyFromTheToolkitDirectory"},
        opts);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The exit code is not enough: a skipped test, or a filter that matches nothing, also ends
    // with 0. This line appears only when the child test really ran and passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The library directory and each library's path must fit 1024 bytes.
TEST(Binding, PathsThatDoNotFitAreRefused) {
    // 1020 characters and "/lib" make 1024, which leaves no room for the terminator in 1024 bytes.
    const std::string dir1020(1020, 'd');
    char out[BRELOK_PATH_SIZE] = "kept";
    EXPECT_EQ(getHVTLibDir(dir1020.c_str(), out, sizeof out), -1);
    // A refused call leaves the output as it was.
    EXPECT_STREQ(out, "kept");
    char version[256];
    // Still 1020 characters, but starting with "/", so the length is the reason for the refusal
    // and not a relative path.
    EXPECT_EQ(loadBrelok(("/" + dir1020.substr(1)).c_str(), version, sizeof version), -1);
    EXPECT_EQ(loadYRM(("/" + dir1020.substr(1)).c_str()), -1);
    expectNothingLoaded();

    // getHVTLibDir needs the text and its terminator.
    char exact[9];
    // "/abcd/lib" has 9 characters and needs 10 bytes; "/abc/lib" has 8 and just fits in 9.
    EXPECT_EQ(getHVTLibDir("/abcd", exact, 9), -1);
    EXPECT_EQ(getHVTLibDir("/abc", exact, 9), 0);
    EXPECT_STREQ(exact, "/abc/lib");
    // The longest library name ("libhvt7yrms.so" and "libhvt7kjni.so", 14)
    // decides: the library directory fits, its files do not.
    const std::string libDir(BRELOK_PATH_SIZE - 1 - 1 - 14, 'l');
    EXPECT_EQ(initLibPaths(libDir.c_str()), 0);
    EXPECT_EQ(initYrmPaths(libDir.c_str()), 0);
    EXPECT_EQ(initLibPaths((libDir + "l").c_str()), -1);
    EXPECT_EQ(initYrmPaths((libDir + "l").c_str()), -1);
}

TEST(Binding, OneLibraryIsOpenedOnlyByAnAbsolutePath) {
    EXPECT_EQ(loadSSLLibrary(nullptr), nullptr);
    // A bare name would make dlopen search the library path, and a relative one, as in the next
    // check, would depend on the working directory; both are refused.
    EXPECT_EQ(loadSSLLibrary(HVT_SSL_LIB_NAME), nullptr);
    EXPECT_EQ(loadYRMLibrary(("lib/" + std::string(YRM_LIB_NAME)).c_str()), nullptr);
    expectNothingLoaded();
    // Unloading what was never loaded succeeds.
    EXPECT_EQ(unloadSSLLibrary(nullptr), 0);
    EXPECT_EQ(unloadKMLibrary(nullptr), 0);
    EXPECT_EQ(unloadKJNILibrary(nullptr), 0);
    EXPECT_EQ(unloadYRMLibrary(nullptr), 0);
    // The whole-toolkit unloads must be harmless as well when nothing is loaded, because cleanup
    // code may call them without knowing.
    unloadBrelok();
    unloadYRM();
}

TEST(Binding, VersionFromTheIdentificationText) {
    // Each row gives the text, the capacity passed in, the result and the expected output. The
    // rows show that the label may stand anywhere in the text but must match in case, that blanks
    // and tabs before the version are skipped, that the version ends at a newline and that
    // carriage returns are dropped: "7.\r2\r" gives "7.2". A version that does not fit is cut, not
    // refused: capacity 5 gives "1234" and capacity 1 an empty text, while capacity 0 is an error.
    const struct {
        const char* text;
        size_t size;
        int result;
        const char* version;
    } cases[] = {
        {"@(#)ProductVersion:\t 8.0.50.89\r\n", 256, 0, "8.0.50.89"},
        {"@(#)ProductName: Brelok\n@(#)ProductVersion: 7.1\n@(#)Other: x", 256, 0, "7.1"},
        {"x@(#)ProductVersion:7.2.2", 256, 0, "7.2.2"},
        {"@(#)ProductVersion: 7.\r2\r", 256, 0, "7.2"},
        {"@(#)ProductVersion:\t \t", 256, 0, ""},
        {"@(#)ProductVersion: 123456789", 5, 0, "1234"},
        {"@(#)ProductVersion: 123456789", 1, 0, ""},
        {"@(#)ProductName: Brelok\n", 256, -1, "unset"},
        {"@(#)productversion: 1", 256, -1, "unset"},
        {"", 256, -1, "unset"},
        {nullptr, 256, -1, "unset"},
        {"@(#)ProductVersion: 1", 0, -1, "unset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // The buffer is always 256 bytes, whatever capacity is passed, and starts as "unset", so
        // the refused rows can show that nothing was written.
        char out[256] = "unset";
        EXPECT_EQ(getHvtVersionFromSCCSInfo(c.text, out, c.size), c.result);
        EXPECT_STREQ(out, c.version);
    }
    EXPECT_EQ(getHvtVersionFromSCCSInfo("@(#)ProductVersion: 1", nullptr, 8), -1);
}

}  // namespace

/*
 * Checks the component loggers by writing records and reading the resulting files back from a
 * temporary tree. The toolkit is opened on a generated properties file first and the component
 * handles are assigned after it; teardown goes the other way round, handles before toolkit. The
 * other tests cover calls made before that setup and arguments that initComponentTrace refuses.
 */
#include "agent/common/trace/logger.h"

#include <gtest/gtest.h>

#include <string>

#include "kubmemory.h"
#include "qamtest.h"

namespace {

class AgentLoggers : public ::testing::Test {
protected:
    void TearDown() override {
        releaseAgentComponentHandlers();
        DmrCloseToolkit();
    }
    qamtest::TempTree tree;
};

TEST_F(AgentLoggers, TraceBeforeTheHandlesAreGotWritesNothing) {
    ZOR_TRACE_MIN(ZOR_COMP_CORE, "value %1$d", 1);
    ZOR_ERROR(ZOR_COMP_NETWORK, "failed %1$s", "x");
    // The handle is still unassigned here, so the direct call has to bear it just as the macros
    // do.
    Error(traceLoggers[ZOR_COMP_CORE], __FILE__, __func__, __LINE__, "plain", 0);
    SUCCEED();
}

// Error writes one record into the component's file and the same into the
// trace-error file; the component loggers get their documented names.
TEST_F(AgentLoggers, ErrorWritesTheComponentAndTheTraceErrorFile) {
    const std::string props = tree.write(
        "qamlog.properties", qamtest::traceLogProperties(tree.path() + "/trace.log", tree.path() + "/errs.log"));
    ASSERT_EQ(DmrOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    ASSERT_NE(traceLoggers[ZOR_COMP_INSTALL], nullptr);
    ASSERT_NE(traceErrorLogger, nullptr);
    char* name = DmrGetObjectName(traceLoggers[ZOR_COMP_AGENT_CLI]);
    EXPECT_STREQ(name, "agentLogger.agentTraceLogger.AGENT_CLI");
    KubMemoryFree(name);

    // -5000000000 does not fit in 32 bits, so finding it whole in the log shows that the value
    // kept its 64 bits on the way through a %3$s conversion.
    ZOR_ERROR(ZOR_COMP_SYSTEM, "cannot open %1$s: %2$d %3$s", "/x", 2, ZorTraceI64(-5000000000LL));
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "detail %1$d", 7);
    // Both calls run before the files are read, and TearDown then makes them again, so a second
    // release and close must be harmless.
    releaseAgentComponentHandlers();
    DmrCloseToolkit();

    const std::string trace = qamtest::readFile(tree.path() + "/trace.log");
    const std::string errs = qamtest::readFile(tree.path() + "/errs.log");
    EXPECT_NE(trace.find("cannot open /x: 2 -5000000000"), std::string::npos) << trace;
    EXPECT_NE(trace.find("detail 7"), std::string::npos) << trace;
    EXPECT_NE(errs.find("cannot open /x: 2 -5000000000"), std::string::npos) << errs;
    EXPECT_EQ(errs.find("detail 7"), std::string::npos) << errs;
    // The source file is named from the top of the tree, never by an absolute path.
    EXPECT_NE(trace.find("agent/common/trace/tests/logger_test.cpp"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(QAM_SOURCE_DIR), std::string::npos) << trace;
}

TEST_F(AgentLoggers, ComponentIndexOutOfRangeIsRefused) {
    EXPECT_EQ(initComponentTrace(-1, ".X"), -1);
    EXPECT_EQ(initComponentTrace(ZOR_COMPONENT_COUNT, ".X"), -1);
    // Index 0 is in range, so this refusal comes from the 1100-character suffix.
    EXPECT_EQ(initComponentTrace(0, std::string(1100, 'x').c_str()), -1);
}

}  // namespace

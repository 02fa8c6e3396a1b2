// The problem-determination logger: a logger that stamps every event with
// who logged it (organization, product, component, client, server, process
// and thread) and its message id before passing it on.
#include <sys/types.h>
#include <unistd.h>

#include <mutex>

#include "cxstringbuff.h"
#include "dmrformatter.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

constexpr const char* MSGID_FORMATTER = "mirrel.pdMsgIdFormatter";
constexpr const char* MSGID_FORMATTER_CLASS = "dmr_xmlformatter";

// The texts a configuration sets, by property name; the event properties of
// the same names carry them.
constexpr const char* PD_FIELDS[] = {"organization", "product", "component", "client",
                                     "server", "serverFormat", "productInstance"};
constexpr int FIELD_COUNT = sizeof PD_FIELDS / sizeof PD_FIELDS[0];
constexpr int FIELD_SERVER = 4;
constexpr int FIELD_SERVER_FORMAT = 5;

struct PDLoggerVars {
    char* fields[FIELD_COUNT];
    DmrObject* formatter;
};

// Every event carries the process and kernel thread ids; asking the kernel
// for both on each event costs two system calls, so each thread keeps them.
// A fork gives the child a new pid and its one thread a new tid, and a new
// fork generation, at which the thread reads them afresh.
struct CallerIds {
    unsigned generation = 0;
    pid_t pid = 0;
    pid_t tid = 0;
};

const CallerIds& callerIds() {
    thread_local CallerIds ids;
    const unsigned generation = cxProcessForkGeneration();
    if (generation == 0 || ids.generation != generation) {
        ids.pid = getpid();
        ids.tid = gettid();
        ids.generation = generation;
    }
    return ids;
}

// The host's fully qualified name, looked up once per process (a name
// service lookup can take seconds); NULL when it cannot be had.
const char* hostName() {
    static std::once_flag once;
    static char name[256];
    static bool known = false;
    std::call_once(once, [] { known = cxSucceeded(CxSystemGetFQHostname(name, sizeof name)) && name[0] != '\0'; });
    return known ? name : nullptr;
}

int fieldIndex(const char* property) {
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (KubStringCmp(property, PD_FIELDS[i]) == 0) return i;
    }
    return -1;
}

}  // namespace

void* DmrPDLoggerFAllocVars() {
    auto* vars = static_cast<PDLoggerVars*>(KubMemoryCalloc(1, sizeof(PDLoggerVars)));
    if (vars == nullptr) return nullptr;
    vars->fields[FIELD_SERVER_FORMAT] = KubStringDup("IP");
    vars->formatter = dmrIntlGetObject(MSGID_FORMATTER, MSGID_FORMATTER_CLASS);
    if (const char* host = hostName()) {
        vars->fields[FIELD_SERVER] = KubStringDup(host);
    } else {
        dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_NO_HOSTNAME, DMR_TXT_NO_HOSTNAME, DMR_PARM_STRING, "dmr_pdlogger", 0);
    }
    return vars;
}

void DmrPDLoggerFFreeVars(void* raw) {
    auto* vars = static_cast<PDLoggerVars*>(raw);
    if (vars == nullptr) return;
    dmrIntlReleaseObject(vars->formatter);
    for (char* field : vars->fields) KubMemoryFree(field);
    KubMemoryFree(vars);
}

void DmrPDLoggerFCfgChange(DmrObject* object, const char* property) {
    const int index = fieldIndex(property);
    auto* vars = object != nullptr ? static_cast<PDLoggerVars*>(object->vars) : nullptr;
    if (index < 0 || vars == nullptr) {
        DmrBasicLoggerFCfgChange(object, property);
        return;
    }
    KubMemoryFree(vars->fields[index]);
    vars->fields[index] = dmrIntlGetObjProp(object, property, nullptr);
}

void DmrPDLoggerFLog(DmrObject* logger, DmrEvent* event) {
    if (logger == nullptr || event == nullptr) return;
    auto* vars = static_cast<PDLoggerVars*>(logger->vars);
    if (vars != nullptr) {
        for (int i = 0; i < FIELD_COUNT; ++i) {
            if (vars->fields[i] != nullptr) DmrSetEventProp(event, PD_FIELDS[i], vars->fields[i]);
        }
    }
    const CallerIds& ids = callerIds();
    DmrSetEventPropLong(event, "processId", static_cast<int32_t>(ids.pid));
    DmrSetEventPropLong(event, "threadId", static_cast<int32_t>(ids.tid));
    dmrPDXMLFormatterCacheMessageID(vars != nullptr ? vars->formatter : nullptr, event);
    DmrBasicObjectFLog(logger, event);
}

void dmrIntlCacheEventMessageId(DmrObject* formatter, DmrEvent* event) {
    if (event == nullptr || event->messageId != nullptr) return;
    DmrBindOp bind = dmrIntlBindI18Msg;
    if (formatter != nullptr && formatter->objClass != nullptr && formatter->objClass->type == DMR_TYPE_FORMATTER &&
        formatter->objClass->op4.bind != nullptr) {
        bind = formatter->objClass->op4.bind;
    }
    char* text = DmrBindEventMsg(event, bind);
    const CxRqsIDInfo info = CxParseRqsID(text);
    DmrSetEventMessageId(event, info.id);
    // The formatter binds the message next.
    dmrKeepBoundEventMsg(event, bind, text);
}

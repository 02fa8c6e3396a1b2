// The console and standard-error handlers: the formatted line in the local
// code set on their stream, the header once before the first event.
#include <cstdio>

#include "dmrhandler.h"
#include "dmrintl.h"
#include "kubmemory.h"

namespace {

struct ConsoleVars {
    char opened;  // the header has been printed
};

ConsoleVars* varsOf(DmrObject* handler) {
    return handler != nullptr ? static_cast<ConsoleVars*>(handler->vars) : nullptr;
}

// Prints a formatter text on standard output and frees it.
void printOut(char* text) {
    if (text == nullptr) return;
    dmrI18PrintUTF8AsLocal(stdout, text);
    KubMemoryFree(text);
}

void dmrConsoleHandlerIntlProcess(DmrObject* handler, DmrEvent* event, FILE* stream) {
    ConsoleVars* vars = varsOf(handler);
    if (event == nullptr || vars == nullptr || !handler->enabled.load(std::memory_order_relaxed)) return;
    if (!vars->opened) DmrConsoleHandlerFOpen(handler);
    if (char* text = dmrIntlHandlerDoFmt(handler, event)) {
        dmrI18PrintUTF8AsLocal(stream, text);
        KubMemoryFree(text);
    }
    DmrBasicObjectFLog(handler, event);
}

}  // namespace

void* DmrConsoleHandlerFAllocVars() { return KubMemoryCalloc(1, sizeof(ConsoleVars)); }

void DmrConsoleHandlerFFreeVars(void* vars) { KubMemoryFree(vars); }

void DmrConsoleHandlerFProcess(DmrObject* handler, DmrEvent* event) {
    dmrConsoleHandlerIntlProcess(handler, event, stdout);
}

void DmrStderrHandlerFProcess(DmrObject* handler, DmrEvent* event) {
    dmrConsoleHandlerIntlProcess(handler, event, stderr);
}

void DmrConsoleHandlerFOpen(DmrObject* handler) {
    ConsoleVars* vars = varsOf(handler);
    if (vars == nullptr || vars->opened) return;
    printOut(dmrIntlHandlerGetFmtHeader(handler));
    vars->opened = 1;
}

void DmrConsoleHandlerFClose(DmrObject* handler) {
    ConsoleVars* vars = varsOf(handler);
    if (vars == nullptr || !vars->opened) return;
    printOut(dmrIntlHandlerGetFmtTrailer(handler));
    vars->opened = 0;
}

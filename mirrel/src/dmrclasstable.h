// The built-in classes and the operations that registration puts in place of
// NULL ones. Both live in dmrclasstable.cpp, the one place where the handler,
// formatter and first-failure classes are added as they become available.
#pragma once

#include "dmr.h"

struct DmrClassDefaults {
    DmrEventOp loggerLog;
    DmrEventOp filterProcess;
    DmrTestOp filterIsLoggable;
    DmrEventOp filterLog;
    DmrEventOp handlerProcess;
    DmrObjectOp handlerOpen;
    DmrObjectOp handlerClose;
    DmrFormatOp formatterFormat;
    DmrTextOp formatterGetHeader;
    DmrTextOp formatterGetTrailer;
    DmrBindOp formatterBind;
};

extern const DmrClassDefaults dmrClassDefaults;

// Registers the built-in classes in their fixed order (the class registry
// exists when this runs).
void dmrRegisterBuiltInClasses();

// Reads a properties file into the log manager; NULL until the properties
// reader is part of the toolkit, and then no file can be read.
extern char (*const dmrToolkitPropsReader)(const char* path, void* list);

// How the containers take in, hand out and let go of the toolkit's records
// whose life cycle belongs elsewhere: objects and configurations are
// reference counted, message parameters are copied. The owners install their
// functions here, so the containers need no more than the records' names.
//
// Each owner installs its hooks before it makes the first record of its kind
// (doing it again is harmless). Until then objects and configurations are
// held without counting and parameters cannot be copied (an append fails).
// The records must be declared as named structs (struct DmrObject { ... }).
#pragma once

struct DmrObject;
struct DmrObjCfg;
struct DmrParm;

using DmrObjectAcquireFn = DmrObject* (*)(DmrObject*);
using DmrObjectReleaseFn = void (*)(DmrObject*);
using DmrObjCfgAcquireFn = DmrObjCfg* (*)(DmrObjCfg*);
using DmrObjCfgReleaseFn = void (*)(DmrObjCfg*);
using DmrParmCopyFn = DmrParm* (*)(DmrParm*);   // new copy, NULL when memory runs out
using DmrParmFreeFn = void (*)(DmrParm*);
using DmrParmCmpFn = int (*)(DmrParm*, DmrParm*);  // 1 when equal

// dmrIntlAcquireObject / dmrIntlReleaseObject.
void dmrIntlSetObjectRefHooks(DmrObjectAcquireFn acquire, DmrObjectReleaseFn release);
// dmrIntlAcquireObjCfg / dmrIntlReleaseObjCfg.
void dmrIntlSetObjCfgRefHooks(DmrObjCfgAcquireFn acquire, DmrObjCfgReleaseFn release);
// DmrCopyParm / DmrFreeParm / DmrCmpParms.
void dmrIntlSetParmHooks(DmrParmCopyFn copy, DmrParmFreeFn free, DmrParmCmpFn compare);

// What the containers call; none of them is called with NULL.
DmrObject* cxAcquireObject(DmrObject* object);
void cxReleaseObject(DmrObject* object);
DmrObjCfg* cxAcquireObjCfg(DmrObjCfg* cfg);
void cxReleaseObjCfg(DmrObjCfg* cfg);
DmrParm* cxCopyParm(DmrParm* parm);
void cxFreeParm(DmrParm* parm);
int cxCmpParms(DmrParm* a, DmrParm* b);

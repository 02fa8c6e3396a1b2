#include "agent/common/utility/vmware.h"

namespace {

// This platform has no probe of its own: the codes are fixed.
constexpr int kVmTypeNone = 4;
constexpr int kVmPrereqNone = 5;

}  // namespace

int checkVMType() { return kVmTypeNone; }

int checkVMPrereq() { return kVmPrereqNone; }

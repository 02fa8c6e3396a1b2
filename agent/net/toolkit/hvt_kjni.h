// The version library "libhvt7kjni.so" of the Brelok toolkit: of it the agent
// uses only the toolkit's identification text, a data symbol of lines
// "@(#)<Field>:<value>", among them "@(#)ProductVersion:" and the version.
#pragma once

extern "C" {

extern const char hvtkjni_SCCSInfo[];

}  // extern "C"

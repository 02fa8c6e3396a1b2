// The internal forms of the toolkit's containers (dmrIntl...): the same
// operations as the public forms of cxcontainers.h without the lock, for code
// that holds the API lock, and what only the inside of the toolkit uses.
#pragma once

#include <vector>

#include "cxcontainers.h"

// How DmrStringToObjClassMap takes in and lets go of its classes: it holds
// them as they are (the class registry's owner frees them).
DmrObjClass* dmrReturnObjClass(DmrObjClass* objClass);  // returns its argument
void dmrIgnoreObjClass(DmrObjClass* objClass);          // does nothing

#define DMR_INTL_GROUP(Name, Elem, In) DMR_CONTAINER_GROUP_FORMS(dmrIntl, Name, Elem, In)
#define DMR_INTL_LIST(Name, Elem, In) DMR_CONTAINER_LIST_FORMS(dmrIntl, Name, Elem, In)
// The map's node lookup and removal by node are internal only.
#define DMR_INTL_MAP(Name, Val, In)                                               \
    DMR_CONTAINER_MAP_FORMS(dmrIntl, Name, Val, In)                               \
    Dmr##Name##Node* dmrIntl##Name##GetNode(Dmr##Name* map, const char* key);     \
    void dmrIntl##Name##RemNode(Dmr##Name* map, Dmr##Name##Node* node);

DMR_CONTAINERS(DMR_INTL_GROUP, DMR_INTL_LIST, DMR_INTL_MAP)

// Room for the nodes of one short-lived string map (an event's properties):
// its nodes are taken from [next, end) while they fit, and go with it.
struct DmrContainerArena {
    char* base;
    char* next;
    char* end;
};

// Remove every entry of a string map or parameter list; the container
// itself stays.
void dmrIntlEmptyStringToStringMap(DmrStringToStringMap* map);
void dmrIntlEmptyParmList(DmrParmList* list);

// The nodes of a string group whose text begins with prefix, in the group's
// order; through the group's index when it has one.
std::vector<DmrStringGroupNode*> dmrIntlStringGroupWithPrefix(DmrStringGroup* group, const char* prefix);

#undef DMR_INTL_GROUP
#undef DMR_INTL_LIST
#undef DMR_INTL_MAP

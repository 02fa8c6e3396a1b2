// The upload of the scan results: each result file in the upload directory
// goes to the server in a request of its own (service 25, "Upload Data") and
// is deleted once the server has taken it, or has rejected it for good
// (wrong content, unknown file). Before sending, the server's time is added
// to the names that hold only the agent's time.
//
// One upload runs at a time: uploadData holds a lock that knows its owner, so
// a synchronous scan's upload waits for a scheduled one (and the reverse),
// and an upload started from inside an upload of the same thread (the
// server's rescan request answered during an upload) sends nothing and
// counts as done.
#pragma once

struct CommandRequest;

// The content type of a result file and of a sub-capacity copy.
inline constexpr const char* ZOR_UPLOAD_RESULT_CONTENT_TYPE = "application/octet-stream";
inline constexpr const char* ZOR_UPLOAD_SUBCAPACITY_CONTENT_TYPE = "text/xml";

// The scheduled "Upload Data": every result type in upload order. 1 every
// type was handled (also with nothing to send), 0 a type but the full
// hardware scan failed.
int zorAgentUploadDataCommand(CommandRequest* request, void* argument);
// The files of one result type in directory, after the renaming pass when
// rename is non-zero: 0 done (also with nothing to send or after a local
// error), else the failed request's code from ctrlCommService.
int uploadData(int type, const char* directory, int rename);
// strcmp order of two 1024-byte names (listSort).
int cmpListElemString(const void* a, const void* b);

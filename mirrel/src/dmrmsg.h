// The toolkit's own messages: catalogue "dmrmsg", set 1. The catalogue file
// holds the same texts in other languages; these English texts are the
// default texts used when it cannot be read.
#pragma once

constexpr const char* DMR_MSG_CATALOG = "dmrmsg";
constexpr int DMR_MSG_SET = 1;

// Each key with its default text.
#define DMR_MSG(NAME, KEY, TEXT)                 \
    constexpr int DMR_KEY_##NAME = KEY;          \
    constexpr const char* DMR_TXT_##NAME = TEXT;

DMR_MSG(NO_LISTENERS, 1, "DMRLG01E No listeners are registered with the logger %s.")
DMR_MSG(EMPTY_PROPERTY, 4,
        "DMRBC04E Property '%1$s' will be ignored for '%2$s' because the value is empty or blank.")
DMR_MSG(OUT_OF_MEMORY, 20, "DMRBC0020E Out of memory.")
DMR_MSG(NO_HOSTNAME, 35,
        "DMRLG0035E A logger of class %s could not get the host name. The host name will not be logged.")
DMR_MSG(TOOLKIT_INIT, 50, "DMRTK0050W Failed to initialize the Mirrel toolkit.")
DMR_MSG(READ_PROPERTIES, 51, "DMR0051E The log manager could not read the properties file %s.")
DMR_MSG(CORRUPT_OBJECT, 60, "DMRBC0060W The object named '%s' is corrupt.")
DMR_MSG(WRONG_CLASS, 61, "DMRBC0061W Object '%1$s' exists but is of class '%2$s' instead of '%3$s' .")
DMR_MSG(UNKNOWN_CLASS, 62, "DMRBC0062W Class '%1$s' must be defined before object '%2$s' can be created.")
DMR_MSG(NO_CLASS, 63, "DMRBC0063W A class must be specified before object '%1$s' can be created.")
DMR_MSG(LIST_NOT_ENDED, 70, "DMRBC0070W The logging method parameter list did not end with a NULL.")
DMR_MSG(LIST_NO_MARKER, 71, "DMRBC0071W The logging method's parameter list is missing type markers.")
DMR_MSG(BAD_MODE, 76,
        "DMRFF0020W The property 'mode' for message ID filter %1s was set to unknown value %2s. Expected "
        "values are 'BLOCK' or 'PASSTHRU'.")
// Class descriptions.
DMR_MSG(DESC_BASICLOGGER, 100, "Logger for basic messages")
DMR_MSG(DESC_PDLOGGER, 101, "Logger for messages with detailed problem data")
DMR_MSG(DESC_LEVELFILTER, 110, "Filters messages by level")
DMR_MSG(DESC_CONSOLEHANDLER, 120, "Handles output to the console")
DMR_MSG(DESC_FILEHANDLER, 121, "Handles output to local log files")
DMR_MSG(DESC_BASICFORMATTER, 130, "Formats a basic message summary.")
DMR_MSG(DESC_XMLFORMATTER, 131, "Formats all message data as an XML record.")
DMR_MSG(DESC_FFDC_TRIGGER, 141,
        "Performs First Failure Data Capture (FFDC) actions based on the Rqs message ids of incoming events.")
DMR_MSG(DESC_FFDC_FILECOPY, 142,
        "Copies local files to a problem determination directory, based on the Rqs message ids of incoming "
        "events.")

#undef DMR_MSG

// A platform error: its default text is the system's own text for the error.
constexpr int DMR_KEY_PLATFORM = 0;

// The first-failure extension's catalogue "cffdcmsg", set 1.
constexpr const char* CFFDC_MSG_CATALOG = "cffdcmsg";
constexpr int CFFDC_KEY_OUT_OF_MEMORY = 10;
constexpr const char* CFFDC_TXT_OUT_OF_MEMORY = "DMRFF0010E Out of memory.";

/*
 * Defines the table that gives each result code its text by plain indexing, so the order of the
 * strings must follow the order of the codes.
 */
#include "NCResultCodes.h"

// The device's own spellings, kept as they are ("Succesfull", two blanks before "QLM").
const std::string g_NCResultCodeTexts[kNCResultCodeCount] = {
    "Succesfull",
    "Invalid Data",
    "Not Implemented",
    "Not Connected",
    "Internal Error",
    "Camera Error",
    "Invalid Message",
    "Communication Error",
    "Too Many Clients",
    "Connection Refused",
    "Communication Error with  QLM",
    "Wrong Username or Password",
    "Wrong Username or Password for QLM auth",
    "Connecting other Channel",
    "Protocol error",
    "PTZ waiting for a second move",
    "Another import is in progress",
    "Too many updates running",
    "Unsupported device",
    "File corrupted",
    "No Audio Data",
    "Not available",
    "Certificates Error",
};

// An initialiser list that is too short still compiles and leaves empty strings at the end; this
// check ties only the last code to the count.
static_assert(ENC_CERTIFICATES_ERROR + 1 == kNCResultCodeCount, "one text per code");

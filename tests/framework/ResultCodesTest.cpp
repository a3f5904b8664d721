/*
 * Compares the table of result texts with a written-out list of codes and spellings, so that a
 * changed text, a moved row or a gap in the numbering fails. The list sizes are compared first,
 * then both tables are walked with one index, which stands for the code as well as for the row.
 */
#include <gtest/gtest.h>

#include "NCResultCodes.h"

namespace {

TEST(ResultCodes, TableHoldsTheDevicesTextsInCodeOrder) {
    struct Case {
        int code;
        const char* text;
    };
    // Spellings as the host shows them, including "Succesfull" and the two blanks before "QLM".
    const Case cases[] = {
        {ENC_SUCCESSFUL, "Succesfull"},
        {ENC_INVALID_DATA, "Invalid Data"},
        {ENC_NOT_IMPLEMENTED, "Not Implemented"},
        {ENC_NOT_CONNECTED, "Not Connected"},
        {ENC_INTERNAL_ERROR, "Internal Error"},
        {ENC_CAMERA_ERROR, "Camera Error"},
        {ENC_INVALID_MESSAGE, "Invalid Message"},
        {ENC_COMMUNICATION_ERROR, "Communication Error"},
        {ENC_TOO_MANY_CLIENTS, "Too Many Clients"},
        {ENC_CONNECTION_REFUSED, "Connection Refused"},
        {ENC_COMMUNICATION_ERROR_QLM, "Communication Error with  QLM"},
        {ENC_WRONG_USER_OR_PASSWORD, "Wrong Username or Password"},
        {ENC_WRONG_USER_OR_PASSWORD_QLM, "Wrong Username or Password for QLM auth"},
        {ENC_CONNECTING_OTHER_CHANNEL, "Connecting other Channel"},
        {ENC_PROTOCOL_ERROR, "Protocol error"},
        {ENC_PTZ_WAITING_SECOND_MOVE, "PTZ waiting for a second move"},
        {ENC_IMPORT_IN_PROGRESS, "Another import is in progress"},
        {ENC_TOO_MANY_UPDATES, "Too many updates running"},
        {ENC_UNSUPPORTED_DEVICE, "Unsupported device"},
        {ENC_FILE_CORRUPTED, "File corrupted"},
        {ENC_NO_AUDIO_DATA, "No Audio Data"},
        {ENC_NOT_AVAILABLE, "Not available"},
        {ENC_CERTIFICATES_ERROR, "Certificates Error"},
    };
    // A fatal check, because the loop runs to kNCResultCodeCount: with a code added to the table
    // alone, it would read past the end of cases.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), kNCResultCodeCount);
    for (size_t i = 0; i < kNCResultCodeCount; ++i) {
        SCOPED_TRACE(cases[i].text);
        // The row number has to equal the code, so ENC_NOT_IMPLEMENTED in the third row must be 2.
        // That is what lets a code serve directly as the index into the texts.
        EXPECT_EQ(cases[i].code, static_cast<int>(i)) << "codes run without gaps";
        EXPECT_EQ(g_NCResultCodeTexts[i], cases[i].text);
    }
}

}  // namespace

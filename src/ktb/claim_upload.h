#pragma once
// The ClaimUpload body and how the answer to an upload is sorted.

#include <QByteArray>
#include <QString>

#include "common/json_text.h"
#include "ktb/claim_table.h"
#include "server/server_client.h"

namespace meridan {

/// {"hospcode", "auth_key", "data": [row objects in table order]} as UTF-8 JSON. Texts are strings,
/// whole numbers integers, decimals numbers with at least one decimal digit and at most ten decimal
/// places, date-times integer milliseconds since 1970 (UTC), nulls null.
QByteArray build_claim_upload(const QString& hospcode, const QString& auth_key,
                              const ClaimTable& table);

struct UploadOutcome {
    enum Kind { Accepted, Rejected, Failed } kind = Failed;
    /// Accepted: "received_records" as text. Rejected: the server's "message". Failed: the text
    /// of upload_failure_text.
    QString text;
};

/// What a failed upload tells the user, Thai first, the technical text after: when the body went
/// out without a whole answer coming back, that it was sent but its fate is unknown and the
/// province is to be asked before sending again; otherwise why nothing was taken.
QString upload_failure_text(const HttpResult& result);

/// Sorts the answer of ServerClient::upload_claims: no answer, a status of 500 or more or a body
/// that is not a JSON object fails; otherwise "status" equal to "success" is accepted, whatever
/// the status code, and anything else is rejected.
UploadOutcome judge_upload(const HttpResult& result);

/// The two message-box texts of an accepted upload.
QString upload_success_text(const UploadOutcome& outcome);

/// The message box that reports an outcome: information "Success" for an accepted upload, warning
/// "Rejected" with the server's message, error "Timeout" with the failure's text for any failure
/// (the title is the tab's own, whatever the failure).
struct UploadMessage {
    QString title;
    QString text;
};
UploadMessage upload_message(const UploadOutcome& outcome);

}  // namespace meridan

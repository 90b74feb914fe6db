/*
 * Turns a finished claims table into the JSON body of an upload, and the HTTP result of that
 * upload into what the user is told. The body is written straight into one byte array, with rows
 * as objects keyed by column title. On the way back, judge_upload() sorts the result into
 * accepted, rejected or failed and stores a text whose meaning depends on that kind.
 * upload_message() then pairs the text with a title, so it needs the outcome judge_upload() made.
 */
#include "ktb/claim_upload.h"

#include <QJsonValue>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ktb/ktb_texts.h"

namespace meridan {
namespace {

// Decimals beyond this are rounded and trailing zeros dropped: 0.1234567890123 is sent as
// 0.123456789, and 1500 held as a double as 1500.0.
constexpr int MAX_JSON_DECIMALS = 10;

void append_integer(QByteArray& out, qint64 v) {
    // The longest qint64 takes 20 characters with its sign, so the conversion cannot run out of
    // room. to_chars() writes no terminator; the length comes from its end pointer.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr - buf);
}

void append_cell(QByteArray& out, const Cell& cell) {
    if (auto* s = std::get_if<QString>(&cell)) {
        append_json_string(out, *s);
    } else if (auto* i = std::get_if<qint64>(&cell)) {
        append_integer(out, *i);
    } else if (auto* d = std::get_if<double>(&cell)) {
        // JSON has no form for NaN or infinity, so these go out as null like a missing cell.
        if (std::isfinite(*d))
            out += decimal_text(*d, MAX_JSON_DECIMALS).toLatin1();
        else
            out += "null";
    } else if (auto* t = std::get_if<DateTimeMs>(&cell)) {
        append_integer(out, t->ms);
    } else {
        out += "null";
    }
}

/// The answer's member as the user reads it: a text as it is, a number without a trailing ".0".
QString member_text(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Below 9e15 a whole double converts to an integer exactly: 120.0 reads "120", while 2.5
        // goes on to the next line.
        if (std::trunc(d) == d && std::fabs(d) < 9e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.isNull()) return QStringLiteral("None");
    // An absent member, an array or an object gives an empty text, which upload_success_text()
    // shows as "-".
    return QString();
}

}  // namespace

QByteArray build_claim_upload(const QString& hospcode, const QString& auth_key,
                              const ClaimTable& table) {
    // Each title is escaped once and reused for every row. keys[c] belongs to table.columns[c], so
    // titles and columns must match in number and order.
    std::vector<QByteArray> keys;
    for (const QString& t : table.titles) {
        QByteArray k;
        append_json_string(k, t);
        k += ':';
        keys.push_back(std::move(k));
    }
    auto append_row = [&](QByteArray& out, qsizetype r) {
        out += '{';
        for (size_t c = 0; c < keys.size(); ++c) {
            if (c) out += ',';
            out += keys[c];
            append_cell(out, table.columns[c][size_t(r)]);
        }
        out += '}';
    };
    // The body can be large; sizing it from a sample of rows spread over the table spares the
    // copies (and the doubled peak) of growing it step by step.
    QByteArray sample;
    // At least 1, or a table under 512 rows would never leave the loop below. 10000 rows give a
    // step of 19 and 527 sampled rows; under 1024 rows each one is sampled.
    const qsizetype step = std::max<qsizetype>(1, table.row_count / 512);
    qsizetype sampled = 0;
    for (qsizetype r = 0; r < table.row_count; r += step, ++sampled) append_row(sample, r);
    // Adding `sampled` counts one comma per row: 10 rows of 1990 bytes together give 200 per row.
    // An empty table gives 0 instead of dividing by zero.
    const double per_row = sampled ? double(sample.size() + sampled) / double(sampled) : 0;

    QByteArray out;
    // Five percent covers rows longer than the sample's average and 256 bytes the text around
    // them. This is only a reservation; a low estimate costs a reallocation, not data.
    out.reserve(qsizetype(per_row * double(table.row_count) * 1.05) + 256);
    out += "{\"hospcode\":";
    append_json_string(out, hospcode);
    out += ",\"auth_key\":";
    append_json_string(out, auth_key);
    out += ",\"data\":[";
    for (qsizetype r = 0; r < table.row_count; ++r) {
        if (r) out += ',';
        append_row(out, r);
    }
    out += "]}";
    return out;
}

QString upload_failure_text(const HttpResult& result) {
    QString thai;
    // Tested before the failure kind, so an unknown answer takes precedence over the more specific
    // texts below.
    if (result.answer_unknown()) {
        thai = UPLOAD_ANSWER_UNKNOWN_TEXT;
    } else {
        switch (result.failure) {
            case HttpFailure::Status:
                thai = upload_status_failed_text(result.status);
                break;
            case HttpFailure::NotJson:
                // A page of a server that is not the receiver says no; an unreadable answer of
                // success leaves the server's side unknown.
                thai = result.status >= 200 && result.status < 300
                           ? UPLOAD_ANSWER_UNREADABLE_TEXT
                           : upload_answer_not_json_text(result.status);
                break;
            case HttpFailure::TooLarge:
                // The report went out; an answer too large to read says nothing of its fate.
                thai = UPLOAD_ANSWER_TOO_LARGE_TEXT;
                break;
            case HttpFailure::Timeout:
                thai = UPLOAD_TIMEOUT_TEXT;
                break;
            case HttpFailure::Certificate:
                thai = UPLOAD_CERTIFICATE_TEXT;
                break;
            default:
                thai = UPLOAD_UNREACHABLE_TEXT;
                break;
        }
    }
    return result.error_text.isEmpty() ? thai
                                       : QStringLiteral("%1\n\n%2").arg(thai, result.error_text);
}

UploadOutcome judge_upload(const HttpResult& result) {
    if (!result.ok()) return {UploadOutcome::Failed, upload_failure_text(result)};
    // The match is exact and case-sensitive; an absent or non-text status reads as empty and falls
    // through to a rejection.
    if (result.json.value(QStringLiteral("status")).toString() == QStringLiteral("success") &&
        result.json.value(QStringLiteral("status")).isString()) {
        return {UploadOutcome::Accepted,
                member_text(result.json.value(QStringLiteral("received_records")))};
    }
    // Only an absent message gets the stock text; a JSON null is shown as "None".
    const QJsonValue message = result.json.value(QStringLiteral("message"));
    return {UploadOutcome::Rejected,
            message.isUndefined() ? UNKNOWN_REJECTION_TEXT : member_text(message)};
}

QString upload_success_text(const UploadOutcome& outcome) {
    const QString received = outcome.text.isEmpty() ? QStringLiteral("-") : outcome.text;
    return upload_success_text_for(received);
}

UploadMessage upload_message(const UploadOutcome& outcome) {
    // An accepted outcome holds just the received count, which still needs its sentence; the other
    // two already hold the full text to show.
    switch (outcome.kind) {
        case UploadOutcome::Accepted:
            return {UPLOAD_SUCCESS_TITLE, upload_success_text(outcome)};
        case UploadOutcome::Rejected:
            return {UPLOAD_REJECTED_TITLE, outcome.text};
        case UploadOutcome::Failed:
            break;
    }
    return {UPLOAD_FAILED_TITLE, outcome.text};
}

}  // namespace meridan

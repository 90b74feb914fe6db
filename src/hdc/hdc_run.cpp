#include "hdc/hdc_run.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <algorithm>
#include <cmath>

#include "common/deployment_settings.h"
#include "common/user_error.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "hdc/hdc_texts.h"

namespace meridan {

int import_progress(int k, int n, int i, int m) {
    // Entry 1 of 4 in ZIP 2 of 3 gives (4 + 1) / 12 * 45 = 18.75, so the value is 5 + 18 = 23.
    // Both n and m must be above zero.
    const double share = (double((k - 1) * m + i) / double(n * m)) * 45.0;
    return 5 + int(std::floor(share));
}

double import_progress(int k, int n, int i, int m, double done) {
    // Between the two whole values, not the unrounded shares: the bar must never stand above the
    // value that the next entry's start sets.
    const int from = import_progress(k, n, i, m), to = import_progress(k, n, i + 1, m);
    return from + std::clamp(done, 0.0, 1.0) * (to - from);
}

std::shared_ptr<std::mutex> store_turn(const QString& db_path) {
    // Never destroyed: a background run may still hold its turn while the process ends.
    static auto* registry = new std::mutex;
    static auto* turns = new QMap<QString, std::shared_ptr<std::mutex>>;
    const QString key = QFileInfo(db_path).absoluteFilePath();
    std::lock_guard lock(*registry);
    std::shared_ptr<std::mutex>& turn = (*turns)[key];
    if (!turn) turn = std::make_shared<std::mutex>();
    return turn;
}

KpiReport import_and_calculate(const HdcRunInput& input, const HdcRunSinks& sinks) {
    std::unique_lock<std::mutex> turn;
    if (input.store_turn) {
        turn = std::unique_lock(*input.store_turn, std::try_to_lock);
        if (!turn.owns_lock()) {
            sinks.status(STORE_TURN_WAIT_TEXT, std::nullopt);
            turn.lock();
        }
    }
    const int n = int(input.zip_paths.size());
    sinks.status(unpacking_text(n), 5);
    sinks.log(run_started_text(input.clock().time()));
    HdcStore store(input.db_path);
    for (int k = 1; k <= n; ++k) {
        const QString& path = input.zip_paths[k - 1];
        sinks.log(QLatin1Char('\n') + hdc_file_heading_text(k, n, QFileInfo(path).fileName()));
        EntryProgress fine;
        if (sinks.fine_progress) {
            fine = [&](int kk, int nn, int i, int m, double done) {
                sinks.fine_progress(import_progress(kk, nn, i, m, done));
            };
        }
        import_zip(
            store, path, k, n,
            [&](int kk, int nn, const QString& table, int i, int m) {
                sinks.status(hdc_importing_table_text(kk, nn, table),

                             import_progress(kk, nn, i, m));
            },
            {}, fine);
    }
    sinks.status(calculating_text(INDICATOR_COUNT), 60);
    sinks.log(RUNNING_CONDITIONS_TEXT);
    KpiReport report = calculate_indicators(store, input.hospcode, sinks.log, input.clock);
    store.close();
    return report;
}

namespace {

/// Any JSON text, a bare number, string, true, false or null included: QJsonDocument alone only
/// takes objects and arrays.
std::optional<QJsonValue> parse_any_json(const QByteArray& body) {
    QJsonParseError err{};
    // The brackets make any single value a valid document: 5 is read as [5]. An empty body gives
    // no element and "1,2" gives two, so the size test refuses both.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    if (err.error != QJsonParseError::NoError || doc.array().size() != 1) return std::nullopt;
    return doc.array().first();
}

QString json_text(const QJsonValue& v) {
    // The reverse of the wrapping above: the value is written inside an array and the two brackets
    // are cut off. Compact form matters, as indented output would leave line breaks around the
    // value.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

}  // namespace

QJsonValue upload_kpi_report(const ServerClient& server, const KpiReport& report) {
    const HttpResult r = server.upload_kpi(report.to_json(), CURRENT_VERSION);
    if (r.ok()) return r.json;
    // The receiver's answer only has to be JSON; an array or a bare value is as good as an object.
    if (r.failure == HttpFailure::NotJson) {
        if (auto v = parse_any_json(r.body)) return *v;
    }
    if (r.answer_unknown()) {
        // The report may be in the province's hands: a run started again sends it once more.
        throw UserError(kpi_answer_lost_text(r.error_text));
    }
    if (r.failure == HttpFailure::TooLarge) {
        // The report went out; an answer too large to read says nothing of its fate.
        throw UserError(kpi_answer_too_large_text(r.error_text));
    }
    QString why;
    switch (r.failure) {
        case HttpFailure::Status:
            why = kpi_server_status_text(r.status);
            break;
        case HttpFailure::NotJson:
            why = server_not_json_text(r.status);
            break;
        case HttpFailure::Timeout:
            why = SERVER_TIMEOUT_TEXT;
            break;
        case HttpFailure::Certificate:
            why = SERVER_CERTIFICATE_TEXT;
            break;
        default:
            why = KPI_SERVER_UNREACHABLE_TEXT;
            break;
    }
    throw UserError(kpi_upload_failed_text(why, r.error_text));
}

void check_report_unit(const KpiReport& report, const QString& hospcode) {
    if (report.hospcode == hospcode) return;
    const QString found =
        report.hospcode ? quoted_unit_text(*report.hospcode) : NO_UNIT_IN_REPORT_TEXT;
    throw UserError(other_unit_report_text(found, hospcode));
}

QJsonValue run_hdc_chain(const HdcRunInput& input, const ServerClient& server,
                         const HdcRunSinks& sinks) {
    const KpiReport report = import_and_calculate(input, sinks);
    if (sinks.report) sinks.report(report);
    check_report_unit(report, input.hospcode);
    sinks.status(UPLOADING_TEXT, 85);
    const QJsonValue answer = upload_kpi_report(server, report);
    sinks.log(server_response_text(json_text(answer)));
    sinks.status(RUN_DONE_TEXT, 100);
    return answer;
}

}  // namespace meridan

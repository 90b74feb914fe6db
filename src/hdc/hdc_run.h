#pragma once
// The whole HDC chain without windows: import every ZIP into the store, compute the indicators from
// everything stored and upload the report. The panel and the command-line tool both run it; they
// differ only in where its status and log lines go.

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "hdc/hdc_texts.h"
#include "hdc/indicators.h"
#include "server/server_client.h"

namespace meridan {

/// Progress value while entry i (from 0) of m is imported from ZIP k (from 1) of n:
/// each ZIP takes an equal share of 45 points after the first 5.
int import_progress(int k, int n, int i, int m);

/// The finer value while `done` (0..1) of that entry has been read: from the entry's own value
/// above up to the next entry's (the next ZIP's first, after a ZIP's last entry).
double import_progress(int k, int n, int i, int m, double done);

struct HdcRunInput {
    QStringList zip_paths;
    QString db_path;
    QString hospcode;
    Clock clock = system_clock();
    /// Held from before the store is opened until it is closed (see store_turn); none: the run
    /// takes no turn.
    std::shared_ptr<std::mutex> store_turn;
};

/// The turn of the store file at `db_path`, one per file in this process. A logout leaves a run
/// going, and the next login's panel could start its own on the same store: with the turn the two
/// take the store one after the other instead of writing it at once.
std::shared_ptr<std::mutex> store_turn(const QString& db_path);

struct HdcRunSinks {
    /// Status text, with a progress value 0..100 when there is one.
    std::function<void(const QString& text, std::optional<int> value)> status;
    std::function<void(const QString& line)> log;
    /// The computed report, before it is checked and uploaded; may be left empty.
    std::function<void(const KpiReport& report)> report;
    /// Optional: the finer progress value (5..50) while an entry is read.
    std::function<void(double value)> fine_progress;
};

/// Steps 1 to 7: start stamp, store, imports, indicators. The store is closed on every path.
KpiReport import_and_calculate(const HdcRunInput& input, const HdcRunSinks& sinks);

/// The KPI upload of `report`, sent once. Returns the parsed answer; throws UserError on any
/// failure, in Thai with the technical text after; a report that went out without a whole answer
/// coming back is said to be sent with its fate unknown, to be checked with the province first.
QJsonValue upload_kpi_report(const ServerClient& server, const KpiReport& report);

/// Stops the run before the upload when `report` is labelled with another code than the logged-in
/// unit's `hospcode`: the store then begins with another unit's rows, and the report would go out
/// under that unit's code with this unit's key. Throws UserError naming both codes.
void check_report_unit(const KpiReport& report, const QString& hospcode);

/// The chain through the unit check, the upload and the final status; returns the server's
/// answer.
QJsonValue run_hdc_chain(const HdcRunInput& input, const ServerClient& server,
                         const HdcRunSinks& sinks);

}  // namespace meridan

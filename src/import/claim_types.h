#pragma once
// The claim rows under review and the JHCIS person lookups they rest on.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

#include "jhcis/person_record.h"

namespace meridan {

/// One claim line under review; its identity is its index in the row list.
struct ClaimRow {
    QString cid;
    std::optional<QString> name;  ///< missing when the cell is empty or there is no name column
    QString date;                 ///< "%Y-%m-%d" of date_obj
    QDateTime date_obj;
    QString act;
    QString status_code;  ///< "add", "dup" or "no_person"
    QString result = QStringLiteral("normal");
    bool selected = false;
    bool saved = false;
};

using PersonCache = QHash<QString, PersonRecord>;
/// (pid, day "%Y-%m-%d") → codes already on that person's visits of that day.
using VisitDetailsCache = QHash<std::pair<QString, QString>, QSet<QString>>;

}  // namespace meridan

#pragma once
// The activity catalogue, the claim rows under review and the JHCIS person lookups they rest on.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

namespace meridan {

struct DrugLine {
    QString code;
    double price = 0;
    int qty = 0;
    double total = 0;
};

struct ActivityEntry {
    QString type;  ///< "pp" or "vaccine"
    QString icd10;
    QString normal;    ///< "pp": special-prevention code for a normal result
    QString abnormal;  ///< "pp": special-prevention code for an abnormal result
    QStringList check_codes;
    QString vaccine_code;   ///< "vaccine"
    QList<DrugLine> drugs;  ///< "vaccine"
};

/// The four claimed activities the program knows how to write, keyed by the workbook's exact text.
const QMap<QString, ActivityEntry>& ACTIVITY_CODE_MAP();

/// The drug line written with every "pp" activity.
const DrugLine& DRUG_CONST_PP();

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

/// A JHCIS person as the person lookup returns it. Values other than pid are passed on unchanged
/// (a null QVariant stands for SQL NULL).
struct PersonRecord {
    QString pid;
    QVariant pcu;
    QVariant right;
    QVariant rightno;
    QVariant hm;
    QVariant hs;
};

using PersonCache = QHash<QString, PersonRecord>;
/// (pid, day "%Y-%m-%d") → codes already on that person's visits of that day.
using VisitDetailsCache = QHash<std::pair<QString, QString>, QSet<QString>>;

}  // namespace meridan

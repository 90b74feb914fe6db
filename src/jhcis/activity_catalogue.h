#pragma once
// The claimed activities the service writer knows how to write into JHCIS: their diagnosis,
// special-prevention or vaccine codes and drug lines.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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

}  // namespace meridan

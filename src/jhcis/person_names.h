#pragma once
// Full names of the unit's own persons from JHCIS `person`, by pid, for lists the unit keeps for
// itself (the outreach list). The local 43-file store only holds names cut to two letters.

#include <QHash>
#include <QString>
#include <QStringList>

namespace meridan {

class DbEngine;

struct PersonNames {
    /// Full name by pid as JHCIS returns it (a number, no leading zeros).
    QHash<QString, QString> by_pid;
    /// Why some or all names could not be read; empty when every batch went through.
    QString failure;
};

/// The names of the persons `pids` of unit `pcucode`, in batches of at most `batch_size` bound
/// parameters. The name is made of whichever of `prename`, `fname` and `lname` this installation's
/// `person` table has (a prename that is only a code number is left out). Never throws: a failure
/// keeps the names of the batches before it and is described in `failure`.
PersonNames fetch_person_names(const DbEngine* engine, const QString& pcucode,
                               const QStringList& pids, int batch_size = 2000);

}  // namespace meridan

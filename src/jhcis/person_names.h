#pragma once
// Full names of the unit's own persons from JHCIS `person`, by pid, for lists the unit keeps for
// itself (the outreach list). The local 43-file store only holds names cut to two letters.

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace meridan {

class DbEngine;

struct PersonNames {
    /// Full name by pid as JHCIS returns it (a number, no leading zeros).
    QHash<QString, QString> by_pid;
    /// The installation's own prename codes and their titles (JHCIS_TITLE_TABLE), when it has
    /// that table; empty otherwise.
    QHash<QString, QString> titles;
    /// Why some or all names could not be read; empty when every batch went through.
    QString failure;
};

/// The JHCIS table of prename codes and its columns: the code as `person`.`prename` holds it and
/// the title as it is written before a name.
inline constexpr char JHCIS_TITLE_TABLE[] = "ctitle";
inline constexpr char JHCIS_TITLE_CODE[] = "titlecode";
inline constexpr char JHCIS_TITLE_NAME[] = "titlename";

/// The title of a prename code of the national code list that the 43 files use ("003" นาย), or
/// nothing for a code outside the small part of it kept here.
std::optional<QString> national_prename_title(const QString& code);

/// A prename as people read it: a title stays as it is; a code becomes its title, from `titles`
/// (the installation's) first, then the national list; a code neither knows becomes nothing, so
/// that no bare code stands before a name.
QString prename_text(const QString& prename, const QHash<QString, QString>& titles = {});

/// The names of the persons `pids` of unit `pcucode`, in batches of at most `batch_size` bound
/// parameters, and the installation's prename titles. The name is made of whichever of `prename`,
/// `fname` and `lname` this installation's `person` table has (a prename code as prename_text
/// reads it). Never throws: a failure keeps the names of the batches before it and is described
/// in `failure`; titles that cannot be read leave `titles` empty.
PersonNames fetch_person_names(const DbEngine* engine, const QString& pcucode,
                               const QStringList& pids, int batch_size = 2000);

}  // namespace meridan

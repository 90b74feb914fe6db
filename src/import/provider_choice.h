#pragma once
// Which provider the Main Import tab shows after a connection check has refilled its list: the
// one the user chose, for as long as JHCIS still lists that user.

#include <QMap>
#include <QString>
#include <QStringList>

namespace meridan {

/// What the provider combo box shows after a check: the entry at `index`, or, when `index` is -1,
/// the text `text` as it stood.
struct ProviderChoice {
    int index = -1;
    QString text;

    bool operator==(const ProviderChoice&) const = default;
};

/// `texts` is the new list in query order and `users` maps each to its JHCIS user name.
/// `chosen_text` is what the combo box showed before the check and `chosen_user` the user name
/// it stood for then (empty for a typed text that was no provider).
///
/// The choice stays while its text, or failing that its user (whose full name may have changed),
/// is listed. Otherwise the first provider is shown when nothing was chosen, or when the user
/// asked for the check ("🔄 รีเฟรช", the settings dialog) and so sees the new list; a check the
/// user did not ask for never puts another provider in place of the chosen one: it leaves the
/// text, which a save then refuses as no listed provider. An empty list leaves the text as well.
ProviderChoice provider_after_check(const QStringList& texts, const QMap<QString, QString>& users,
                                    const QString& chosen_text, const QString& chosen_user,
                                    bool asked);

}  // namespace meridan

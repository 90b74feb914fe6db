#pragma once
// The program's link to the unit's JHCIS database: the shared connection, the provider list and
// the connection check that replaces them.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "common/app_context.h"
#include "jhcis/db_engine.h"

class QWidget;

namespace meridan {

/// Owned by the main window and outliving every login: the panels, the settings dialog and the
/// sidebar reach the database through it. Lives on the UI thread; its checks run on foreground
/// workers and report back through `checked`.
class JhcisLink : public QObject {
    Q_OBJECT
  public:
    explicit JhcisLink(AppContext context, QObject* parent = nullptr);

    /// The config.ini the dialog edits and the check reads: `config_file` in the working folder.
    QString config_path() const;

    /// The screen the checks report to: a check's result is dropped when the screen it was started
    /// for is gone (logout), and its boxes are owned by that screen. Without one, results are
    /// reported for as long as the link stands.
    void report_to(QWidget* screen);

    /// Starts the connection check on a foreground thread and returns at once. `show` is set
    /// when the user asked for the check: a success is then confirmed by a box. A failure is
    /// shown in a box unless `failure_box` is false: a check that follows a failure the user has
    /// just been shown (a failed save or load) only brings the sidebar, the file button and the
    /// shared connection up to date, so that one failure makes one box.
    void start_check_db_thread(bool show = false, bool failure_box = true);
    /// Applies a check's result on the UI thread. `data` holds the provider rows (see
    /// providers_to_variant in jhcis/connection_check.h) when ok, else the failure's text.
    void on_con(bool ok, const QVariant& data, bool show, bool failure_box = true);

    QString config_file = QStringLiteral("config.ini");
    SharedDbEngine db_engine;
    QMap<QString, QString> user_map;  ///< provider display text -> JHCIS user name

  Q_SIGNALS:
    /// A check's outcome, before its box: ok with the providers' display texts in query order
    /// (user_map already maps them), or a failure with no texts. `asked`: the user asked for
    /// this check (the `show` of start_check_db_thread).
    void checked(bool ok, const QStringList& provider_texts, bool asked);
    /// A successful check started with show has been confirmed and its box closed.
    void success_confirmed();

  private:
    AppContext context_;
    QPointer<QWidget> screen_;
};

}  // namespace meridan

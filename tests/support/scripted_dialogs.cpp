/*
 * Stands in for the program's dialogs in widget tests without opening a window. Each question
 * takes the front entry of its own answer queue, or a refusing default once that queue is empty,
 * and then goes through record(), which logs the call and runs the on_call hook. A test fills the
 * queues before it triggers the code under test and afterwards reads calls, directly or filtered
 * by of_kind() and boxes().
 */
#include "support/scripted_dialogs.h"

namespace meridan::test {

void ScriptedDialogs::record(DialogCall call) {
    calls.push_back(call);
    // The call is stored first, so the hook already finds it in calls. The hook gets the local
    // copy rather than the vector's element, which would dangle if the hook led to another dialog
    // and the vector grew.
    if (on_call) on_call(call);
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text) {
    record({QStringLiteral("information"), title, text});
}
void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
    record({QStringLiteral("warning"), title, text});
}
void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
    record({QStringLiteral("error"), title, text});
}
bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    bool answer = false;
    // The answer leaves the queue before record() runs, so a hook that raises another yes/no
    // question takes the next entry. With {true, false} queued, three calls return true, false,
    // and then the default false.
    if (!yes_no_answers.empty()) {
        answer = yes_no_answers.front();
        yes_no_answers.pop_front();
    }
    record({QStringLiteral("yes_no"), title, text});
    return answer;
}
bool ScriptedDialogs::ask_ok_cancel(QWidget*, const QString& title, const QString& text) {
    bool answer = false;
    if (!ok_cancel_answers.empty()) {
        answer = ok_cancel_answers.front();
        ok_cancel_answers.pop_front();
    }
    record({QStringLiteral("ok_cancel"), title, text});
    return answer;
}
QString ScriptedDialogs::open_file(QWidget*, const QString& title, const QString& filter) {
    QString answer;
    if (!file_answers.empty()) {
        answer = file_answers.front();
        file_answers.pop_front();
    }
    record({QStringLiteral("open_file"), title, filter});
    return answer;
}
QStringList ScriptedDialogs::open_files(QWidget*, const QString& title, const QString& filter) {
    QStringList answer;
    // One entry is one whole selection: a queued list of three files answers a single call.
    if (!files_answers.empty()) {
        answer = files_answers.front();
        files_answers.pop_front();
    }
    record({QStringLiteral("open_files"), title, filter});
    return answer;
}
std::optional<QString> ScriptedDialogs::get_text(QWidget*, const QString& title,
                                                 const QString& prompt, bool masked) {
    // An empty queue and a queued nullopt both read as cancelled; a queued empty string is
    // different, an accepted but empty input.
    std::optional<QString> answer;
    if (!text_answers.empty()) {
        answer = text_answers.front();
        text_answers.pop_front();
    }
    record({QStringLiteral("get_text"), title, prompt, masked});
    return answer;
}

QString ScriptedDialogs::save_file(QWidget*, const QString& title, const QString& suggested,
                                   const QString& filter) {
    QString answer;
    if (!save_answers.empty()) {
        answer = save_answers.front();
        save_answers.pop_front();
    }
    DialogCall call{QStringLiteral("save_file"), title, filter};
    // Set by name because masked stands before suggested in DialogCall, so a fourth initializer
    // would land in masked.
    call.suggested = suggested;
    record(call);
    return answer;
}

std::vector<DialogCall> ScriptedDialogs::of_kind(const QString& kind) const {
    std::vector<DialogCall> out;
    for (const auto& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<DialogCall> ScriptedDialogs::boxes() const {
    std::vector<DialogCall> out;
    for (const auto& c : calls) {
        // A new message box kind must be added here as well, or boxes() leaves it out.
        if (c.kind == QLatin1String("information") || c.kind == QLatin1String("warning") ||
            c.kind == QLatin1String("error") || c.kind == QLatin1String("yes_no") ||
            c.kind == QLatin1String("ok_cancel"))
            out.push_back(c);
    }
    return out;
}

}  // namespace meridan::test

#include "import/provider_choice.h"

namespace meridan {

ProviderChoice provider_after_check(const QStringList& texts, const QMap<QString, QString>& users,
                                    const QString& chosen_text, const QString& chosen_user,
                                    bool asked) {
    if (texts.isEmpty()) return {-1, chosen_text};
    if (const int i = int(texts.indexOf(chosen_text)); i >= 0 && !chosen_text.isEmpty()) {
        return {i, texts[i]};
    }
    if (!chosen_user.isEmpty()) {
        for (int i = 0; i < texts.size(); ++i) {
            if (users.value(texts[i]) == chosen_user) return {i, texts[i]};
        }
    }
    if (chosen_text.isEmpty() || asked) return {0, texts[0]};
    return {-1, chosen_text};
}

}  // namespace meridan

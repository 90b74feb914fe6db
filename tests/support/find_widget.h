#pragma once
// Finding a panel's widgets the way a user names them: by object name.

#include <QObject>
#include <QString>
#include <stdexcept>

namespace meridan::test {

/// The one descendant of `parent` of type `T` whose object name is `name`. Throws when there is
/// none or more than one, so a test fails with the name instead of following a null pointer.
template <class T>
T* widget(const QObject* parent, const QString& name) {
    const QList<T*> found = parent->findChildren<T*>(name);
    if (found.size() != 1) {
        throw std::runtime_error(QStringLiteral("%1 widget(s) named \"%2\" under \"%3\"")
                                     .arg(found.size())
                                     .arg(name, parent->objectName())
                                     .toStdString());
    }
    return found.front();
}

}  // namespace meridan::test

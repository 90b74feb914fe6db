#pragma once
// Keeps the JHCIS password in config.ini readable only by the same user account on the same
// computer: the Data Protection API on Windows, a per-user secret key on other systems.

#include <QString>

#include "common/user_error.h"

namespace meridan {

/// A stored password that cannot be read back here: written by another account or computer, or
/// damaged. Its text tells the user to enter the password again.
class PasswordUnreadable : public UserError {
  public:
    PasswordUnreadable();
};

/// Protects `password` (its UTF-8 bytes) for the current user; the result is standard padded
/// Base64. Every call gives a different text for the same password. Throws UserError when the
/// protection itself is not available (for example the key folder cannot be made).
QString protect_password(const QString& password);

/// The password that protect_password() protected into `protected_base64`.
/// Throws PasswordUnreadable when it cannot be unprotected by this user on this computer.
QString unprotect_password(const QString& protected_base64);

#ifndef _WIN32
/// Folder of the per-user key: $MERIDAN_SECRET_DIR when set (tests), else "meridan-link" in the
/// user's configuration folder. Made with mode 0700 on first use; the key file in it is 0600.
QString password_key_dir();
#endif

}  // namespace meridan

#pragma once
// The installer's signature check: a detached Ed25519 signature from the manifest against the
// public key of the deployment, over the file as it lies on disk.

#include <QString>

#include "shell/update_download.h"

namespace meridan {

/// Checks the file at `path`, as it lies on disk, against `signature_b64` (Ed25519, detached,
/// standard Base64) and the deployment's `public_key_b64`. Throws UserError saying which of key,
/// signature or file is at fault.
/// Ed25519 signs the whole file and libsodium checks it in one pass over all of it, so the file
/// is mapped whole: one larger than `max_bytes` is refused before a byte of it is read.
void verify_installer(const QString& path, const QString& public_key_b64,
                      const QString& signature_b64, qint64 max_bytes = INSTALLER_SIZE_LIMIT);

}  // namespace meridan

#pragma once
// What a check that says no hands back to the one who shows it.

#include <QString>

namespace meridan {

/// A refused step: the title and the text of the box that tells the user why. Nothing has changed
/// when a check returns one.
struct Refusal {
    QString title;
    QString text;
};

}  // namespace meridan

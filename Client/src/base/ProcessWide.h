#pragma once

namespace velto {

/// The one object of a type in this process. It is never destroyed, because the library's threads may still be
/// running while the host exits.
template <class T>
T& ProcessWide() {
    static T& object = *new T();
    return object;
}

}  // namespace velto

#pragma once

#include <QString>

// The desktop's trash. On macOS it is Finder's, through Qt. Elsewhere it is the user's
// freedesktop home trash, "Trash" in $XDG_DATA_HOME (~/.local/share when unset): the item is
// renamed into its "files" folder beside a ".trashinfo" record of where it came from, so the
// desktop's trash can put it back. Qt 6.4's own freedesktop move reports success after moving
// the item into the current folder when it cannot make the trash folder; this one fails instead,
// and it never copies: an item on another file system than the trash stays where it is.
namespace kivo::studio::platform {

// Whether the file or folder is now in the trash; on false it is where it was.
bool moveToTrash(const QString& path);

// The freedesktop home trash folder ("…/Trash"); empty when no home is known.
QString homeTrashFolder();

} // namespace kivo::studio::platform

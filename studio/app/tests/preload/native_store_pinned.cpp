// Loaded into kivo-studio with LD_PRELOAD, it makes QSettings::setPath leave the native format's
// store where it is, as it does on macOS, where the native store is the system's preferences and
// no path moves it. The other formats are moved as usual.
#include <QSettings>

#include <dlfcn.h>

void QSettings::setPath(Format format, Scope scope, const QString& path) {
    if (format == NativeFormat)
        return;
    using SetPath = void (*)(Format, Scope, const QString&);
    static const auto qtSetPath = reinterpret_cast<SetPath>(
        dlsym(RTLD_NEXT, "_ZN9QSettings7setPathENS_6FormatENS_5ScopeERK7QString"));
    qtSetPath(format, scope, path);
}

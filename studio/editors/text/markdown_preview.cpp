/*
 * Turns off the browser's own navigation so that each clicked link comes to followLink(), which
 * decides where it goes.
 */
#include "studio/editors/text/markdown_preview.h"

#include "studio/log_categories.h"
#include "studio/platform.h"

namespace kivo::studio {

MarkdownPreview::MarkdownPreview(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownPreview::followLink);
}

void MarkdownPreview::followLink(const QUrl& url) {
    // A bare fragment such as #usage stays in the page; docs.md#usage has a path and goes on
    // below.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (!platform::openExternalLink(url))
        qCWarning(logEditors).noquote()
            << "Ignored a link in the Markdown preview:" << url.toString();
}

} // namespace kivo::studio

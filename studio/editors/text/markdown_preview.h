#pragma once

#include <QTextBrowser>

namespace kivo::studio {

// The rendered view beside a Markdown file. A link to an anchor scrolls the page; web and mail
// links go to the desktop; every other link (file:, custom schemes, relative paths) is ignored
// and logged, so a project's document cannot launch arbitrary handlers with one click.
class MarkdownPreview : public QTextBrowser {
    Q_OBJECT

public:
    explicit MarkdownPreview(QWidget* parent);

private:
    void followLink(const QUrl& url);
};

} // namespace kivo::studio

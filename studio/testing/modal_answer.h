#pragma once

#include <functional>

class QObject;
class QWidget;

namespace kivo::studio::test {

// Answers the next modal dialog once it is shown: `answer` gets it and must close it. An answer
// armed while another is being given waits for a dialog other than the one being answered.
// The wait ends with `context` (the widget under test), so no answer outlives its test, and
// after a minute with a failure. A dialog its answer leaves open, or one that is still open when
// the wait gives up, is closed with a failure, so the code under test goes on instead of
// waiting forever for a click.
void answerNextModal(QObject* context, std::function<void(QWidget*)> answer);

// Closes a modal widget as its Escape key would, rejecting it if it is a dialog.
void closeModal(QWidget* modal);

} // namespace kivo::studio::test

#pragma once

#include "core/xtbml_table.h"

#include <QList>

class QInputDialog;

namespace kivo::studio {

// Sets `prompt` up as the question of the SOA mortality import: which name the chosen `tables`
// take as the one Kivo mortality table they become. Each table is described on a line of its
// own, in the order given, and the suggested name is the prompt's text. The descriptions quote
// the files, so they are shown as plain text and fitted; the question after them is never cut.
void setUpMortalityNamePrompt(QInputDialog* prompt, const QList<XtbmlTable>& tables);

} // namespace kivo::studio

#pragma once

// A study's partial result written straight into, and read straight out of, the bytes of its
// map, without the value tree of partialToCbor and partialFromCbor: the form a worker sends and
// the studio reads at the speed of the result's bytes. Pure functions; safe on any thread.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "grid/wire/cbor_reader.h"
#include "grid/wire/cbor_writer.h"
#include "grid/wire/partial_layout.h"

#include <optional>

namespace kivo::grid {

// Writes the bytes encodeCbor(partialToCbor(partial)) gives.
void writePartial(CborWriter& writer, const analysis::StudyPartial& partial);

// At least the number of bytes writePartial writes for `partial`, as a rule; for sizing a writer.
qsizetype partialSizeGuess(const analysis::StudyPartial& partial);

// The partial of a map laid out as writePartial writes it (keys in that order and no others),
// not cancelled, and whole as partialFromCbor judges it against `study`. Nullopt for any other
// map; partialFromCbor then decides, with its failure texts. Given `sums`, whose bytes hold the
// reader's, the blocks are left there and listed in `sums` instead of read into the partial.
std::optional<analysis::StudyPartial>
readPartial(CborReader& reader, const analysis::StudyInputs& study, ReceivedSums* sums = nullptr);

} // namespace kivo::grid

#pragma once

// A study's partial result written straight into, and read straight out of, the bytes of its
// map, without the value tree of partialToCbor and partialFromCbor: the form a worker sends and
// the studio reads at the speed of the result's bytes. Pure functions; safe on any thread.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "grid/wire/cbor_reader.h"

#include <QByteArray>

#include <optional>

namespace kivo::grid {

// The bytes encodeCbor(partialToCbor(partial)) gives.
QByteArray encodePartial(const analysis::StudyPartial& partial);

// The partial of a map laid out as encodePartial writes it (keys in that order and no others),
// not cancelled, and whole as partialFromCbor judges it against `study`. Nullopt for any other
// map; partialFromCbor then decides, with its failure texts.
std::optional<analysis::StudyPartial> readPartial(CborReader& reader,
                                                  const analysis::StudyInputs& study);

} // namespace kivo::grid

#pragma once

// A study row written straight into, and read straight out of, CBOR bytes, without the value tree
// of rowToCbor and rowFromCbor. Pure functions; safe on any thread.

#include "analysis/study_row.h"
#include "grid/wire/cbor_reader.h"
#include "grid/wire/cbor_writer.h"
#include "grid/wire/partial_row_codec.h"

namespace kivo::grid {

// Writes the bytes encodeCbor(rowToCbor(row)) gives.
void writeRow(CborWriter& writer, const analysis::StudyRow& row);

// Reads a row map laid out as writeRow writes it (its keys in that order and no others) into
// `row`, with the checks of rowFromCbor. False when the map is laid out otherwise or fails a
// check; rowFromCbor then decides.
bool readRow(CborReader& reader, const RowShape& shape, analysis::StudyRow& row);

// The bytes of an encoded text, for keys written and matched as they are.
QByteArray encodedText(const QString& text);

} // namespace kivo::grid

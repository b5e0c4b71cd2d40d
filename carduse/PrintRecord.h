#pragma once

#include "CardPrintRecord.h"
#include "VekIDCardAPI.h"

/// The print record of a card: every byte copied from the card's fields, sex and nation cut to
/// the record's narrower widths.
CardPrintRecord FillPrintRecord(const CardData& card);

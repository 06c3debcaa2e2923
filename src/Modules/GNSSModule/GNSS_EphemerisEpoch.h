#pragma once
// The reference epoch of each decoded raw ephemeris: the time point the
// receive path stamps it with before publishing (its `Epoch`), which the
// RINEX navigation records start with. GPS time counted from 1970 without
// leap seconds (the BeiDou one on its own week count). A week that the
// record leaves open is the one nearest the log header's time, so logs of
// any era and at week ends are dated right. Stateless; any thread.

#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

// Toe, in the full GPS week of the broadcast week nearest the header.
Vandra::TimePoint EphemerisEpoch(const GNSS_RAWEPHEM& e);
// The log's reference time as the decoder moved it onto t_b.
Vandra::TimePoint EphemerisEpoch(const GNSS_GLORAWEPHEM& e);
// Toe, in the week nearest the header's time.
Vandra::TimePoint EphemerisEpoch(const GNSS_GALRAWEPHEM& e);
// The clock reference time Toc of BeiDou week WN (GPS week WN + 1356).
Vandra::TimePoint EphemerisEpoch(const GNSS_BD2RAWEPHEM& e);

}  // namespace Vandra_Module

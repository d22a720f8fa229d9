#pragma once

#include "escpos.h"

#include <optional>
#include <string>

namespace turnero::escpos {

// The settings for one job: the head's width from the queue's PPD file `ppdPath`
// ("*TurneroHeadDots"), the cut ("TurneroCut": Partial, Full, None) and the feed before it
// ("TurneroFeed": whole millimetres, "15mm") from the job's `options` text (CUPS's argv[5]) over the
// PPD's defaults. Empty, with `error` saying why, if the PPD cannot be read or is not one of ours.
std::optional<Settings> readSettings(const char* ppdPath, const char* options, std::string& error);

} // namespace turnero::escpos

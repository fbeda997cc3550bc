// The reports made at the end of the input from the run's bookkeeping (stats): the
// summary (--summary) as text or as one JSON object (--json), and a warning for
// each selected stream of which no packet was seen.
#pragma once

#include <cstdio>
#include <string>

namespace psinspect {

// "Warning: no packet of video 5 in the input", on standard error, for each selected
// stream or substream that never appeared, named as the other messages name it.
void warn_unseen_streams();

void print_summary(std::FILE* out);
void print_summary_json(std::FILE* out);

}  // namespace psinspect

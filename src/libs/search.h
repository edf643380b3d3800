// search.h - the streaming search's quiet form, for the C interface.
#ifndef OSFILE_LIBS_SEARCH_H
#define OSFILE_LIBS_SEARCH_H

#include "stops.h"

namespace osfile_internal {

// Starts a streaming search as OSFILE_stream_init does, its matches
// ordered as sort says (OSFILE_SORT_AS_ENV, OSFILE_SORT_NONE or
// OSFILE_SORT), reading ahead when read_ahead says so. A quiet one prints
// nothing and leaves OSFILE_errno alone in every later call, and is traced
// as call, by default "OSFILEC_search_next". OSFILE_stream_find and
// OSFILE_stream_end serve both.
int stream_init(const char* filespec, long* context, bool loud, int sort, bool read_ahead = false,
                const char* call = nullptr);

// The cause, in explain's words, of the last call of the streaming search
// context that failed with 4; "" before any. Valid until its next call.
const char* stream_cause(long context);

// Whether the streaming search context has handed out every match of the
// candidate it read last, so that its next call reads another directory
// (or ends): where a caller taking matches in bulk stops, so that no match
// waits for a later directory.
bool stream_between_candidates(long context);

// Every directory the streaming search context has passed over so far,
// each with its errno, in the order met (OSFILE_stream_skipped hands each
// once; this, all of them each time).
const Skipped& stream_skipped(long context);

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_SEARCH_H

/*
 * Answers both transcription routes with status 501 and supplies a pool object that has no work or
 * state of its own.
 */
#include "transcription.h"

namespace quillet {

std::unique_ptr<TranscriptionPool> make_transcription_pool(const Config&) { return std::make_unique<TranscriptionPool>(); }

void post_transcribe_start(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

void get_transcribe_status(App&, const Request&, Response&) { throw HttpError(501, "Not implemented yet."); }

}  // namespace quillet

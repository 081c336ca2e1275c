// The speech-to-text state and the installing of a speech model, for administrators:
//   GET  /api/admin/speech                  program found, model found (where, its size), models
//                                           offered, the download's progress
//   POST /api/admin/speech/download         {model}: start or resume a download
//   POST /api/admin/speech/download/pause   pause it (the partial file stays)
//   POST /api/admin/speech/model?offset=N   one piece (up to 8 MB) of a model file chosen on disk
//   POST /api/admin/speech/model/finish     {name}: check the whole file and use it
#pragma once

#include "handler.h"

namespace quillet {

void get_speech_state(App& app, const Request& req, Response& res);
void post_speech_download(App& app, const Request& req, Response& res);
void post_speech_download_pause(App& app, const Request& req, Response& res);
void post_speech_model_piece(App& app, const Request& req, Response& res,
                             const ContentReader& reader);
void post_speech_model_finish(App& app, const Request& req, Response& res);

}  // namespace quillet

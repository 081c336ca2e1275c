// The one signature every route handler has, and the types it sees (transport/message.h):
// Request (body, method, path, matches[i], headers, get_header_value, has_header,
// get_param_value, has_param, is_multipart_form_data, remote_addr), Response (status,
// set_content, set_header, set_content_provider, set_chunked_content_provider,
// set_content_writer) and ContentReader for routes that stream their body.
//
// Answers that stream: set_content_provider (known length) and set_chunked_content_provider
// pull bytes on a network thread as the client takes them and must not block; for a long answer
// made piece by piece (an export), set_content_writer(type, writer, length?) runs `writer` on a
// worker after the handler returns: each sink.write blocks while the client is behind
// (back-pressure, about 256 KB in flight) and answers false once the client has gone or fell
// below the minimum rate, after which the writer should return.
//
// Bodies: a route's budget (routes.cpp) bounds its body after any decoding; a handler never
// sees a body over it (413). A ContentReader throws PayloadTooLarge past the budget and answers
// false when the client goes away.
#pragma once

#include <functional>

#include "app.h"
#include "http/http.h"
#include "transport/message.h"



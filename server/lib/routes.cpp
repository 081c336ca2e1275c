/*
 * Sets up the server's request handling on one router: the upload limit, error handlers and guard
 * first, then a table tying each method and path pattern to a free function. Those functions also
 * take the App, so bind wraps each one in a closure of the shape the router stores. A handler can
 * report failure by throwing: answer_exception turns the exception into a JSON answer, while
 * answer_plain_error fills in failures that arrive with an empty body. The closures hold the App
 * by reference, so it must outlive the router's use of them.
 */
#include "routes.h"

#include <iostream>

#include "accounts/accounts.h"
#include "backups/backups_api.h"
#include "exports/exports.h"
#include "http/guard.h"
#include "hosted/hosted.h"
#include "media/media.h"
#include "jobs/revision.h"
#include "search/search_api.h"
#include "settings/questions.h"
#include "settings/settings.h"
#include "speech/speech_api.h"
#include "http/static_files.h"
#include "stories/stories.h"
#include "takes/takes.h"
#include "store/db.h"
#include "jobs/transcription.h"
#include "jobs/translation.h"

namespace quillet {
namespace {

// Room for the multipart framing and small fields around an uploaded file.
constexpr std::uint64_t kMultipartSlack = 64 * 1024;

using AppHandler = void (*)(App&, const Request&, Response&);
using AppStreamHandler = void (*)(App&, const Request&, Response&, const ContentReader&);

// The function pointer is copied into the closure, while app is captured by reference. A route's
// overload follows from the handler's own signature: a fourth ContentReader parameter selects the
// one below.
Handler bind(App& app, AppHandler h) {
  return [&app, h](const Request& req, Response& res) { h(app, req, res); };
}

// Hands the reader on untouched, so the handler decides when to pull in the body.
HandlerWithContentReader bind(App& app, AppStreamHandler h) {
  return [&app, h](const Request& req, Response& res, const ContentReader& reader) {
    h(app, req, res, reader);
  };
}

// Turns any exception escaping a handler into a JSON error answer.
void answer_exception(const Request& req, Response& res, std::exception_ptr ep) {
  // An exception_ptr cannot be inspected directly, so it is rethrown for the catch clauses to sort
  // by type. The first matching clause wins, which is why the specific types stand before
  // std::exception.
  try {
    std::rethrow_exception(ep);
  } catch (const HttpError& e) {
    // The status and text of an HttpError reach the client as they are, so whoever throws one must
    // word it for the user.
    send_error(res, e.status(), e.what(), req);
    if (e.retry_after() > 0) res.set_header("Retry-After", std::to_string(e.retry_after()));
  } catch (const DbError& e) {
    // The store's own message goes to the log, and the client gets a fixed sentence instead.
    std::cerr << "store error on " << req.method << ' ' << req.path << ": " << e.what()
              << std::endl;
    send_error(res, 500, "The story store could not complete the request. Please try again.", req);
  } catch (const std::exception& e) {
    std::cerr << "error on " << req.method << ' ' << req.path << ": " << e.what() << std::endl;
    send_error(res, 500, "The server could not complete the request. Please try again.", req);
  } catch (...) {
    // A thrown value of another type has no what() to log, but the request still gets an answer.
    send_error(res, 500, "The server could not complete the request. Please try again.", req);
  }
}

// Gives bare failure statuses (no route) a JSON body.
void answer_plain_error(const Request& req, Response& res) {
  // A body already present says more than the bare status, so it is kept.
  if (!res.body.empty()) return;
  switch (res.status) {
    case 404:
      send_error(res, 404, "Not found: " + req.path, req);
      break;
    case 413:
      send_error(res, 413, "The request is too large.", req);
      break;
    default:
      // A bare 405, for example, becomes "The request could not be handled (405)."
      send_error(res, res.status,
                 "The request could not be handled (" + std::to_string(res.status) + ").", req);
  }
}

}  // namespace

// Body budgets: kSmallBody, kDefaultBody (when none is given), kStoryBody; streaming routes
// (uploads) take the upload limit.
void install_routes(Router& s, App& app) {
  // The configured limit is extended by the slack so that a file of exactly that size still fits
  // with its framing: a limit of 1,000,000 bytes gives a budget of 1,065,536.
  s.set_upload_budget(app.config.max_upload_bytes + kMultipartSlack);
  s.set_exception_handler(answer_exception);
  s.set_error_handler(answer_plain_error);
  s.set_pre_routing_handler(
      [&app](const Request& req, Response& res) { return check_host_and_origin(app, req, res); });

  // Matches one or more letters, digits, underscores or hyphens and captures them. A slash is
  // excluded, so an id stays within one path segment and cannot swallow a suffix such as
  // "/translate".
  const std::string id = "([A-Za-z0-9_-]+)";

  // Accounts and session
  s.Get("/api/session", bind(app, get_session), RunsOn::kNetworkThread);
  s.Post("/api/login", bind(app, post_login), kSmallBody);
  s.Post("/api/register", bind(app, post_register), kSmallBody);
  s.Post("/api/logout", bind(app, post_logout), kSmallBody);
  s.Post("/api/account/change-password", bind(app, post_change_password), kSmallBody);

  // Settings
  s.Get("/api/settings", bind(app, get_public_settings), RunsOn::kNetworkThread);
  s.Get("/api/admin/settings", bind(app, get_admin_settings));
  s.Put("/api/admin/settings", bind(app, put_admin_settings), kSmallBody);

  // Interview questions of the logged-in account
  s.Get("/api/account/questions", bind(app, get_questions));
  s.Post("/api/account/questions", bind(app, post_question), kSmallBody);
  s.Put("/api/account/questions/" + id, bind(app, put_question), kSmallBody);
  s.Delete("/api/account/questions/" + id, bind(app, delete_question_route), kSmallBody);

  // Stories
  s.Get("/api/stories", bind(app, get_public_stories), RunsOn::kNetworkThread);
  s.Get("/api/stories/" + id, bind(app, get_public_story), RunsOn::kNetworkThread);
  s.Post("/api/stories/" + id + "/translate", bind(app, post_translate_story), kSmallBody);
  s.Get("/api/categories", bind(app, get_categories));
  s.Get("/api/admin/stories", bind(app, get_admin_stories), RunsOn::kNetworkThread);
  s.Post("/api/admin/stories", bind(app, post_admin_story), kStoryBody);
  s.Get("/api/admin/stories/" + id, bind(app, get_admin_story));
  s.Put("/api/admin/stories/" + id, bind(app, put_admin_story), kStoryBody);
  s.Delete("/api/admin/stories/" + id, bind(app, delete_admin_story));
  s.Get("/api/admin/stories/" + id + "/export/html", bind(app, get_export_html));
  s.Get("/api/admin/stories/" + id + "/export/pdf", bind(app, get_export_pdf));
  s.Post("/api/admin/stories/" + id + "/upload-to-hosted", bind(app, post_upload_to_hosted),
         kSmallBody);
  s.Get("/api/search", bind(app, get_search));

  // Media
  s.Post("/api/admin/upload", bind(app, post_upload_recording));
  s.Post("/api/admin/upload-photo", bind(app, post_upload_photo));

  // Takes in progress
  s.Post("/api/admin/takes", bind(app, post_take));
  s.Get("/api/admin/takes", bind(app, get_takes));
  // The chunk number is the second capture group, after the take's id. Chunks have their own body
  // budget.
  s.Post("/api/admin/takes/" + id + "/chunks/([0-9]+)", bind(app, post_take_chunk),
         kMaxTakeChunkBytes);
  s.Post("/api/admin/takes/" + id + "/finish", bind(app, post_take_finish));
  s.Delete("/api/admin/takes/" + id, bind(app, delete_take_route));

  // Library backup and restore
  s.Get("/api/admin/backup", bind(app, get_backup));
  s.Post("/api/admin/backup", bind(app, post_backup_prepare));
  s.Get("/api/admin/backup/" + id, bind(app, get_prepared_backup));
  s.Post("/api/admin/restore", bind(app, post_restore_start));
  s.Post("/api/admin/restore/" + id + "/parts/([0-9]+)", bind(app, post_restore_part));
  s.Post("/api/admin/restore/" + id + "/finish", bind(app, post_restore_finish));

  // Transcription and revision
  s.Post("/api/admin/transcribe/start", bind(app, post_transcribe_start), kSmallBody);
  s.Get("/api/admin/transcribe/" + id + "/status", bind(app, get_transcribe_status));
  s.Post("/api/admin/revise-text", bind(app, post_revise_text), kStoryBody);

  // Speech to text: the program's state and the speech model
  s.Get("/api/admin/speech", bind(app, get_speech_state));
  s.Post("/api/admin/speech/download", bind(app, post_speech_download));
  s.Post("/api/admin/speech/download/pause", bind(app, post_speech_download_pause));
  s.Post("/api/admin/speech/model", bind(app, post_speech_model_piece));
  s.Post("/api/admin/speech/model/finish", bind(app, post_speech_model_finish));

  // Files: uploads, then the web interface for every other GET
  s.Get("/uploads/(.+)", bind(app, get_upload), RunsOn::kNetworkThread);
  // This pattern matches every path, including those of the GET routes above, so it stays last in
  // the table.
  s.Get("/(.*)", bind(app, get_public_file), RunsOn::kNetworkThread);
}

}  // namespace quillet

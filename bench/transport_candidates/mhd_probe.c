/* A minimal GNU libmicrohttpd server answering every request with a small JSON body, to try the
 * slow-client and framing cases of bench/transport_candidates.sh on that library's own connection
 * handling (epoll, a pool of 4 threads, 10 s connection timeout). Reads and drops request bodies.
 * Usage: mhd_probe PORT */
#include <microhttpd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kBody[] = "{\"appName\":\"probe\"}";

static enum MHD_Result answer(void *cls, struct MHD_Connection *connection, const char *url,
                              const char *method, const char *version, const char *upload_data,
                              size_t *upload_size, void **state) {
  (void)cls, (void)url, (void)method, (void)version, (void)upload_data;
  if (*state == NULL) { /* the header has arrived; the body (if any) follows */
    *state = (void *)1;
    return MHD_YES;
  }
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  struct MHD_Response *response = MHD_create_response_from_buffer(
      strlen(kBody), (void *)kBody, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "application/json");
  enum MHD_Result ok = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  struct MHD_Daemon *daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, (uint16_t)atoi(argv[1]), NULL, NULL,
      &answer, NULL, MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
      MHD_OPTION_CONNECTION_LIMIT, 4096u, MHD_OPTION_END);
  if (daemon == NULL) return 1;
  for (;;) pause();
}

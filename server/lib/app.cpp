#include "app.h"

#include "accounts.h"
#include "transcription.h"
#include "upload_file.h"

namespace quillet {

App::App(Config c)
    : config(std::move(c)),
      store(config.data_dir),
      login_throttle(make_login_throttle()),
      transcriptions(make_transcription_pool(config)) {
  remove_upload_leftovers(store.uploads_dir());
}

App::~App() = default;

}  // namespace quillet

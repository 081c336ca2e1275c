// Real error answers of the server in the language the request's Accept-Language names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Most significant byte first, as PNG stores its numbers: 10000 is 0x2710 and gives the bytes 00
// 00 27 10.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The start of a PNG of width x height: enough for the server to read its size.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The chunk type is part of this string because the checksum covers it together with the data.
  // The last five bytes are bit depth 8, colour type 2 and three zeros; the explicit length keeps
  // those zeros.
  const std::string body = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  // The length field counts the data alone: 4 + 4 + 5 = 13, without the type or the checksum.
  // Zeros follow where the next chunk would start.
  return "\x89PNG\r\n\x1A\n" + be32(13) + body + be32(static_cast<std::uint32_t>(crc)) +
         std::string(64, '\0');
}

// The error of the transcription job of `url`, once it ended.
std::string job_error(TestServer::Client& c, const std::string& url) {
  // Starts the job, then polls its status, because the failure is reported by the job and not by
  // the request that started it.
  auto start = c.post("/api/admin/transcribe/start", {{"url", url}});
  const std::string job = body_json(start).value("jobId", "");
  // At most 400 polls with 25 ms between them, so about 10 s plus the time of the requests. A
  // refused start gives no job id and skips the loop.
  for (int i = 0; i < 400 && !job.empty(); ++i) {
    json st = body_json(c.get("/api/admin/transcribe/" + job + "/status"));
    // A job that ended without an error gives an empty string, which differs from the "(no
    // answer)" of one that never ended.
    if (st.value("done", false)) return st.value("error", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "(no answer)";
}

// A short WAV recording of silence.
std::string silent_wav() {
  // At 16000 samples a second this is a tenth of a second, 3200 bytes of 16-bit mono.
  const std::uint32_t samples = 1600;
  // Least significant byte first, the order WAV uses; each conversion to char keeps only the low
  // eight bits.
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of headers plus 3200 of samples is
  // 3236. The byte rate of 32000 is 16000 samples of 2 bytes, and has to agree with the fields
  // beside it.
  return "RIFF" + le32(36 + samples * 2) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
         le32(32000) + le16(2) + le16(16) + "data" + le32(samples * 2) + std::string(samples * 2, '\0');
}

struct Answer {
  int status;
  std::string error;
};

// A request without any response becomes status 0, which no case expects, so it fails the
// comparison instead of being dereferenced.
Answer answer_of(const httplib::Result& r) {
  return r ? Answer{r->status, body_json(r).value("error", "")} : Answer{0, "(no answer)"};
}

// Each case runs once per language on the same server, so it must fail the same way three times.
// The wrong password is thus tried three times and must still answer 401, not the 429 that the
// next test provokes with eight attempts.
TEST(ErrorLanguage, RealErrorsAnswerInTheLanguageAsked) {
  ServerOptions multi;
  multi.single_user = false;
  TestServer accounts(multi);
  ServerOptions single;
  // The speech model is set to a path under /nowhere, for the case that expects the message about
  // a missing model.
  single.env = {{"WHISPER_BIN", "/bin/true"}, {"WHISPER_MODEL", "/nowhere/ggml-base.bin"},
                {"QUILLET_GEMINI_API_KEY", ""}};
  TestServer desktop(single);
  {
    // The "name taken" case needs this account to exist first. It uses another password later, so
    // the refusal is about the name alone.
    auto c = accounts.client();
    c->post("/api/register", {{"username", "ana"}, {"password", "secret1"}});
  }
  using Call = std::function<Answer(TestServer::Client&)>;
  struct Case {
    const char* name;
    // A reference, as the rows share two running servers.
    TestServer& server;
    Call call;
    int status;
    // The expected texts are complete, with their values filled in: 10000 × 10000 pixels is 100
    // megapixels, and 501 characters is one over the limit of 500.
    const char* pt;
    const char* en;
    const char* it;
  };
  const Case cases[] = {
      {"short password", accounts,
       [](auto& c) { return answer_of(c.post("/api/register", {{"username", "bea"}, {"password", "abc"}})); },
       400, "A senha deve ter pelo menos 6 caracteres.", "The password must have at least 6 characters.",
       "La password deve avere almeno 6 caratteri."},
      {"name taken", accounts,
       [](auto& c) { return answer_of(c.post("/api/register", {{"username", "ana"}, {"password", "secret2"}})); },
       409, "O nome de usuário \"ana\" já está em uso.", "The user name \"ana\" is already taken.",
       "Il nome utente \"ana\" è già in uso."},
      {"wrong password", accounts,
       [](auto& c) { return answer_of(c.post("/api/login", {{"username", "nobody"}, {"password", "wrong1"}})); },
       401, "Nome de usuário ou senha incorretos.", "Wrong user name or password.",
       "Nome utente o password errati."},
      {"story not found", accounts, [](auto& c) { return answer_of(c.get("/api/stories/nope")); }, 404,
       "Esta história não existe ou não foi publicada.", "This story does not exist or is not published.",
       "Questa storia non esiste o non è pubblicata."},
      {"no route", accounts, [](auto& c) { return answer_of(c.get("/api/nope")); }, 404,
       "Não encontrado: /api/nope", "Not found: /api/nope", "Non trovato: /api/nope"},
      {"photo too large", desktop,
       [](auto& c) { return answer_of(c.upload("/api/admin/upload-photo", png_header(10000, 10000), "big.png", "image/png")); },
       400,
       "Esta imagem tem 10000 × 10000 pixels (100 megapixels); as imagens podem ter no máximo 50 "
       "megapixels. Diminua a imagem e tente novamente.",
       "This picture has 10000 × 10000 pixels (100 megapixels); pictures may have at most 50 "
       "megapixels. Please make it smaller and try again.",
       "Questa immagine ha 10000 × 10000 pixel (100 megapixel); le immagini possono avere al massimo "
       "50 megapixel. Riducila e riprova."},
      {"no AI key", desktop,
       [](auto& c) { return answer_of(c.post("/api/admin/revise-text", {{"text", "<p>x</p>"}})); }, 400,
       "Nenhuma chave de IA está configurada. Adicione sua chave da API Gemini em Configurações para "
       "usar a revisão por IA.",
       "No AI key is set up. Add your Gemini API key in Settings to use AI revision.",
       "Nessuna chiave IA è configurata. Aggiungi la tua chiave API Gemini in Impostazioni per usare "
       "la revisione con IA."},
      {"no speech model (the job's error)", desktop,
       [](auto& c) {
         // The upload itself has to succeed, as its URL is what the job is started with.
         auto r = c.upload("/api/admin/upload", silent_wav(), "recording.wav", "audio/wav");
         // The 200 is a constant that fills the status column; what this case tests is the text
         // the job reports.
         return Answer{200, job_error(c, body_json(r).value("url", ""))};
       },
       200,
       "Nenhum modelo de fala está instalado, por isso as gravações ainda não podem ser transcritas. "
       "Abra Configurações e, em \"Reconhecimento de fala\", baixe um modelo ou escolha um arquivo "
       "de modelo.",
       "No speech model is installed, so recordings cannot be transcribed yet. Open Settings and, "
       "under \"Speech to text\", download a model or choose a model file.",
       "Nessun modello vocale è installato, quindi le registrazioni non possono ancora essere "
       "trascritte. Apri Impostazioni e, in \"Riconoscimento vocale\", scarica un modello o scegli un "
       "file di modello."},
      {"a field's limit", desktop,
       [](auto& c) { return answer_of(c.post("/api/admin/stories", {{"status", "draft"}, {"storyName", std::string(501, 'a')}})); },
       400, "O campo \"storyName\" pode ter no máximo 500 caracteres (tem 501).",
       "The field \"storyName\" may have at most 500 characters (it has 501).",
       "Il campo \"storyName\" può avere al massimo 500 caratteri (ne ha 501)."},
  };
  // The number picks the expected text: 0 Portuguese, 1 English, 2 Italian. A region such as pt-BR
  // counts as its language, German falls back to English, and French is passed over for Italian
  // although it has the higher weight.
  const std::pair<const char*, int> languages[] = {{"pt-BR,pt;q=0.9,en;q=0.8", 0},
                                                   {"de-DE", 1},
                                                   {"fr;q=0.9,it;q=0.5", 2}};
  for (const auto& c : cases) {
    for (const auto& [header, which] : languages) {
      SCOPED_TRACE(std::string(c.name) + " / " + header);
      auto client = c.server.client();
      // Set as a default so that every request of a case carries it, including the upload and the
      // status polls of the speech model case.
      client->raw().set_default_headers({{"Accept-Language", header}});
      const Answer a = c.call(*client);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.error, which == 0 ? c.pt : which == 1 ? c.en : c.it);
    }
  }
}

// Seven failed logins use up the allowance and the eighth must be refused. The account does not
// exist on this server, so every attempt fails.
TEST(ErrorLanguage, TooManyAttemptsAnswersInTheLanguageAsked) {
  ServerOptions multi;
  multi.single_user = false;
  TestServer server(multi);
  auto c = server.client();
  c->raw().set_default_headers({{"Accept-Language", "it"}});
  // These answers are not checked; they only bring the count up.
  for (int i = 0; i < 7; ++i) c->post("/api/login", {{"username", "ana"}, {"password", "wrong1"}});
  auto r = c->post("/api/login", {{"username", "ana"}, {"password", "wrong1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  // Only the start of the message is compared, because the wait it names is not fixed.
  EXPECT_NE(body_json(r).value("error", "").find("Troppi accessi non riusciti. Attendi "),
            std::string::npos)
      << r->body;
  // The refusal still holds, but its text must follow the language of this request and not that of
  // the one before.
  c->raw().set_default_headers({{"Accept-Language", "pt"}});
  r = c->post("/api/login", {{"username", "ana"}, {"password", "wrong1"}});
  EXPECT_NE(body_json(r).value("error", "").find("Tentativas de entrada falhadas demais. Aguarde "),
            std::string::npos)
      << r->body;
}

}  // namespace
}  // namespace quillet::test

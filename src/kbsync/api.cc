/*
 * Client for the gateway's HTTP interface: it lists collections, reads manifests, stores and
 * deletes documents and fetches embeddings. Each of these calls builds a path and perhaps a JSON
 * body and hands them to Do, which sends the request, sits out the waits the gateway asks for and
 * turns a refusal into an API error. Except in Delete, which needs no content, a good answer then
 * goes through decodeAnswer. Both paths take the key out of the gateway's words before these reach
 * an error message.
 */
#include "kbsync/api.h"

#include "base/text.h"
#include "kbsync/api_json.h"
#include "kbsync/api_url.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

namespace kbsync {
namespace {

// Used when Wait is zero or negative. It limits how long Do goes on retrying, counted from its
// start, and is not passed to Send, so it does not cut off a request under way.
constexpr std::chrono::nanoseconds kDefaultWait = std::chrono::minutes(15);
constexpr std::size_t kMaxPlainMessageBytes = 500;

// The wait a Retry-After value asks for. Only whole seconds are honoured; an
// HTTP date, a fraction, zero or a negative number all mean one second.
std::chrono::nanoseconds retryWait(std::string_view value) {
  value = base::TrimSpace(value);
  // from_chars takes a minus sign but not a plus, so "+5" would otherwise count as malformed.
  if (value.starts_with('+')) value.remove_prefix(1);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole value must be digits: "12.5" stops at the dot and gives one second. So does a number
  // too big for 64 bits, which sets ec and never gets to the cap below.
  if (ec != std::errc() || end != value.data() + value.size() || seconds <= 0) return std::chrono::seconds(1);
  // Decades are as good as forever; a larger value would overflow the clock
  // when the wait's end is computed, and end the wait at once.
  constexpr std::int64_t kMaxSeconds = 1'000'000'000;
  return std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

// `message` has the status in front, as in "404: no document", while `api_message` keeps the bare
// text, which Delete compares. The move comes last because the format above still reads the text.
base::Error apiError(int status, std::string message) {
  base::Error e;
  e.code = base::Code::API;
  e.status = status;
  e.message = fmt::format("{}: {}", status, message);
  e.api_message = std::move(message);
  return e;
}

// Replaces the key in a text that came from the gateway. A gateway (or a
// proxy in front of it) may echo the request, headers included, in an error
// answer, and such a text is printed and stored in the ledger.
std::string withoutKey(std::string text, std::string_view key) {
  // An empty key would match everywhere and the loop would insert marks without end.
  if (key.empty()) return text;
  constexpr std::string_view kMark = "[key]";
  // The search goes on behind the mark, so a key that is itself part of "[key]" is not found again
  // in it.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kMark.size())) {
    text.replace(at, key.size(), kMark);
  }
  return text;
}

// `decode` takes the body and returns a Result, whose type this function returns too. The cut-off
// note is added only when decoding fails; a truncated answer that still decodes is accepted.
template <class Decode>
auto decodeAnswer(const HttpResponse& r, std::string_view key, Decode decode)
    -> decltype(decode(std::string_view())) {
  auto v = decode(std::string_view(r.body));
  // The JSON reader's message may quote what it read.
  if (!v) v.error().message = withoutKey(std::move(v.error().message), key);
  if (!v && r.truncated) {
    return base::Fail(
        base::Wrap(std::move(v.error()), fmt::format("the answer was cut off at {} bytes", kMaxAnswerBytes)));
  }
  return v;
}

}  // namespace

// The first that is there wins: the message decodeErrorMessage finds, the trimmed body if it is
// under 500 bytes, the status text. A long error page is thus reported by its status alone.
std::string errorMessage(std::string_view body, std::string_view status_text) {
  std::string message = decodeErrorMessage(body);
  if (!message.empty()) return message;
  std::string_view trimmed = base::TrimSpace(body);
  if (!trimmed.empty() && trimmed.size() < kMaxPlainMessageBytes) return std::string(trimmed);
  return std::string(status_text);
}

// Returns the answer for a status below 300 and an error for anything else. It blocks during
// waits, and `body` (null for none) must stay unchanged until it returns, since each attempt sends
// a view of it.
base::Result<HttpResponse> Client::Do(const base::Context& ctx, std::string_view method,
                                      const std::string& path, const std::string* body) const {
  if (!HTTP) return base::Fail(base::MakeError("the gateway client has no HTTP transport"));
  // Set once, before the loop, so that all attempts share one limit.
  const auto deadline = base::Clock::now() + (Wait > std::chrono::nanoseconds::zero() ? Wait : kDefaultWait);
  const std::string url = joinURL(Base, path);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + Key},
      {"Content-Type", "application/json"},
      {"User-Agent", "tolvo-kb"},
  };
  if (!Project.empty()) headers.emplace_back("X-Tolvo-Project", Project);
  const std::string_view payload = body ? std::string_view(*body) : std::string_view();

  for (;;) {
    auto answer = HTTP->Send(ctx, method, url, headers, payload);
    // A transport failure is final: only an answer from the gateway can lead to a retry.
    if (!answer) return base::Fail(std::move(answer.error()));
    const int status = answer->status;
    if (status < 300) return answer;

    const std::string retry_after = answer->Header("Retry-After");
    const std::string status_text = answer->StatusText();
    // All three must hold: a 503 without Retry-After fails at once, and so does a 404 that has
    // one.
    bool retry = !retry_after.empty() && (status == 429 || status >= 500) && base::Clock::now() < deadline;
    std::string message = withoutKey(errorMessage(answer->body, status_text), Key);
    if (!retry) return base::Fail(apiError(status, std::move(message)));

    const std::chrono::nanoseconds wait = retryWait(retry_after);
    // A wait that would end after the deadline cannot lead to another
    // attempt the deadline allows; sitting through it (hours, or years,
    // for a gateway that asks so) only hides the refusal.
    const auto left = deadline - base::Clock::now();
    // With 60 seconds left, a wait of 30 is slept through and one of 120 fails here. The note goes
    // into `message` only, so `api_message` stays as the gateway put it.
    if (wait > left) {
      base::Error e = apiError(status, std::move(message));
      e.message += fmt::format(
          " (the gateway asked to wait {}, longer than the {} left to retry)",
          base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(wait)),
          base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(left)));
      return base::Fail(std::move(e));
    }
    // Called before the sleep, so the user learns why nothing happens. The message is already
    // without the key.
    if (Waiting) Waiting(message, wait);
    if (auto slept = ctx.Sleep(wait); !slept) return base::Fail(std::move(slept.error()));
  }
}

std::string Client::Identity() const { return joinURL(StripUserInfo(Base), ""); }

// The identity as it reads without StripUserInfo, or an empty string when that makes no
// difference.
std::string Client::FormerIdentity() const {
  std::string former = joinURL(Base, "");
  return former == Identity() ? std::string() : former;
}

base::Result<std::vector<Collection>> Client::Collections(const base::Context& ctx) const {
  auto answer = Do(ctx, "GET", "/v1/kb/collections", nullptr);
  if (!answer) return base::Fail(std::move(answer.error()));
  return decodeAnswer(*answer, Key, decodeCollections);
}

base::Result<Manifest> Client::GetManifest(const base::Context& ctx, const std::string& collection) const {
  auto answer = Do(ctx, "GET", "/v1/kb/collections/" + escapePathSegment(collection) + "/manifest", nullptr);
  if (!answer) return base::Fail(std::move(answer.error()));
  return decodeAnswer(*answer, Key, decodeManifest);
}

// Sends the same request as GetManifest but decodes into `sink`. The body is in memory in full by
// then, and Expect gets its size in bytes, not a number of entries. Decoding can still fail after
// Expect, so a sink must cope with a manifest that does not complete.
base::Result<Collection> Client::ReadManifest(const base::Context& ctx, const std::string& collection,
                                              ManifestSink& sink) const {
  auto answer = Do(ctx, "GET", "/v1/kb/collections/" + escapePathSegment(collection) + "/manifest", nullptr);
  if (!answer) return base::Fail(std::move(answer.error()));
  sink.Expect(answer->body.size());
  return decodeAnswer(*answer, Key, [&](std::string_view body) { return decodeManifestInto(body, sink); });
}

base::Result<bool> Client::Put(const base::Context& ctx, const std::string& collection,
                               const std::string& name, const std::string& digest, std::int64_t bytes,
                               const std::vector<ChunkOut>& chunks) const {
  // Encoding comes first, so a document that cannot be encoded sends nothing.
  auto body = encodeDoc(name, digest, bytes, chunks);
  if (!body) return base::Fail(std::move(body.error()));
  auto answer = Do(ctx, "PUT", "/v1/kb/collections/" + escapePathSegment(collection) + "/documents", &*body);
  if (!answer) return base::Fail(std::move(answer.error()));
  return decodeAnswer(*answer, Key, decodeChanged);
}

base::Status Client::Delete(const base::Context& ctx, const std::string& collection,
                            const std::string& name) const {
  auto answer = Do(
      ctx, "DELETE",
      "/v1/kb/collections/" + escapePathSegment(collection) + "/documents?name=" + escapeQueryComponent(name),
      nullptr);
  if (!answer) {
    const base::Error& e = answer.error();
    // A document that is already gone counts as deleted, so a delete can be repeated. The text is
    // compared as well because a 404 for another reason must stay an error, and in `api_message`
    // because `message` starts with the status.
    if (e.code == base::Code::API && e.status == 404 && base::HasPrefix(e.api_message, "no document"))
      return {};
    return base::Fail(e);
  }
  return {};
}

// Vectors come back in the order of `texts`. No texts means no request and an empty result; if one
// batch fails, those before it are dropped too.
base::Result<std::vector<std::vector<float>>> Client::Embed(const base::Context& ctx,
                                                            const std::string& model,
                                                            const std::vector<std::string>& texts) const {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  for (std::size_t start = 0; start < texts.size(); start += kEmbedBatch) {
    // The last batch may be shorter: with a kEmbedBatch of 100, 250 texts go out as 100, 100 and
    // 50.
    std::span<const std::string> batch(texts.data() + start, std::min(kEmbedBatch, texts.size() - start));
    auto body = encodeEmbedRequest(model, batch);
    if (!body) return base::Fail(std::move(body.error()));
    auto answer = Do(ctx, "POST", "/v1/embeddings", &*body);
    if (!answer) return base::Fail(std::move(answer.error()));
    auto items = decodeAnswer(*answer, Key, decodeEmbeddings);
    if (!items) return base::Fail(std::move(items.error()));
    if (items->size() != batch.size()) {
      return base::Fail(base::Errorf("the gateway embedded {} of {} texts", items->size(), batch.size()));
    }
    std::vector<std::vector<float>> placed(batch.size());
    for (auto& item : *items) {
      // Index counts within the batch, not within `texts`. It comes from the gateway, so it is
      // checked before it picks a slot; the items may arrive in any order.
      if (item.Index < 0 || static_cast<std::uint64_t>(item.Index) >= batch.size()) {
        return base::Fail(base::Errorf("an embedding came back with index {}", item.Index));
      }
      placed[static_cast<std::size_t>(item.Index)] = std::move(item.Embedding);
    }
    for (auto& v : placed) vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace kbsync

/*
 * Runs one command line to its end and returns the exit code. RunCommand chooses by the first
 * word; each command then parses its options, opens the store, does its work and writes to io.out,
 * while failures go through fail to io.err. makeDemo serves both init and serve --demo, and
 * makeKey stands behind every key that is made. serve alone stays up: it blocks its stop signals,
 * starts the server, then waits for one of them.
 */
#include "gateway/commands.h"

#include "base/tabwriter.h"
#include "gateway/options.h"
#include "gateway/search.h"
#include "gateway/server.h"
#include "gateway/store.h"

#include <fmt/format.h>

#include <pthread.h>
#include <signal.h>

#include <memory>
#include <mutex>

namespace gateway {
namespace {

constexpr const char* kUsage = R"(usage: tolvo-gateway COMMAND [OPTIONS]

commands:
  serve [--listen HOST:PORT] [--db FILE] [--cert FILE --key FILE] [--admin-token TOKEN]
        [--fault SPEC]... [--threads N] [--demo] [--verbose]
      Serves the API until interrupted. Prints "listening on HOST:PORT" when
      ready; port 0 picks a free one. Without --db the store lives in memory.
      --demo adds a collection "demo" and a key for it, and prints the key.
      --verbose prints a line per request: method, path, status.
      A fault SPEC is key=value pairs: endpoint=put,status=503,retry-after=2,count=3
      (keys: endpoint, count, status, retry-after, delay-ms, close, body, message).
  init --db FILE [--name demo] [--dims 64] [--model local-hash] [--server-embeds] [--owner demo] [--key KEY]
      Creates a collection (or reuses one of that name) and a read-write key
      for it; prints the key.
  create-collection --db FILE NAME --dims N --model MODEL [--server-embeds] [--owner ID]
        [--owner-name TEXT] [--project P] [--id ID]
      Prints the new collection's id.
  create-key --db FILE --owner ID [--project P] [--grant COLLECTION=r|rw]... [--key KEY]
      A key with --project acts in that project only; without, it acts in the
      project its requests name in X-Tolvo-Project. Prints the key.
  list --db FILE
      Lists collections, their documents and the keys.
  search --db FILE [--project P] [--limit N] COLLECTION QUERY
      Ranks the stored chunks by similarity to QUERY.
)";

constexpr int kKeyBytes = 24;

struct Io {
  std::ostream& out;
  std::ostream& err;
};

// Returns the exit code 1, so a command can report and leave in one statement.
int fail(Io& io, const base::Error& e) {
  io.err << "error: " << e.message << "\n";
  return 1;
}

// An empty path reaches Store::Open only when required is false, as in serve, where it means a
// store in memory. The other commands would lose their work that way, so they insist on a file.
base::Result<std::unique_ptr<Store>> openDb(const ParsedArgs& a, bool required) {
  std::string db = a.Get("db");
  if (db.empty() && required) return base::Fail(base::MakeError("--db FILE is needed"));
  return Store::Open(db);
}

// Returns the key's text and not the id AddKey gives, since the text is what the user has to be
// shown. The prefix is put on generated keys only; a given key is stored as typed.
base::Result<std::string> makeKey(Store& store, const std::string& given, const std::string& owner,
                                  const std::string& project, const std::vector<Grant>& grants) {
  std::string key = given;
  if (key.empty()) {
    auto hex = RandomHex(kKeyBytes);
    if (!hex) return base::Fail(hex.error());
    key = "tkb_" + *hex;
  }
  auto id = store.AddKey(key, owner, project, grants);
  if (!id) return base::Fail(id.error());
  return key;
}

struct Demo {
  Collection collection;
  std::string key;
};

// A collection of the given name (reused when it exists) and a new
// read-write key on it.
base::Result<Demo> makeDemo(Store& store, const ParsedArgs& a) {
  auto dims = a.GetInt("dims", 64);
  if (!dims) return base::Fail(dims.error());
  Collection c;
  c.name = a.Get("name", "demo");
  c.owner = a.Get("owner", "demo");
  c.owner_name = a.Get("owner-name", "Demo User");
  c.embed_model = a.Get("model", "local-hash");
  c.dims = *dims;
  c.server_embeds = a.flags.count("server-embeds") > 0;
  // Looked up with an empty project, matching the new collection, whose project is left unset.
  auto existing = store.FindCollection(c.name, "");
  if (!existing) return base::Fail(existing.error());
  if (*existing) {
    // An existing collection replaces all the options: asking for --dims 128 when the stored one
    // has 64 keeps 64, along with its stored model and owner.
    c = **existing;
  } else {
    auto made = store.CreateCollection(c);
    if (!made) return base::Fail(made.error());
    c = *made;
  }
  // Uses the owner from c, which may be the stored one and not --owner. The empty project makes
  // this a personal key, and the grant is writable.
  auto key = makeKey(store, a.Get("key"), c.owner, "", {Grant{c.id, true}});
  if (!key) return base::Fail(key.error());
  return Demo{c, *key};
}

int cmdServe(Io& io, const std::vector<std::string>& args) {
  // The options name, dims, model, owner and owner-name, and the flag server-embeds, matter only
  // with --demo, where makeDemo reads them.
  auto a = ParseArgs(args, {"listen", "db", "cert", "key", "admin-token", "fault", "threads", "name", "dims", "model",
                            "owner", "owner-name"},
                     {"demo", "server-embeds", "verbose"});
  if (!a) return fail(io, a.error());
  if (!a->positional.empty()) return fail(io, base::Errorf("serve takes no arguments, not {}", a->positional[0]));
  ServerOptions opts;
  if (auto st = ParseListen(a->Get("listen", "127.0.0.1:8787"), opts.host, opts.port); !st) return fail(io, st.error());
  opts.cert_file = a->Get("cert");
  opts.key_file = a->Get("key");
  opts.admin_token = a->Get("admin-token");
  if (a->flags.count("verbose")) {
    // std::function must be copyable and a mutex is not, so the mutex sits behind a shared_ptr and
    // all copies of the logger use the same one. It keeps lines from different server threads from
    // mixing.
    auto mu = std::make_shared<std::mutex>();
    opts.log = [mu, &out = io.out](const std::string& line) {
      std::scoped_lock lock(*mu);
      out << line << std::endl;
    };
  }
  auto threads = a->GetInt("threads", opts.threads);
  if (!threads) return fail(io, threads.error());
  opts.threads = *threads;
  for (const std::string& spec : a->All("fault")) {
    auto f = ParseFault(spec);
    if (!f) return fail(io, f.error());
    opts.faults.push_back(std::move(*f));
  }
  // The store is declared before the server below and so destroyed after it, which the server
  // needs as it is started on a reference to the store.
  auto store = openDb(*a, false);
  if (!store) return fail(io, store.error());
  if (a->flags.count("demo")) {
    // --key names the TLS key here, so the demo key is always generated.
    ParsedArgs demo_args = *a;
    demo_args.values.erase("key");
    auto demo = makeDemo(**store, demo_args);
    if (!demo) return fail(io, demo.error());
    io.out << "collection: " << demo->collection.name << " (" << demo->collection.id << ")\n";
    io.out << "key: " << demo->key << "\n";
  }

  // Signals are taken by sigwait below, so the server's threads, which
  // inherit this mask, must not receive them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = Server::Start(**store, opts);
  if (!server) return fail(io, server.error());
  // An IPv6 address holds colons itself, so it is bracketed to keep the port apart: ::1 is printed
  // as [::1]:8787.
  std::string host = opts.host.find(':') != std::string::npos ? "[" + opts.host + "]" : opts.host;
  // The port is asked of the running server because port 0 in the options means a free one is
  // picked. std::endl flushes, so a program reading this through a pipe sees it at once.
  io.out << "listening on " << host << ":" << (*server)->Port() << std::endl;
  int sig = 0;
  // Blocks this thread until SIGINT or SIGTERM arrives; the normal shutdown then follows, and the
  // exit code is 0.
  sigwait(&stop_signals, &sig);
  (*server)->Stop();
  (*server)->Wait();
  return 0;
}

// Can be repeated on the same file: the collection is reused by name. Only the key goes to io.out,
// so a script can capture it directly.
int cmdInit(Io& io, const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"db", "name", "dims", "model", "owner", "owner-name", "key"}, {"server-embeds"});
  if (!a) return fail(io, a.error());
  auto store = openDb(*a, true);
  if (!store) return fail(io, store.error());
  auto demo = makeDemo(**store, *a);
  if (!demo) return fail(io, demo.error());
  io.out << demo->key << "\n";
  return 0;
}

int cmdCreateCollection(Io& io, const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"db", "dims", "model", "owner", "owner-name", "project", "id"}, {"server-embeds"});
  if (!a) return fail(io, a.error());
  if (a->positional.size() != 1) return fail(io, base::MakeError("create-collection takes one NAME"));
  // Both must be given because they fix what vectors the collection takes; the default of 0 passed
  // to GetInt below is therefore not used.
  if (!a->Has("dims") || !a->Has("model")) return fail(io, base::MakeError("create-collection needs --dims and --model"));
  auto dims = a->GetInt("dims", 0);
  if (!dims) return fail(io, dims.error());
  auto store = openDb(*a, true);
  if (!store) return fail(io, store.error());
  Collection c;
  c.id = a->Get("id");
  c.name = a->positional[0];
  c.project = a->Get("project");
  c.owner = a->Get("owner");
  c.owner_name = a->Get("owner-name");
  c.embed_model = a->Get("model");
  c.dims = *dims;
  c.server_embeds = a->flags.count("server-embeds") > 0;
  auto made = (*store)->CreateCollection(c);
  if (!made) return fail(io, base::Wrap(made.error(), "creating collection " + c.name));
  // Printed from the returned collection, since c.id is empty when --id was not given.
  io.out << made->id << "\n";
  return 0;
}

int cmdCreateKey(Io& io, const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"db", "owner", "project", "grant", "key"}, {});
  if (!a) return fail(io, a.error());
  if (!a->positional.empty()) return fail(io, base::Errorf("create-key takes no arguments, not {}", a->positional[0]));
  auto store = openDb(*a, true);
  if (!store) return fail(io, store.error());
  std::string project = a->Get("project");
  std::vector<Grant> grants;
  for (const std::string& g : a->All("grant")) {
    // Splits at the last equals sign, so a collection name may contain one: a=b=rw means rw on
    // a=b.
    size_t eq = g.rfind('=');
    std::string access = eq == std::string::npos ? "" : g.substr(eq + 1);
    if (eq == std::string::npos || (access != "r" && access != "rw"))
      return fail(io, base::Errorf("--grant {}: give COLLECTION=r or COLLECTION=rw", g));
    std::string name = g.substr(0, eq);
    // Names are resolved in the key's own project, or among collections without a project for a
    // personal key. The grant then stores the id.
    auto c = (*store)->FindCollection(name, project);
    if (!c) return fail(io, c.error());
    if (!*c) return fail(io, base::Errorf("--grant {}: no collection {}", g, name));
    grants.push_back(Grant{(*c)->id, access == "rw"});
  }
  // Every grant has been resolved by now, so a misspelt collection ends the command before a key
  // exists.
  auto key = makeKey(**store, a->Get("key"), a->Get("owner"), project, grants);
  if (!key) return fail(io, base::Wrap(key.error(), "creating the key"));
  io.out << *key << "\n";
  return 0;
}

int cmdList(Io& io, const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"db"}, {});
  if (!a) return fail(io, a.error());
  auto store = openDb(*a, true);
  if (!store) return fail(io, store.error());
  auto colls = (*store)->Collections();
  if (!colls) return fail(io, colls.error());
  base::TabWriter tw(io.out);
  tw.Write("ID\tNAME\tPROJECT\tOWNER\tMODEL\tDIMS\tSERVER EMBEDS\tDOCUMENTS\n");
  // Keeps each collection's documents from the first pass, so the tables after the overview need
  // no second query.
  std::vector<std::pair<std::string, std::vector<DocMeta>>> docs;
  for (const Collection& c : *colls) {
    auto d = (*store)->Documents(c.id);
    if (!d) return fail(io, d.error());
    tw.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.id, c.name, c.project.empty() ? "-" : c.project,
                         c.owner.empty() ? "-" : c.owner, c.embed_model, c.dims, c.server_embeds ? "yes" : "no",
                         d->size()));
    // The move must stay after the row above, which still reads the list's size.
    docs.emplace_back(c.name, std::move(*d));
  }
  // Flushed before anything is written to io.out directly, so that the tables come out in order.
  tw.Flush();
  for (const auto& [name, list] : docs) {
    if (list.empty()) continue;
    io.out << "\ndocuments in " << name << ":\n";
    base::TabWriter dw(io.out);
    dw.Write("NAME\tCHUNKS\tBYTES\tDIGEST\n");
    for (const DocMeta& d : list) dw.Write(fmt::format("{}\t{}\t{}\t{}\n", d.name, d.chunks, d.bytes, d.digest));
    dw.Flush();
  }
  auto keys = (*store)->Keys();
  if (!keys) return fail(io, keys.error());
  io.out << "\nkeys:\n";
  base::TabWriter kw(io.out);
  kw.Write("KEY\tOWNER\tPROJECT\tGRANTS\n");
  for (const KeyInfo& k : *keys) {
    auto grants = (*store)->Grants(k.id);
    if (!grants) return fail(io, grants.error());
    std::string g;
    // Joined with spaces into one cell, by collection id and not by name, for example c1=rw c2=r.
    for (const Grant& gr : *grants) g += fmt::format("{}{}={}", g.empty() ? "" : " ", gr.collection_id, gr.writable ? "rw" : "r");
    kw.Write(fmt::format("#{}\t{}\t{}\t{}\n", k.id, k.owner, k.project.empty() ? "(personal)" : k.project,
                         g.empty() ? "-" : g));
  }
  kw.Flush();
  return 0;
}

// One line of a chunk for a table: line breaks and tabs become spaces, cut
// at `max` bytes without splitting a UTF-8 sequence.
std::string snippet(std::string_view text, size_t max) {
  std::string s;
  for (char c : text) {
    if (s.size() >= max) break;
    s += (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
  }
  // Runs only if text was cut. Trailing continuation bytes go first, then their lead byte: with
  // max 4, "abcé" is cut after the first byte of é, and that byte is dropped to give "abc…". The
  // ellipsis comes on top of max.
  if (s.size() < text.size()) {
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    s += "…";
  }
  return s;
}

// Works on the store directly without a key, so AccessTo plays no part and --project alone decides
// where the name is looked up.
int cmdSearch(Io& io, const std::vector<std::string>& args) {
  auto a = ParseArgs(args, {"db", "project", "limit"}, {});
  if (!a) return fail(io, a.error());
  if (a->positional.size() != 2) return fail(io, base::MakeError("search takes COLLECTION and QUERY"));
  auto limit = a->GetInt("limit", 5);
  if (!limit) return fail(io, limit.error());
  auto store = openDb(*a, true);
  if (!store) return fail(io, store.error());
  auto c = (*store)->FindCollection(a->positional[0], a->Get("project"));
  if (!c) return fail(io, c.error());
  if (!*c) return fail(io, base::Errorf("no collection {}", a->positional[0]));
  auto hits = Search(**store, **c, a->positional[1], *limit);
  if (!hits) return fail(io, hits.error());
  // An empty result is not a failure: it gets a message in place of a bare table header, and the
  // exit code is 0.
  if (hits->empty()) {
    io.out << "nothing stored in " << (*c)->name << "\n";
    return 0;
  }
  base::TabWriter tw(io.out);
  tw.Write("SCORE\tDOCUMENT\tCHUNK\tTEXT\n");
  for (const Hit& h : *hits)
    tw.Write(fmt::format("{:.3f}\t{}\t{}\t{}\n", h.score, h.document, h.chunk, snippet(h.text, 80)));
  tw.Flush();
  return 0;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Io io{out, err};
  // Help that was asked for goes to out with code 0; a call without arguments is a mistake, so the
  // same text goes to err with code 1. This test also guards the args[0] below.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 1 : 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& cmd = args[0];
  if (cmd == "serve") return cmdServe(io, rest);
  if (cmd == "init") return cmdInit(io, rest);
  if (cmd == "create-collection") return cmdCreateCollection(io, rest);
  if (cmd == "create-key") return cmdCreateKey(io, rest);
  if (cmd == "list") return cmdList(io, rest);
  if (cmd == "search") return cmdSearch(io, rest);
  return fail(io, base::Errorf("unknown command {}; run tolvo-gateway help", cmd));
}

}  // namespace gateway

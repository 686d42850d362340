// save_vault from the page's call text to the answer, at 1,000 and 10,000 connections: the call read
// as the bridge reads it (checked whole, the payload read straight into the records), then private
// keys put back, deletions, normalisation, sealing and the atomic write. Side by side, in
// interleaved rounds: the same save through the former path (the whole call parsed into a JSON tree,
// the payload read from the tree) and a plain JSON tree parse of the call text alone.
//   vault_save_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/composition.hpp"
#include "commands/dispatcher.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"
#include "shell/bridge_call.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace {
namespace fs = std::filesystem;
using namespace hz;
using Clock = std::chrono::steady_clock;

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};
class BenchApp : public AppHandle {
 public:
  explicit BenchApp(fs::path d) : dir_(std::move(d)) {}
  fs::path app_data_dir() const override { return dir_; }
  EventSink& events() override { return events_; }
  void post_main(std::function<void()> fn) override { fn(); }

 private:
  fs::path dir_;
  NoEvents events_;
};

VaultPayload document_of(int n) {
  VaultPayload p = new_vault_payload("bench", "2026-01-01T00:00:00+00:00");
  for (int i = 0; i < n; ++i) {
    Connection c;
    c.id = uuid_v4();
    c.name = "serveur-" + std::to_string(i);
    c.host = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    c.port = 22;
    c.protocol = ConnectionProtocol::Ssh;
    c.username = "admin";
    c.password = SecretString(hex_encode(random_bytes(12)));
    c.tags = {"prod"};
    c.created_at = c.modified_at = "2026-01-01T00:00:00.000Z";
    p.connections.push_back(std::move(c));
  }
  return p;
}

// What the page script posts: JSON.stringify({t, id, cmd, args}).
std::string call_text(const VaultPayload& p) {
  std::string out = R"({"t":"invoke","id":7,"cmd":"save_vault","args":{"payload":)";
  append_vault_payload(out, p);
  out += R"(,"baseRevision":0}})";
  return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Rig {
  fs::path dir;
  Runtime runtime{1, 1};
  States states = make_states();
  std::unique_ptr<BenchApp> app;
  std::unique_ptr<Dispatcher> d;

  Rig() {
    dir = fs::temp_directory_path() / ("hz-save-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    const fs::path path = dir / "bench.hxv";
    KdfHeader kdf = new_kdf_header();
    auto key = derive_vault_key("pw", *base64_decode(kdf.salt_b64), kdf);
    (void)write_vault_file(path, new_vault_payload("bench", "2026-01-01T00:00:00+00:00"), kdf, *key);
    app = std::make_unique<BenchApp>(dir / "data");
    d = std::make_unique<Dispatcher>(states, runtime, *app, command_table());
    if (!call(InvokeRequest{"unlock_vault", {{"path", path.string()}, {"password", "pw"}}, {}}).ok()) {
      std::fprintf(stderr, "unlock failed\n");
      std::exit(1);
    }
  }
  ~Rig() {
    d.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  Answer call(InvokeRequest r) {
    std::promise<Answer> p;
    auto f = p.get_future();
    d->invoke(std::move(r), [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
};

void check(const Answer& a) {
  if (!a.ok()) {
    std::fprintf(stderr, "save failed: %s\n", a.message().c_str());
    std::exit(1);
  }
}

void run_size(Rig& rig, int n, int rounds) {
  const std::string text = call_text(document_of(n));
  std::vector<double> now_save, old_save, tree_parse, now_read, old_read;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    {
      Json msg = Json::parse(text);
      tree_parse.push_back(ms_since(t));
    }

    // The former path: the bridge parsed the whole call, the row read the payload from the tree.
    t = Clock::now();
    {
      Json msg = Json::parse(text);
      check(rig.call(InvokeRequest{msg["cmd"].get<std::string>(), std::move(msg["args"]), {}}));
    }
    old_save.push_back(ms_since(t));

    // Now: the bridge checks the call and hands the argument text; the row reads the payload from it.
    t = Clock::now();
    {
      const shell::PageMessage msg = shell::read_page_message(text);
      check(rig.call(InvokeRequest{msg.command, {}, {}, msg.args_text}));
    }
    now_save.push_back(ms_since(t));

    // The argument reading alone, both ways.
    t = Clock::now();
    {
      Json msg = Json::parse(text);
      if (!vault_payload_from_tree(msg["args"]["payload"]).ok()) std::exit(1);
    }
    old_read.push_back(ms_since(t));
    t = Clock::now();
    {
      const shell::PageMessage msg = shell::read_page_message(text);
      const JsonTextScan args = scan_json_text(msg.args_text);
      if (!vault_payload_from_text(args.members.at(0).value).ok()) std::exit(1);
    }
    now_read.push_back(ms_since(t));
  }
  const double now = median(now_save), old = median(old_save), parse = median(tree_parse);
  std::printf("%6d connections, call text %5.2f MiB\n", n, text.size() / 1048576.0);
  std::printf("  save, call text to answer: now %7.1f ms | former path %7.1f ms | ratio now/former %.2f%s\n", now,
              old, now / old, n == 10'000 ? (now < 150.0 ? "  [under 150 ms]" : "  [OVER 150 ms]") : "");
  std::printf("  argument read alone:       now %7.1f ms | former path %7.1f ms | ratio now/former %.2f\n",
              median(now_read), median(old_read), median(now_read) / median(old_read));
  std::printf("  plain JSON tree parse of the call text: %7.1f ms | ratio save now/tree parse %.2f\n", parse,
              now / parse);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  Rig rig;
  std::printf("median of %d interleaved rounds\n", rounds);
  for (int n : {1'000, 10'000}) run_size(rig, n, rounds);
  return 0;
}

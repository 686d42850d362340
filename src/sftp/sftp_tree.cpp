/*
 * Copies whole folders over SFTP in two phases: a walk first builds a TransferPlan, then the plan
 * is carried out folder by folder and file by file. The walks list each folder before its
 * subfolders, so creating plan.dirs in order finds every parent in place. Each file goes through
 * push_local_file or pull_remote_file, one at a time, while its OPEN or CLOSE overlaps a
 * neighbour's to save round trips. One ProgressReporter carries the counters through the run. The
 * first error ends the run, and files finished by then stay where they are.
 */
#include "sftp/sftp_tree.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/text.hpp"
#include "sftp/sftp_browse.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/sftp_session.hpp"

namespace hz {

namespace {

using namespace sftp;

// The path shown in progress messages, relative to the chosen folder: "" and "a.txt" give "a.txt",
// "docs" and "a.txt" give "docs/a.txt".
std::string child_rel(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

std::string local_join(const std::string& dir, const std::string& name) {
  // Keeps "/" and "tmp" from becoming "//tmp".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A name the server gives that could leave the chosen local folder, or is no name at all.
bool unsafe_remote_name(const std::string& name) {
  // A backslash separates folders and a colon marks a drive on Windows, so names with them are
  // refused as well as those with '/'. The walk skips such entries without an error: a remote
  // "a:b" is simply not downloaded.
  return name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos;
}

// A folder still to be listed, with the place its content goes to and its path for display.
struct WalkFrame {
  std::string source_dir, destination_dir, rel;
};

// Stops at 4294967295; a plain cast would turn 4294967296 files into 0.
std::uint32_t capped_count(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Files listed without a size count as 0, so a download can transfer more bytes than this total.
std::uint64_t total_size(const TransferPlan& plan) {
  std::uint64_t t = 0;
  for (const auto& f : plan.files) t += f.size;
  return t;
}

asio::awaitable<Result<std::uint32_t>> upload_dir_on_strand(Runtime& runtime, std::shared_ptr<SftpSession> session,
                                                            std::string local_path, std::string remote_path,
                                                            ChannelPtr progress, ProgressReporter::Clock clock) {
  SftpClient& c = session->client();
  auto& pool = runtime.blocking_pool();
  auto walk = [&local_path, &remote_path] { return walk_local_tree(local_path, remote_path); };
  // Stays empty when the walk throws, which tells that case from a walk that returned its own
  // error text.
  std::optional<Result<TransferPlan>> walked;
  try {
    walked.emplace(co_await run_blocking(pool, std::move(walk)));
  } catch (...) {
  }
  if (!walked) co_return make_error("Lecture du dossier local impossible");
  if (!*walked) co_return walked->error();
  // A reference into walked, which therefore has to live until the last file is done.
  const TransferPlan& plan = **walked;
  const std::uint32_t files_total = capped_count(plan.files.size());
  ProgressReporter reporter(progress, files_total, total_size(plan), std::move(clock));
  co_await reporter.emit(true);

  for (const auto& dir : plan.dirs) {
    std::string path = dir;
    auto attrs = co_await c.stat(std::move(path));
    // Any stat failure is taken for a missing folder; if the cause was another one, mkdir fails
    // too and gives the text. A folder that exists is used as it is, so the upload merges into it.
    if (!attrs) {
      path = dir;
      auto made = co_await c.mkdir(std::move(path));
      if (!made) co_return make_error("Création du dossier distant impossible : " + made.message());
    } else if (!attrs->is_dir()) {
      co_return make_error("« " + dir + " » existe côté serveur et n'est pas un dossier");
    }
  }
  // A file's CLOSE is checked once the next file's OPEN has left, so the two round trips overlap.
  SftpPendingPtr closing;
  // Succeeds at once when no CLOSE is pending, as before the first file, and clears closing so
  // that no reply is awaited twice. The coroutine reads its capture through the lambda object,
  // which must therefore be a named local that outlives each call.
  auto check_close = [&closing]() -> asio::awaitable<Status> {
    if (!closing) co_return Status{};
    auto r = co_await SftpClient::wait(*closing);
    closing = nullptr;
    if (!r) co_return make_error("Fermeture du fichier distant impossible : " + r.message());
    const auto* st = std::get_if<StatusReply>(&*r);
    if (!st) co_return make_error("Fermeture du fichier distant impossible : réponse SFTP inattendue");
    if (st->code != kOk) co_return make_error("Fermeture du fichier distant impossible : " + sftp_status_text(*st));
    co_return Status{};
  };
  for (const auto& f : plan.files) {
    co_await reporter.set_file(f.rel);
    auto open = [&f] { return LocalReader::open(f.source); };
    auto reader = co_await run_blocking(pool, std::move(open));
    // The previous file's CLOSE is still pending here. Its reply is collected before leaving, but
    // the read error is the one reported.
    if (!reader) {
      (void)co_await check_close();
      co_return make_error("Lecture locale impossible : " + reader.message());
    }
    auto opening = c.send(OpenReq{0, f.destination, kFxfWrite | kFxfCreat | kFxfTrunc, {}});
    // The order matters: the new OPEN has left, then the old CLOSE is checked, then the OPEN's
    // reply is awaited. Both replies are in before either is judged, so neither request is left
    // behind.
    auto closed = co_await check_close();
    auto opened = co_await SftpClient::wait(*opening);
    std::string open_failure;
    if (!opened) open_failure = opened.message();
    else if (auto* st = std::get_if<StatusReply>(&*opened)) open_failure = sftp_status_text(*st);
    else if (!std::holds_alternative<HandleReply>(*opened)) open_failure = "réponse SFTP inattendue";
    if (!closed) {
      // The previous file's failure is the one reported, but this file may already be open on the
      // server and its handle has to be released.
      if (open_failure.empty()) c.close_handle_no_wait(std::get<HandleReply>(*opened).handle);
      co_return closed.error();
    }
    if (!open_failure.empty()) co_return make_error("Création du fichier distant impossible : " + open_failure);
    const std::string handle = std::get<HandleReply>(*opened).handle;
    ChunkDone done = [&reporter](std::uint64_t n) {
      // The bytes are added when the lambda is called, before emit's coroutine starts, so the
      // message includes this chunk.
      reporter.add(n);
      return reporter.emit(false);
    };
    auto outcome = co_await push_local_file(c, pool, handle, reader->fd(), done);
    if (outcome.kind != CopyOutcome::ok) {
      c.close_handle_no_wait(handle);
      co_return make_error((outcome.kind == CopyOutcome::local_failed ? "Lecture locale impossible : "
                                                                      : "Envoi interrompu : ") +
                           outcome.text);
    }
    // Sent but not awaited: the file counts as done before the server confirms it, and the check
    // in the next pass, or the one after the loop, can still fail the upload.
    closing = c.send(HandleReq{kClose, 0, handle});
    reporter.file_done();
  }
  // The last file has no successor to check its CLOSE. With an empty plan nothing is pending and
  // this succeeds.
  if (auto closed = co_await check_close(); !closed) co_return closed.error();
  co_await reporter.emit(true);
  co_return files_total;
}

asio::awaitable<Result<std::uint32_t>> download_dir_on_strand(Runtime& runtime, std::shared_ptr<SftpSession> session,
                                                              std::string remote_path, std::string local_path,
                                                              ChannelPtr progress, ProgressReporter::Clock clock) {
  SftpClient& c = session->client();
  auto& pool = runtime.blocking_pool();
  auto walked = co_await walk_remote_tree(c, std::move(remote_path), std::move(local_path));
  if (!walked) co_return walked.error();
  const TransferPlan& plan = *walked;
  const std::uint32_t files_total = capped_count(plan.files.size());
  ProgressReporter reporter(progress, files_total, total_size(plan), std::move(clock));
  co_await reporter.emit(true);

  for (const auto& dir : plan.dirs) {
    // create_directories accepts folders that already exist and also makes missing parents of the
    // chosen folder.
    auto make = [&dir]() -> Status {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return make_error(ec.message());
      return {};
    };
    std::optional<Status> made;
    try {
      made.emplace(co_await run_blocking(pool, std::move(make)));
    } catch (const std::exception& e) {
      // Exceptions from the pool end up in the same error text as a failed creation.
      made.emplace(make_error(e.what()));
    }
    if (!*made) co_return make_error("Création du dossier local impossible : " + made->message());
  }
  // The next file's OPEN leaves while the current one is copied, so each file after the first
  // costs one round trip less.
  auto send_open = [&c](const TransferFile& f) { return c.send(OpenReq{0, f.source, kFxfRead, {}}); };
  // At the top of pass i, next_open holds the pending OPEN of file i; during the last pass it is
  // null. The loop awaits it without a null test, so this must stay true.
  SftpPendingPtr next_open = plan.files.empty() ? nullptr : send_open(plan.files.front());
  // Every early return in the loop calls this, because the next file's OPEN may already have
  // succeeded and its handle would otherwise stay open on the server. It waits for the reply,
  // since the handle is known only then.
  auto drop_next_open = [&c, &next_open]() -> asio::awaitable<void> {
    if (!next_open) co_return;
    auto r = co_await SftpClient::wait(*next_open);
    if (r)
      if (auto* h = std::get_if<HandleReply>(&*r)) c.close_handle_no_wait(h->handle);
  };
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const TransferFile& f = plan.files[i];
    co_await reporter.set_file(f.rel);
    auto opened = co_await SftpClient::wait(*next_open);
    // With three files, the second OPEN leaves before the first file is copied and the third
    // before the second is. Replacing next_open is right only here, once its reply has been taken.
    next_open = i + 1 < plan.files.size() ? send_open(plan.files[i + 1]) : nullptr;
    std::string open_failure;
    if (!opened) open_failure = opened.message();
    else if (auto* st = std::get_if<StatusReply>(&*opened)) open_failure = sftp_status_text(*st);
    else if (!std::holds_alternative<HandleReply>(*opened)) open_failure = "réponse SFTP inattendue";
    if (!open_failure.empty()) {
      co_await drop_next_open();
      co_return make_error("Ouverture du fichier distant impossible : " + open_failure);
    }
    const std::string handle = std::get<HandleReply>(*opened).handle;
    auto create = [&f] { return PartFile::create(f.destination); };
    auto part = co_await run_blocking(pool, std::move(create));
    if (!part) {
      c.close_handle_no_wait(handle);
      co_await drop_next_open();
      co_return make_error("Écriture locale impossible : " + part.message());
    }
    ChunkDone done = [&reporter](std::uint64_t n) {
      reporter.add(n);
      return reporter.emit(false);
    };
    std::optional<std::uint64_t> known;
    if (f.size > 0) known = f.size;  // a listing without sizes says nothing about the end
    const std::vector<ReadSource> sources{{&c, handle}};
    auto outcome = co_await pull_remote_file(sources, pool, part->fd(), known, done);
    // Closed before the outcome is tested, so that success and failure both release it.
    c.close_handle_no_wait(handle);
    if (outcome.kind != CopyOutcome::ok) {
      co_await drop_next_open();
      co_return make_error((outcome.kind == CopyOutcome::remote_failed ? "Téléchargement interrompu : "
                                                                       : "Écriture locale impossible : ") +
                           outcome.text);
    }
    auto finish = [&part] { return part->finish(); };
    auto finished = co_await run_blocking(pool, std::move(finish));
    // part goes out of scope on return, and its destructor then deletes the unfinished ".part".
    if (!finished) {
      co_await drop_next_open();
      co_return make_error("Écriture locale impossible : " + finished.message());
    }
    // Counted only after the rename, so filesDone covers files that stand under their final name.
    reporter.file_done();
  }
  co_await reporter.emit(true);
  co_return files_total;
}

}  // namespace

// A caller may pass its own clock to control the pacing; an empty one falls back to steady_clock.
// files_done is set to 0 and not left empty, so that the first message already has the key.
ProgressReporter::ProgressReporter(ChannelPtr channel, std::uint32_t files_total, std::uint64_t total, Clock now)
    : channel_(std::move(channel)), now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {
  progress_.total = total;
  progress_.files_done = 0;
  progress_.files_total = files_total;
}

// Unforced calls pass at most once per 100 ms: after a message at 0 ms, a call at 60 ms is dropped
// and one at 100 ms is sent. Dropped calls lose nothing, since the counters stay in progress_. A
// clock that steps back counts as no time passed.
asio::awaitable<void> ProgressReporter::emit(bool force) {
  const auto now = now_();
  if (!force && last_emit_) {
    const auto passed = now > *last_emit_ ? now - *last_emit_ : std::chrono::steady_clock::duration::zero();
    if (passed < std::chrono::milliseconds(100)) co_return;
  }
  // This is the time read before sending, so a wait for a slow page inside report_progress counts
  // towards the next 100 ms.
  last_emit_ = now;
  co_await report_progress(channel_, progress_);
}

asio::awaitable<void> ProgressReporter::set_file(std::string rel) {
  progress_.file = std::move(rel);
  // Forced, so that each file's name is shown even if its copy takes less than 100 ms.
  co_await emit(true);
}

// Walks depth first with its own stack, so deep trees do not use up the call stack. The root's
// destination is the first entry of plan.dirs, even for an empty folder.
Result<TransferPlan> walk_local_tree(const std::string& local_root, const std::string& remote_root) {
  TransferPlan plan;
  std::vector<WalkFrame> stack{{local_root, remote_root, ""}};
  while (!stack.empty()) {
    WalkFrame frame = std::move(stack.back());
    stack.pop_back();
    plan.dirs.push_back(frame.destination_dir);
    DIR* d = ::opendir(frame.source_dir.c_str());
    // A folder that cannot be opened fails the whole walk, before anything is created on the
    // server.
    if (!d) return make_error("Lecture du dossier local impossible : " + std::string(std::strerror(errno)));
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      // The name is copied because the next readdir may overwrite the entry.
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());  // by bytes
    std::vector<WalkFrame> subdirs;
    for (const auto& name : names) {
      const std::string path = local_join(frame.source_dir, name);
      struct stat st {};
      // An entry that vanished since the listing, or cannot be examined, is left out without an
      // error.
      if (::lstat(path.c_str(), &st) != 0) continue;
      // Links are skipped whatever they point to; so are FIFOs, sockets and devices.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      // Only the remote and displayed names use the converted text; path keeps the raw bytes,
      // without which a local file whose name is not UTF-8 could not be opened.
      const std::string shown = utf8_lossy(name);
      std::string rel = child_rel(frame.rel, shown);
      std::string remote = join_remote_path(frame.destination_dir, shown);
      if (S_ISDIR(st.st_mode))
        subdirs.push_back({path, std::move(remote), std::move(rel)});
      else
        plan.files.push_back({path, std::move(remote), static_cast<std::uint64_t>(st.st_size), std::move(rel)});
    }
    // Pushed in reverse because the stack pops the last one first: for "a" and "b", "b" goes in
    // first, so "a" and all below it are listed before "b".
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(std::move(*it));
  }
  return plan;
}

// Mirrors walk_local_tree with one read_dir at a time, awaited on the session, so a listing error
// comes back before any local folder is made.
asio::awaitable<Result<TransferPlan>> walk_remote_tree(SftpClient& client, std::string remote_root,
                                                       std::string local_root) {
  TransferPlan plan;
  std::vector<WalkFrame> stack{{std::move(remote_root), std::move(local_root), ""}};
  while (!stack.empty()) {
    WalkFrame frame = std::move(stack.back());
    stack.pop_back();
    plan.dirs.push_back(frame.destination_dir);
    std::string dir = frame.source_dir;
    auto listed = co_await client.read_dir(std::move(dir));
    if (!listed) co_return make_error("Lecture du dossier distant impossible : " + listed.message());
    std::stable_sort(listed->begin(), listed->end(),
                     [](const NameEntry& a, const NameEntry& b) { return a.name < b.name; });
    std::vector<WalkFrame> subdirs;
    for (const auto& e : *listed) {
      if (unsafe_remote_name(e.name) || e.attrs.is_symlink()) continue;
      // Only the displayed path is converted; the remote path keeps the server's bytes, so that
      // the later OPEN names the same file.
      std::string rel = child_rel(frame.rel, utf8_lossy(e.name));
      std::string remote = join_remote_path(frame.source_dir, e.name);
      std::string local = local_join(frame.destination_dir, e.name);
      if (e.attrs.is_dir())
        subdirs.push_back({std::move(remote), std::move(local), std::move(rel)});
      else
        plan.files.push_back({std::move(remote), std::move(local), e.attrs.size.value_or(0), std::move(rel)});
    }
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(std::move(*it));
  }
  co_return plan;
}

asio::awaitable<Result<std::uint32_t>> sftp_upload_dir(Runtime& runtime, SftpSessions& sessions,
                                                       std::string session_id, std::string local_path,
                                                       std::string remote_path, ChannelPtr progress,
                                                       ProgressReporter::Clock clock) {
  // The shared_ptr held here keeps the session alive until the upload ends, even if its table
  // entry is removed.
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(upload_dir_on_strand(runtime, *session, std::move(local_path),
                                                          std::move(remote_path), std::move(progress), std::move(clock)));
}

asio::awaitable<Result<std::uint32_t>> sftp_download_dir(Runtime& runtime, SftpSessions& sessions,
                                                         std::string session_id, std::string remote_path,
                                                         std::string local_path, ChannelPtr progress,
                                                         ProgressReporter::Clock clock) {
  auto session = find_sftp_session(sessions, session_id);
  if (!session) co_return session.error();
  co_return co_await (*session)->run(download_dir_on_strand(runtime, *session, std::move(remote_path),
                                                            std::move(local_path), std::move(progress),
                                                            std::move(clock)));
}

}  // namespace hz

/*
 * Adds the SFTP commands to the command table, one row each. A row ties a command name to a run
 * mode, the states its handler uses, a coroutine lambda and the descriptions of its arguments. The
 * lambda forwards to the matching sftp_ function, and the result goes through to_answer; closing
 * builds its answer directly. The argument descriptions stand in the same order as the lambda's
 * parameters after env.
 */
#include "sftp/sftp_rows.hpp"

#include "sftp/sftp_browse.hpp"
#include "sftp/sftp_session.hpp"
#include "sftp/sftp_transfer.hpp"
#include "sftp/sftp_tree.hpp"

namespace hz {

// The lambdas capture nothing and take their arguments by value. Those values live in the
// coroutine frame and last across each co_await, whereas captures would live in the lambda object,
// which may be gone by then.
void append_sftp_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  // Uses the app state as well as the sessions, hence two state ids. It passes no known-hosts
  // record, so sftp_open falls back to the default one.
  t.push_back(task_row(
      "sftp_open", RunMode::task, {StateId::sftp, StateId::app},
      [](CommandEnv env, SftpOpenOptions opts) -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_open(env.runtime, *env.states.app, *env.states.sftp, std::move(opts)));
      },
      record("opts", read_sftp_open_options)));
  t.push_back(task_row(
      "sftp_list", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string path) -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_list(*env.states.sftp, std::move(id), std::move(path)));
      },
      text("sessionId"), text("path")));
  // Remote path first, then local. Both are plain strings, so a swap here or in the descriptions
  // below would still compile.
  t.push_back(task_row(
      "sftp_download", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string remote, std::string local, ChannelPtr progress)
          -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_download(env.runtime, *env.states.sftp, std::move(id), std::move(remote),
                                                   std::move(local), std::move(progress)));
      },
      text("sessionId"), text("remotePath"), text("localPath"), channel("onProgress")));
  t.push_back(task_row(
      "sftp_download_dir", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string remote, std::string local, ChannelPtr progress)
          -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_download_dir(env.runtime, *env.states.sftp, std::move(id),
                                                       std::move(remote), std::move(local), std::move(progress)));
      },
      text("sessionId"), text("remotePath"), text("localPath"), channel("onProgress")));
  // The paths come in the reverse order of the download rows: local source first, then remote
  // target.
  t.push_back(task_row(
      "sftp_upload", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string local, std::string remote, ChannelPtr progress)
          -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_upload(env.runtime, *env.states.sftp, std::move(id), std::move(local),
                                                 std::move(remote), std::move(progress)));
      },
      text("sessionId"), text("localPath"), text("remotePath"), channel("onProgress")));
  // The local walk runs on the blocking pool.
  t.push_back(task_row(
      "sftp_upload_dir", RunMode::task_blocking, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string local, std::string remote, ChannelPtr progress)
          -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_upload_dir(env.runtime, *env.states.sftp, std::move(id), std::move(local),
                                                     std::move(remote), std::move(progress)));
      },
      text("sessionId"), text("localPath"), text("remotePath"), channel("onProgress")));
  t.push_back(task_row(
      "sftp_mkdir", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string path) -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_mkdir(*env.states.sftp, std::move(id), std::move(path)));
      },
      text("sessionId"), text("path")));
  // The caller says whether the path is a directory; the flag is handed on as given.
  t.push_back(task_row(
      "sftp_remove", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string path, bool is_dir) -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_remove(*env.states.sftp, std::move(id), std::move(path), is_dir));
      },
      text("sessionId"), text("path"), boolean("isDir")));
  // The old path comes before the new one, in the lambda and in the descriptions alike.
  t.push_back(task_row(
      "sftp_rename", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id, std::string from, std::string to) -> asio::awaitable<Answer> {
        co_return to_answer(co_await sftp_rename(*env.states.sftp, std::move(id), std::move(from), std::move(to)));
      },
      text("sessionId"), text("from"), text("to")));
  // The close call is not awaited and returns nothing to convert, so the row answers JSON null
  // itself. The co_return also makes this lambda a coroutine like the others.
  t.push_back(task_row(
      "sftp_close", RunMode::task, {StateId::sftp},
      [](CommandEnv env, std::string id) -> asio::awaitable<Answer> {
        sftp_close(*env.states.sftp, id);
        co_return Answer(Json(nullptr));
      },
      text("sessionId")));
}

}  // namespace hz

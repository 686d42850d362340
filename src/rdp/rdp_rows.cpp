/*
 * Adds the RDP commands to the command table. Each row ties a name and the state it needs to a
 * handler, followed by the argument readers in the order of the handler's parameters, so the two
 * lists must change together. Opening is an awaited task that gets start_rdp_session_thread as its
 * session starter; the other rows pass their arguments to functions that queue a command for the
 * session named by sessionId.
 */
#include "rdp/rdp_rows.hpp"

#include "rdp/rdp_connection.hpp"
#include "rdp/rdp_session.hpp"
#include "rdp/rdp_sessions.hpp"

namespace hz {

void append_rdp_open_row(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "rdp_open", RunMode::task, {StateId::rdp, StateId::app},
      [](CommandEnv env, RdpOpenOptions opts, ChannelPtr events) -> asio::awaitable<Answer> {
        RdpOpenEnv open{env.runtime, *env.states.app, env.states.rdp, default_known_rdp_certificates(),
                        start_rdp_session_thread};
        auto r = co_await rdp_open(open, std::move(opts), std::move(events));
        co_return to_answer(std::move(r));
      },
      record("opts", read_rdp_open_options), channel("onEvent")));
}

void append_rdp_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  // An empty event list succeeds without looking the session up; otherwise an unknown session is
  // an error.
  t.push_back(main_row(
      "rdp_input", {StateId::rdp},
      [](CommandEnv env, std::string id, std::vector<RdpInputEvent> events) {
        return to_answer(rdp_input(*env.states.rdp, id, std::move(events)));
      },
      text("sessionId"), record("events", read_rdp_input_events)));
  t.push_back(main_row(
      "rdp_resize", {StateId::rdp},
      [](CommandEnv env, std::string id, std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> scale) {
        return to_answer(rdp_resize(*env.states.rdp, id, width, height, scale));
      },
      text("sessionId"), u32("width"), u32("height"), opt_u32("scale")));
  // Answers null even for an unknown session, since rdp_frame_ack drops the send's status.
  t.push_back(main_row(
      "rdp_frame_ack", {StateId::rdp},
      [](CommandEnv env, std::string id, std::uint32_t seq) -> Answer {
        rdp_frame_ack(*env.states.rdp, id, seq);
        return Json(nullptr);
      },
      text("sessionId"), u32("seq")));
  t.push_back(main_row(
      "rdp_close", {StateId::rdp},
      [](CommandEnv env, std::string id) -> Answer {
        rdp_close(*env.states.rdp, id);
        return Json(nullptr);
      },
      text("sessionId")));
}

}  // namespace hz

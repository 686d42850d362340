// The dispatcher through its public entry: exact names, the argument kinds, states, run modes and
// the one answer per call.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support/dispatch_rig.hpp"

namespace hz {
namespace {

using test::Awaited;
using test::DispatchRig;

// Rows shaped like the real ones; each body echoes what it received.
std::vector<CommandRow> probe_table() {
  using namespace cmd;
  // Each reader listed after a body fills the body parameter in the same place after CommandEnv.
  // Tests keep the returned vector in a local declared before their Dispatcher, so the rows are
  // destroyed after it.
  std::vector<CommandRow> t;
  // Readers are judged in listed order, so the first bad one names the fault: {"cols":-1} is
  // reported as sessionId, which is missing, not as cols.
  t.push_back(main_row(
      "ssh_resize", {StateId::ssh},
      [](CommandEnv, std::string id, std::uint32_t cols, std::uint32_t rows) -> Answer {
        return Json{{"id", id}, {"cols", cols}, {"rows", rows}};
      },
      text("sessionId"), u32("cols"), u32("rows")));
  // An empty optional is echoed as "absent", so the cases can tell a missing or null scale from a
  // refused one. A present but wrong value such as 1.5 must be an error, not an absent value.
  t.push_back(main_row(
      "rdp_resize", {StateId::rdp},
      [](CommandEnv, std::string, std::uint32_t, std::uint32_t, std::optional<std::uint32_t> scale) -> Answer {
        return scale ? Json(*scale) : Json("absent");
      },
      text("sessionId"), u32("width"), u32("height"), opt_u32("scale")));
  // The optional passphrase sits between two required texts. That shows both that skipping it does
  // not shift name into its place, and that a missing name is still reported under its own key.
  t.push_back(task_row(
      "ssh_key_import", RunMode::task_blocking, {},
      [](CommandEnv, std::string path, std::optional<std::string> pass, std::string name)
          -> asio::awaitable<Answer> { co_return Json{{"path", path}, {"pass", pass ? Json(*pass) : Json()}, {"name", name}}; },
      text("path"), opt_text("passphrase"), text("name")));
  // The record reader can refuse a value by returning an Error, which the dispatcher turns into an
  // invalid-arguments answer for payload. The body therefore runs only with an object.
  t.push_back(main_row(
      "save_vault", {StateId::app},
      [](CommandEnv, Json payload, std::optional<std::uint64_t> base) -> Answer {
        return Json{{"payload", payload}, {"base", base ? Json(*base) : Json()}};
      },
      record("payload", [](const Json& j) -> Result<Json> {
        if (!j.is_object()) return Error{"expected an object"};
        return j;
      }),
      opt_u64("baseRevision")));
  t.push_back(main_row(
      "ombix_request", {},
      [](CommandEnv, std::string, std::string, std::optional<Json> body) -> Answer {
        return body ? *body : Json("absent");
      },
      text("method"), text("path"), opt_json("body")));
  t.push_back(main_row(
      "netbox_test", {}, [](CommandEnv, std::string, std::string, bool insecure) -> Answer { return Json(insecure); },
      text("url"), text("token"), boolean("insecureTls")));
  t.push_back(main_row(
      "resolve_hosts", {}, [](CommandEnv, std::vector<std::string> names) -> Answer { return Json(names); },
      text_list("names")));
  // The event is pushed before the coroutine returns its answer, so a test that has waited for the
  // answer can take the event from the channel at once.
  t.push_back(task_row(
      "ssh_open", RunMode::task, {},
      [](CommandEnv, ChannelPtr ch) -> asio::awaitable<Answer> {
        ch->push(Json{{"type", "status"}});
        co_return nullptr;
      },
      channel("onEvent")));
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the plain call that creates the task instead of being raised
  // inside the task.
  t.push_back(task_row(
      "fails_inside", RunMode::task, {},
      [](CommandEnv) -> asio::awaitable<Answer> {
        throw std::runtime_error("boom");
        co_return nullptr;
      }));
  // The body would answer true, so an error answer also shows that it was not what produced the
  // reply.
  t.push_back(main_row("needs_sync", {StateId::sync}, [](CommandEnv) -> Answer { return Json(true); }));
  // Shaped like save_vault: a record read from its own text when the call came as text.
  t.push_back(main_row(
      "text_record", {},
      [](CommandEnv, Json doc, std::optional<std::uint64_t> n) -> Answer {
        return Json{{"doc", doc}, {"n", n ? Json(*n) : Json()}};
      },
      record_text(
          "doc",
          [](std::string_view text) -> Result<Json> {
            // front() needs a non-empty view. A JSON value has at least one character, and a
            // missing or null doc is expected to be answered as a missing key instead of being
            // judged here.
            if (text.front() != '{') return Error{"not an object"};
            return Json{{"from", "text"}, {"text", std::string(text)}};
          },
          [](const Json& j) -> Result<Json> {
            if (!j.is_object()) return Error{"not an object"};
            return Json{{"from", "tree"}, {"tree", j}};
          }),
      opt_u64("n")));
  return t;
}

// A call as the bridge hands it: the argument text, no tree.
Answer call_with_text(Dispatcher& d, const std::string& name, const std::string& args_text) {
  // The argument tree and the channel opener stay empty; only the last member carries the
  // arguments. Awaited supplies the reply callback, and get() waits for the answer, so tasks and
  // main commands can be called alike.
  Awaited a;
  d.invoke(InvokeRequest{name, {}, {}, args_text}, a.reply());
  return a.get();
}

// One row of the argument table. With expect "!cols" the call must fail and name cols; otherwise
// the text is parsed and compared with the answer as JSON, so its spacing does not matter.
struct Case {
  const char* name;
  const char* command;
  const char* args;   // JSON text, parsed as the bridge would
  const char* expect; // JSON text of the value, or "!key" for an invalid-arguments error naming key
};

// Both parameterised tests below share this fixture, so each row added to the table is checked
// once against its expected result and once for agreement between the tree and text forms.
class ArgumentKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentKinds, ReadThroughTheDispatcher) {
  const Case& c = GetParam();
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  Answer a = rig.call(d, c.command, Json::parse(c.args));
  std::string expect = c.expect;
  if (expect.starts_with("!")) {
    ASSERT_FALSE(a.ok()) << a->dump();
    // The empty reason makes invalid_args_text give just the leading part of the message. Finding
    // it at position 0 fixes the command and key while leaving the reason after it free. For
    // "!cols", substr(1) yields "cols".
    EXPECT_EQ(a.message().find(cmd::invalid_args_text(c.command, expect.substr(1), "")), 0u) << a.message();
  } else {
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(*a, Json::parse(expect));
  }
}

// The same arguments as text, as the bridge hands them, read alike.
TEST_P(ArgumentKinds, ReadFromTheCallTextAlike) {
  const Case& c = GetParam();
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  Answer from_tree = rig.call(d, c.command, Json::parse(c.args));
  Answer from_text = call_with_text(d, c.command, c.args);
  // When the two outcomes differ, exactly one of them is an error, and the stream picks that one:
  // if the text call succeeded, the message comes from the tree call.
  ASSERT_EQ(from_text.ok(), from_tree.ok()) << (from_text.ok() ? from_tree.message() : from_text.message());
  if (from_text.ok()) EXPECT_EQ(*from_text, *from_tree);
  else EXPECT_EQ(from_text.message(), from_tree.message());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        Case{"u32_max", "ssh_resize", R"({"sessionId":"s","cols":4294967295,"rows":0})",
             R"({"id":"s","cols":4294967295,"rows":0})"},
        Case{"u32_fraction", "ssh_resize", R"({"sessionId":"s","cols":80.5,"rows":24})", "!cols"},
        Case{"u32_integral_float", "ssh_resize", R"({"sessionId":"s","cols":80.0,"rows":24})", "!cols"},
        Case{"u32_exponent", "ssh_resize", R"({"sessionId":"s","cols":8e1,"rows":24})", "!cols"},
        Case{"u32_negative", "ssh_resize", R"({"sessionId":"s","cols":-1,"rows":24})", "!cols"},
        Case{"u32_too_big", "ssh_resize", R"({"sessionId":"s","cols":4294967296,"rows":24})", "!cols"},
        Case{"u32_text", "ssh_resize", R"({"sessionId":"s","cols":"80","rows":24})", "!cols"},
        Case{"first_bad_argument_named", "ssh_resize", R"({"cols":-1})", "!sessionId"},
        Case{"text_null", "ssh_resize", R"({"sessionId":null,"cols":1,"rows":1})", "!sessionId"},
        Case{"text_number", "ssh_resize", R"({"sessionId":5,"cols":1,"rows":1})", "!sessionId"},
        Case{"extra_keys_ignored", "ssh_resize", R"({"sessionId":"s","cols":1,"rows":2,"other":[1]})",
             R"({"id":"s","cols":1,"rows":2})"},
        Case{"opt_u32_missing", "rdp_resize", R"({"sessionId":"s","width":1,"height":1})", R"("absent")"},
        Case{"opt_u32_null", "rdp_resize", R"({"sessionId":"s","width":1,"height":1,"scale":null})", R"("absent")"},
        Case{"opt_u32_given", "rdp_resize", R"({"sessionId":"s","width":1,"height":1,"scale":150})", "150"},
        Case{"opt_u32_bad", "rdp_resize", R"({"sessionId":"s","width":1,"height":1,"scale":1.5})", "!scale"},
        Case{"opt_text_absent", "ssh_key_import", R"({"path":"/k","name":"n"})",
             R"({"path":"/k","pass":null,"name":"n"})"},
        Case{"missing_name_named", "ssh_key_import", R"({"path":"/k","passphrase":"p"})", "!name"},
        Case{"opt_text_wrong_type", "ssh_key_import", R"({"path":"/k","passphrase":1,"name":"n"})", "!passphrase"},
        Case{"u64_large", "save_vault", R"({"payload":{},"baseRevision":18446744073709551615})",
             R"({"payload":{},"base":18446744073709551615})"},
        Case{"u64_absent", "save_vault", R"({"payload":{"a":1}})", R"({"payload":{"a":1},"base":null})"},
        Case{"u64_negative", "save_vault", R"({"payload":{},"baseRevision":-3})", "!baseRevision"},
        Case{"record_refused", "save_vault", R"({"payload":[]})", "!payload"},
        Case{"record_missing", "save_vault", R"({})", "!payload"},
        Case{"any_json_absent", "ombix_request", R"({"method":"GET","path":"/x"})", R"("absent")"},
        Case{"any_json_object", "ombix_request", R"({"method":"GET","path":"/x","body":{"k":[1]}})", R"({"k":[1]})"},
        Case{"bool_given", "netbox_test", R"({"url":"u","token":"t","insecureTls":true})", "true"},
        Case{"bool_as_number", "netbox_test", R"({"url":"u","token":"t","insecureTls":1})", "!insecureTls"},
        Case{"text_list", "resolve_hosts", R"({"names":["a","b"]})", R"(["a","b"])"},
        Case{"text_list_mixed", "resolve_hosts", R"({"names":["a",2]})", "!names"},
        Case{"args_not_object", "resolve_hosts", R"([1])", "!names"}),
    [](const auto& info) { return std::string(info.param.name); });

// The "from" mark in the echoed record tells which of the two readers of text_record ran, and
// "text" shows exactly which characters it was given.
TEST(Dispatch, ATextRecordIsReadFromTheCallsOwnText) {
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  // As written, spaces inside included; the other arguments come from the parsed members.
  Answer a = call_with_text(d, "text_record", R"({"n":7, "doc" : {"k": [1, 2]} ,"other":{"x":1}})");
  ASSERT_TRUE(a.ok()) << a.message();
  // The blanks around the value, before its opening brace and before the next comma, are not part
  // of the text. The space after the inner colon is kept.
  EXPECT_EQ(*a, Json::parse(R"({"doc":{"from":"text","text":"{\"k\": [1, 2]}"},"n":7})"));
  // A repeated key: the last one, as the parsed tree keeps it.
  a = call_with_text(d, "text_record", R"({"doc":[1],"doc":{"b":2},"n":1,"n":2})");
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ((*a)["doc"]["text"], R"({"b":2})");
  EXPECT_EQ((*a)["n"], 2);
  // A call made as a tree goes to the tree reader.
  a = rig.call(d, "text_record", Json{{"doc", {{"k", 1}}}});
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ((*a)["doc"]["from"], "tree");
  // Missing or null: the missing-key text, whichever way the call came; a refusal names the key.
  for (const char* args : {R"({"n":1})", R"({"doc":null})", "[1]"}) {
    SCOPED_TRACE(args);
    Answer text = call_with_text(d, "text_record", args);
    Answer tree = rig.call(d, "text_record", Json::parse(args));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.message(), tree.message());
    EXPECT_EQ(text.message(), cmd::invalid_args_text("text_record", "doc", "command text_record missing required key doc"));
  }
  Answer refused = call_with_text(d, "text_record", R"({"doc":[]})");
  ASSERT_FALSE(refused.ok());
  // The value's text begins with '[', so the text reader refuses it, and its own words become the
  // reason in the message.
  EXPECT_EQ(refused.message(), cmd::invalid_args_text("text_record", "doc", "not an object"));
  // The record's fault comes before a later argument's.
  refused = call_with_text(d, "text_record", R"({"doc":5,"n":-1})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().find(cmd::invalid_args_text("text_record", "doc", "")), 0u);
}

TEST(Dispatch, NamesMatchExactly) {
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  // Near misses only: other case, a blank at either end, one letter short, one character too many,
  // and empty. The arguments are valid for ssh_resize, so only the name can make these calls fail.
  for (const char* name : {"SSH_RESIZE", "ssh_resize ", " ssh_resize", "ssh_resiz", "ssh_resize2", ""}) {
    Answer a = rig.call(d, name, Json{{"sessionId", "s"}, {"cols", 1}, {"rows", 1}});
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.message(), cmd::not_found_text(name));
  }
  EXPECT_TRUE(rig.call(d, "ssh_resize", Json{{"sessionId", "s"}, {"cols", 1}, {"rows", 1}}).ok());
}

TEST(Dispatch, ChannelArgumentComesFromTheBridge) {
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  auto channel = std::make_shared<MemoryChannel>();
  // As the bridge reads a reference: its own prefix, then a live id.
  OpenChannel open = [channel](std::string_view text) -> Result<ChannelPtr, ChannelRefFault> {
    // The prefix is 12 characters long, so a text of size 12 has no id after it and is not a
    // reference at all. A text with some id other than 7 is a reference, but to an unknown
    // channel.
    if (!text.starts_with("__CHANNEL__:") || text.size() == 12) return ChannelRefFault::not_a_reference;
    if (text == "__CHANNEL__:7") return ChannelPtr(channel);
    return ChannelRefFault::unknown;
  };

  Awaited ok;
  d.invoke(InvokeRequest{"ssh_open", Json{{"onEvent", "__CHANNEL__:7"}}, open}, ok.reply());
  ASSERT_TRUE(ok.get().ok());
  EXPECT_EQ(channel->take(), std::vector<std::string>{R"({"type":"status"})"});

  // An unknown id, a text without the prefix, a number and null take different ways to fail, yet
  // each must end in an error that names the argument.
  for (Json bad : {Json("__CHANNEL__:8"), Json("7"), Json(7), Json()}) {
    Awaited a;
    d.invoke(InvokeRequest{"ssh_open", Json{{"onEvent", bad}}, open}, a.reply());
    Answer r = a.get();
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_NE(r.message().find("`onEvent`"), std::string::npos) << r.message();
  }
}

TEST(Dispatch, MissingStateFailsBeforeTheBody) {
  DispatchRig rig;
  // The state is dropped before the dispatcher is built. The needs_sync row lists StateId::sync,
  // so the call must be refused with the name of the missing state.
  rig.states.sync.reset();
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  Answer a = rig.call(d, "needs_sync");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.message(), cmd::missing_state_text("needs_sync", "SyncState"));
}

TEST(Dispatch, FaultInsideATaskStillAnswersOnce) {
  DispatchRig rig;
  auto table = probe_table();
  Dispatcher d(rig.states, rig.runtime, rig.app, table);
  Awaited a;
  d.invoke(InvokeRequest{"fails_inside", Json::object(), {}}, a.reply());
  Answer r = a.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("boom"), std::string::npos);
  // The count is read after the runtime has been stopped, so that a second reply sent late by the
  // task's clean-up would show up in it.
  rig.runtime.stop();
  EXPECT_EQ(*a.calls, 1);
}

// The GTK thread is a GLib main loop here: calls arrive from it one by one, as the bridge delivers them.
TEST(Dispatch, MainCommandsRunOnTheCallingThreadInOrderAndTasksDoNotBlockIt) {
  DispatchRig rig;
  std::vector<int> order;  // touched only on the loop's thread
  std::thread::id loop_thread;
  std::atomic<bool> wrong_thread{false};
  // The latch holds the slow task until the last loop step counts it down. This fixes the order of
  // events without relying on sleeps.
  std::latch release_task(1);
  std::atomic<bool> task_done{false};

  std::vector<CommandRow> table;
  table.push_back(main_row(
      "main_cmd", {},
      [&](CommandEnv, std::uint32_t n) -> Answer {
        // loop_thread is set in the first step, before any main_cmd is invoked, so the comparison
        // has a real id to work with.
        if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
        order.push_back(static_cast<int>(n));
        return Json(n);
      },
      cmd::u32("n")));
  table.push_back(task_row("slow_task", RunMode::task, {}, [&](CommandEnv env) -> asio::awaitable<Answer> {
    // Waits on the blocking pool until the loop has served later main calls.
    co_await run_blocking(env.runtime.blocking_pool(), [&] {
      release_task.wait();
      return 0;
    });
    // Set before the coroutine returns, so once the answer has arrived the flag must already be
    // true.
    task_done = true;
    co_return nullptr;
  }));
  Dispatcher d(rig.states, rig.runtime, rig.app, table);

  // A context of its own keeps sources of the default context out of this loop; only the idle
  // source attached below drives it.
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  // Slot 0 belongs to the slow task and slots 1 to 4 to the main commands. Step 5 only releases
  // the latch and stops the loop, so its slot stays unused.
  std::vector<Awaited> answers(6);
  int next = 0;
  struct Step {
    std::function<bool()> fn;
  } step;
  // One call is made per loop turn. Step 0 starts the task, steps 1 to 4 send n = 1 to 4, and step
  // 5 ends the run; returning false there removes the source.
  step.fn = [&]() -> bool {
    int i = next++;
    if (i == 0) {
      loop_thread = std::this_thread::get_id();
      d.invoke(InvokeRequest{"slow_task", Json::object(), {}}, answers[0].reply());
    } else if (i <= 4) {
      d.invoke(InvokeRequest{"main_cmd", Json{{"n", i}}, {}}, answers[i].reply());
      // A main command has answered by the time invoke returns.
      EXPECT_EQ(answers[i].f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    } else {
      EXPECT_FALSE(task_done.load());  // the loop went on while the task waited
      release_task.count_down();
      g_main_loop_quit(loop);
      return false;
    }
    return true;
  };
  GSource* src = g_idle_source_new();
  g_source_set_callback(
      src, [](gpointer p) -> gboolean { return static_cast<Step*>(p)->fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      &step, nullptr);
  g_source_attach(src, ctx);
  // Attaching gave the context its own reference, so this one can go. The source holds a bare
  // pointer to step, which stays valid because the loop ends before step leaves scope.
  g_source_unref(src);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);

  // get() waits for the slow task, which may still be finishing after the loop has quit. The
  // task_done check must therefore come after it.
  EXPECT_TRUE(answers[0].get().ok());
  EXPECT_TRUE(task_done.load());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(wrong_thread.load());
}

}  // namespace
}  // namespace hz

// The session table, its eventfd-woken command queue, the four commands through their rows, and
// the JSON of every event.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "rdp/rdp_events.hpp"
#include "rdp/rdp_sessions.hpp"
#include "rdp/rdp_rows.hpp"

namespace hz {
namespace {

// With the default timeout of 0 it reports the state at this instant without waiting. A timeout or
// a poll error counts as not readable.
bool readable(int fd, int timeout_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// A function that returns a value cannot use ASSERT, so it throws instead; Google Test reports the
// exception as a failure of the test.
RdpCommandQueue queue() {
  auto q = make_rdp_command_queue();
  if (!q) throw std::runtime_error(q.message());
  return std::move(q).value();
}

TEST(RdpCommandQueue, WakesThePollLoopUntilDrainedAndWhenTheSendersGo) {
  auto q = queue();
  const int fd = q.receiver.wake_fd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  // Two sends come before the first pop, to show that the descriptor stays readable until the
  // queue is empty and is not cleared by the first pop.
  ASSERT_TRUE(q.sender.send(RdpFrameAck{1}));
  ASSERT_TRUE(q.sender.send(RdpFrameAck{2}));
  EXPECT_TRUE(readable(fd));
  auto a = q.receiver.try_pop();
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<RdpFrameAck>(*a).seq, 1u);
  EXPECT_TRUE(readable(fd)) << "one command still waits";
  EXPECT_EQ(std::get<RdpFrameAck>(*q.receiver.try_pop()).seq, 2u);
  // The descriptor is checked after a pop that found nothing, which is how a loop that drains the
  // queue leaves it.
  EXPECT_FALSE(q.receiver.try_pop());
  EXPECT_FALSE(readable(fd)) << "drained: poll waits again";
  // An empty queue is not the end: q.sender is still alive, and the two states must stay
  // distinguishable.
  EXPECT_FALSE(q.receiver.senders_gone());

  // A sender on another thread wakes a waiting poll.
  std::thread t([s = q.sender] {
    // The delay lets the main thread enter poll first, so the send has to wake a wait already in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)s.send(RdpClose{});
  });
  // The 5 seconds are only an upper limit, since poll returns as soon as the command arrives.
  EXPECT_TRUE(readable(fd, 5000));
  // The thread held its own copy of the sender. Once it is joined that copy is gone and q.sender
  // is the last one, which the next step relies on.
  t.join();
  EXPECT_TRUE(std::holds_alternative<RdpClose>(*q.receiver.try_pop()));

  q.sender = RdpCommandSender();
  EXPECT_TRUE(readable(fd)) << "the end of the senders wakes the loop";
  EXPECT_FALSE(q.receiver.try_pop());
  EXPECT_TRUE(q.receiver.senders_gone());
  EXPECT_TRUE(readable(fd)) << "and keeps it awake until the task ends";
}

TEST(RdpCommandQueue, ASenderOutlivingItsReceiverFailsWithoutTouchingAClosedDescriptor) {
  auto q = queue();
  // This copy keeps a sending end alive past the receiver. Its send must report false, as must
  // that of a sender that never had a queue.
  RdpCommandSender s = q.sender;
  q.receiver = RdpCommandReceiver();
  EXPECT_FALSE(s.send(RdpClose{}));
  EXPECT_FALSE(RdpCommandSender().send(RdpClose{}));
}

// The four commands, called through their rows as the dispatcher calls them.
class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};
class NoApp : public AppHandle {
 public:
  std::filesystem::path app_data_dir() const override { return {}; }
  EventSink& events() override { return events_; }
  // Runs the function at once on the calling thread, so no main loop is needed.
  void post_main(std::function<void()> fn) override { fn(); }
  NoEvents events_;
};

// Runs commands through the rows that append_rdp_rows registers, so argument parsing and error
// texts are tested along with the effect on the session table.
class RdpCommands : public ::testing::Test {
 protected:
  // Finds the row by name and returns what it answered. The callback writes to a local variable by
  // reference, so a row must answer before run returns. The two bracketed texts make a row that
  // stays silent, or a name with no row, show up as a failure with its own message.
  Answer call(std::string_view name, Json args) {
    for (const auto& row : rows) {
      if (row.name != name) continue;
      Answer answer = Error{"<no answer>"};
      // Every channel lookup gives a null pointer, so only commands that need no channel can be
      // run here.
      std::function<ChannelPtr(std::string_view)> no_channels = [](std::string_view) { return ChannelPtr(); };
      row.run(Invocation{name, CommandEnv{states, runtime, app}, std::move(args), no_channels,
                         [&](Answer a) { answer = std::move(a); }});
      return answer;
    }
    return Error{"<no row>"};
  }
  std::vector<RdpSessionCommand> drain(RdpCommandReceiver& r) {
    std::vector<RdpSessionCommand> out;
    while (auto c = r.try_pop()) out.push_back(std::move(*c));
    return out;
  }

  RdpCommands() {
    append_rdp_rows(rows);
    states.rdp = std::make_shared<RdpSessions>();
  }
  std::vector<CommandRow> rows;
  Runtime runtime{1, 1};
  States states;
  NoApp app;
};

TEST_F(RdpCommands, UnknownAndEndedSessionsAnswerPerCommand) {
  auto ended = queue();
  states.rdp->insert("ended", ended.sender);
  // The entry stays in the table while its receiver is gone. Sending then fails in another way
  // than for an id never inserted, which is what the two ids below compare.
  ended.receiver = RdpCommandReceiver();
  const Json input = Json::parse(R"([{"type":"mouseMove","x":1,"y":1}])");
  struct Case {
    const char* command;
    Json args;
    Json unknown_answer;  // a text is the failure's message
  };
  // Input and resize must report a session that is gone, while a late acknowledgement or a second
  // close is accepted and answers null.
  const Case cases[] = {
      {"rdp_input", {{"events", input}}, "session RDP inconnue"},
      {"rdp_resize", {{"width", 800}, {"height", 600}}, "session RDP inconnue"},
      {"rdp_frame_ack", {{"seq", 1}}, nullptr},
      {"rdp_close", Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    for (const char* id : {"nope", "ended"}) {
      Json args = c.args;
      args["sessionId"] = id;
      Answer a = call(c.command, args);
      if (c.unknown_answer.is_null()) {
        ASSERT_TRUE(a.ok()) << c.command << ' ' << id << ": " << a.message();
        EXPECT_EQ(*a, Json(nullptr));
      } else {
        ASSERT_FALSE(a.ok()) << c.command << ' ' << id;
        // The text in the table only marks the command as failing; the exact message depends on
        // which of the two ids was used.
        EXPECT_EQ(a.message(), std::string(id) == "nope" ? "session RDP inconnue" : "session RDP déjà terminée");
      }
    }
  }
}

TEST_F(RdpCommands, ReachTheSessionAsReceivedAndInOrder) {
  auto q = queue();
  register_rdp_session(*states.rdp, "s", q.sender);
  ASSERT_TRUE(call("rdp_input", Json::parse(R"({"sessionId":"s","events":[
      {"type":"key","scancode":28,"extended":true,"pressed":true},{"type":"unicode","char":"é","pressed":false}]})")).ok());
  // A null scale arrives as no scale, the same as leaving it out. The width of 99999 is passed
  // through as given, so limiting the size is left to the receiving side.
  ASSERT_TRUE(call("rdp_resize", Json::parse(R"({"sessionId":"s","width":99999,"height":1,"scale":null})")).ok());
  ASSERT_TRUE(call("rdp_resize", Json::parse(R"({"sessionId":"s","width":1920,"height":1080,"scale":700})")).ok());
  // 4294967295 is the largest 32-bit unsigned value and must survive the JSON parsing unchanged.
  ASSERT_TRUE(call("rdp_frame_ack", Json::parse(R"({"sessionId":"s","seq":4294967295})")).ok());
  ASSERT_TRUE(call("rdp_close", Json::parse(R"({"sessionId":"s"})")).ok());
  auto got = drain(q.receiver);
  ASSERT_EQ(got.size(), 5u);
  const auto& in = std::get<RdpInput>(got[0]).events;
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(std::get<RdpKey>(in[0]).scancode, 28);
  EXPECT_EQ(std::get<RdpUnicode>(in[1]).ch, U'é');
  const auto& r1 = std::get<RdpResize>(got[1]);
  EXPECT_EQ(r1.width, 99999u);
  EXPECT_FALSE(r1.scale.has_value());
  EXPECT_EQ(std::get<RdpResize>(got[2]).scale, std::optional<std::uint32_t>(700)) << "unclamped here";
  EXPECT_EQ(std::get<RdpFrameAck>(got[3]).seq, 4294967295u);
  EXPECT_TRUE(std::holds_alternative<RdpClose>(got[4]));
}

TEST_F(RdpCommands, AnEmptyBatchSendsNothingAndABadEventRefusesTheWholeCall) {
  // The id does not exist and the call still succeeds, so an empty batch is settled before the
  // session is looked up.
  EXPECT_EQ(*call("rdp_input", Json::parse(R"({"sessionId":"no-such-id","events":[]})")), Json(nullptr));
  auto q = queue();
  register_rdp_session(*states.rdp, "s", q.sender);
  EXPECT_EQ(*call("rdp_input", Json::parse(R"({"sessionId":"s","events":[]})")), Json(nullptr));
  // In the first entry the move is valid and only the button, 256, is out of range. The whole call
  // is refused, so the move must not be sent on its own.
  const char* refused[] = {
      R"({"sessionId":"s","events":[{"type":"mouseMove","x":1,"y":1},{"type":"mouseButton","button":256,"pressed":true}]})",
      R"({"sessionId":"s","events":null})",
      R"({"sessionId":"s"})",
      R"({"sessionId":"s","events":{"type":"mouseMove","x":1,"y":1}})",
  };
  for (const char* args : refused) {
    Answer a = call("rdp_input", Json::parse(args));
    ASSERT_FALSE(a.ok()) << args;
    EXPECT_NE(a.message().find("`events`"), std::string::npos) << a.message();
    EXPECT_NE(a.message().find("rdp_input"), std::string::npos) << a.message();
  }
  // A fraction, a negative number and 4294967296, one more than 32 unsigned bits can hold: each is
  // refused instead of being rounded, wrapped or cut.
  for (const char* args : {R"({"sessionId":"s","width":1.5,"height":1})", R"({"sessionId":"s","width":-1,"height":1})",
                           R"({"sessionId":"s","width":1,"height":1,"scale":4294967296})"})
    EXPECT_FALSE(call("rdp_resize", Json::parse(args)).ok()) << args;
  // 2.0 is a whole number but a floating-point one in JSON, and that is refused too.
  EXPECT_FALSE(call("rdp_frame_ack", Json::parse(R"({"sessionId":"s","seq":2.0})")).ok());
  EXPECT_TRUE(drain(q.receiver).empty()) << "nothing reaches the session from a refused call";
}

TEST(RdpSessionTable, CloseAllGivesEachReceiverExactlyOneCloseAndEmptiesTheTable) {
  RdpSessions sessions;
  std::vector<RdpCommandQueue> queues;
  for (int i = 0; i < 3; ++i) {
    queues.push_back(queue());
    register_rdp_session(sessions, "s" + std::to_string(i), queues.back().sender);
  }
  // Re-registering an id replaces the old sender, which then no longer counts.
  auto replaced = queue();
  // The id s0 now leads to the new queue, so the first queue must not receive the close.
  register_rdp_session(sessions, "s0", replaced.sender);
  // Gives up the test's own sender, leaving the table's copy as the last one. Only then can
  // senders_gone below show that the table let go of it.
  replaced.sender = RdpCommandSender();
  close_all_rdp_sessions(sessions);
  EXPECT_EQ(sessions.size(), 0u);
  // Counts 1 for a close and 100 for anything else, so a result of 1 means exactly one close and
  // no other command.
  auto closes = [](RdpCommandReceiver& r) {
    int n = 0;
    while (auto c = r.try_pop()) n += std::holds_alternative<RdpClose>(*c) ? 1 : 100;
    return n;
  };
  EXPECT_EQ(closes(queues[0].receiver), 0) << "its entry had been replaced";
  EXPECT_EQ(closes(queues[1].receiver), 1);
  EXPECT_EQ(closes(queues[2].receiver), 1);
  EXPECT_EQ(closes(replaced.receiver), 1);
  EXPECT_TRUE(replaced.receiver.senders_gone()) << "the table released its sending end";
  EXPECT_EQ(send_to_rdp_session(sessions, "s1", RdpClose{}).message(), "session RDP inconnue");
  sessions.remove("absent");  // harmless
}

// The texts are compared byte for byte, so key order, missing spaces and unescaped accented
// letters are all part of what is checked. A missing detail leaves its key out, while an empty one
// is written as an empty string.
TEST(RdpEventJson, EveryVariantWritesItsKeysInOrderCompactly) {
  struct Case {
    RdpEvent event;
    const char* json;
  };
  const Case cases[] = {
      {RdpStatusEvent{"Négociation TLS…", std::nullopt}, R"({"type":"status","phase":"Négociation TLS…"})"},
      {RdpStatusEvent{"Authentification NLA…", "si proposée par le serveur"},
       R"({"type":"status","phase":"Authentification NLA…","detail":"si proposée par le serveur"})"},
      {RdpStatusEvent{"Presse-papiers", ""}, R"({"type":"status","phase":"Presse-papiers","detail":""})"},
      {RdpMetaEvent{1280, 800}, R"({"type":"meta","width":1280,"height":800})"},
      {RdpMetaEvent{65535, 0}, R"({"type":"meta","width":65535,"height":0})"},
      {RdpFramesEvent{4294967295u, "AAAA"}, R"({"type":"frames","seq":4294967295,"data":"AAAA"})"},
      {RdpErrorEvent{"Flux RDP interrompu : \"x\"\n"}, R"({"type":"error","message":"Flux RDP interrompu : \"x\"\n"})"},
      {RdpNoticeEvent{"Copie terminée"}, R"({"type":"notice","message":"Copie terminée"})"},
      {RdpExitEvent{"fermée localement", false}, R"({"type":"exit","reason":"fermée localement","retryable":false})"},
      {RdpExitEvent{"Flux RDP interrompu : EOF", true}, R"({"type":"exit","reason":"Flux RDP interrompu : EOF","retryable":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rdp_event_json(c.event), c.json);
  const std::uint8_t payload[] = {1, 2, 3, 4};
  // Base64 turns three bytes into four characters: 1, 2, 3 give AQID, and the 4 left over gives BA
  // with two padding signs.
  EXPECT_EQ(rdp_frames_event_json(7, payload), R"({"type":"frames","seq":7,"data":"AQIDBA=="})");
}

TEST(RdpEventJson, SendsGoOutInOrderAndAClosedChannelIsIgnored) {
  MemoryChannel ch;
  send_rdp_status(ch, "Connexion TCP…");
  send_rdp_status(ch, "Empreinte du certificat", "AB:CD");
  send_rdp_event(ch, RdpMetaEvent{800, 600});
  // A status without a detail has no detail key, and the messages come out in the order they were
  // sent, whichever function sent them.
  EXPECT_EQ(ch.take(), (std::vector<std::string>{R"({"type":"status","phase":"Connexion TCP…"})",
                                                 R"({"type":"status","phase":"Empreinte du certificat","detail":"AB:CD"})",
                                                 R"({"type":"meta","width":800,"height":600})"}));
  ch.close();
  send_rdp_event(ch, RdpExitEvent{"fin", false});  // no throw, no effect
  EXPECT_TRUE(ch.take().empty());
}

}  // namespace
}  // namespace hz

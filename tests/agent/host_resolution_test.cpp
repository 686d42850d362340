// Host names to addresses: which names are looked up, and every look-up of a call bounded at once.
#include <gtest/gtest.h>

#include <future>

#include "agent/host_resolution.hpp"
#include "common/runtime.hpp"
#include "support/silent_names.hpp"

namespace hz {
namespace {

using namespace std::chrono_literals;

// Starts resolve_hosts on a Runtime and blocks the test thread until the JSON object of names and
// address lists arrives; the local promise can be captured by reference because of that wait. An
// exception from the coroutine is rethrown by get(). The choice of names is tested without a
// runtime, the time limit with a scripted lookup in which one name stays silent, and localhost
// with the runtime's default lookup.
nlohmann::json run(Runtime& rt, std::vector<std::string> names, std::chrono::steady_clock::duration limit = 3s) {
  std::promise<nlohmann::json> p;
  asio::co_spawn(rt.io(), resolve_hosts(rt, std::move(names), limit),
                 [&p](std::exception_ptr e, nlohmann::json j) {
                   if (e) p.set_exception(e);
                   else p.set_value(std::move(j));
                 });
  return p.get_future().get();
}

TEST(HostResolution, NamesAreTrimmedStrippedOfTrailingDotsLowerCasedAndLiteralsDropped) {
  struct Case {
    std::string in;
    std::string out;  // "" when dropped
  };
  // Trimming includes the no-break space, so the dot before it in the first case becomes a
  // trailing one and is removed too. Lower-casing goes beyond ASCII, as É shows. 253 characters is
  // the longest DNS name in text form, so 254 is dropped.
  const Case cases[] = {
      {" \t Srv01.Example.ORG. \u00a0", "srv01.example.org"},
      {"host..", "host"},
      {"ÉCOLE.example", "école.example"},
      {"10.0.0.1", ""},
      {"::1", ""},
      {"fe80::1", ""},
      {"", ""},
      {"   ", ""},
      {"...", ""},
      {std::string(253, 'a'), std::string(253, 'a')},
      {std::string(254, 'a'), ""},
      {"10.1", "10.1"},  // not dotted decimal: a name
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_host_name(c.in), c.out) << c.in;

  // Duplicates are removed after normalising: "b.example" and " B.example. " become one entry.
  const auto kept = host_names_to_resolve({"b.example", " B.example. ", "a.example", "::1", ""});
  EXPECT_EQ(kept, (std::vector<std::string>{"a.example", "b.example"}));

  std::vector<std::string> many;
  // The names are given in descending order, so keeping the first 500 as received would fail.
  // Adding 1000 gives every number four digits, which makes byte order agree with numeric order.
  for (int i = 599; i >= 0; --i) many.push_back("h" + std::to_string(1000 + i) + ".example");
  const auto first = host_names_to_resolve(many);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first.front(), "h1000.example");
  EXPECT_EQ(first.back(), "h1499.example") << "the 500 smallest in byte order";
}

TEST(HostResolution, FiveHundredNamesWithOneSilentEndWithinTheLimitAndKeepTheirAddresses) {
  auto silent = std::make_shared<test::SilentNames>();
  Runtime rt(2, 4, test::silent_lookup(silent, [](const std::string& host, std::uint16_t) -> Result<Endpoints> {
    if (host == "gone.example") return make_error("nom inconnu");
    if (host == "multi.example")
      return Endpoints{{asio::ip::make_address("10.0.0.9"), 0},
                       {asio::ip::make_address("10.0.0.10"), 0},
                       {asio::ip::make_address("10.0.0.9"), 0},
                       {asio::ip::make_address("fe80::1%1"), 0},
                       {asio::ip::make_address("2001:db8:0:0:0:0:0:1"), 0}};
    return Endpoints{{asio::ip::make_address("192.0.2.7"), 0}};
  }));
  // These three and the 497 below make 500, the most that host_names_to_resolve keeps, so none is
  // cut.
  std::vector<std::string> names{"late.never", "gone.example", "Multi.Example."};
  for (int i = 0; i < 497; ++i) names.push_back("n" + std::to_string(i) + ".example");

  const auto start = std::chrono::steady_clock::now();
  const auto out = run(rt, names, kResolveHostLimit);
  const auto took = std::chrono::steady_clock::now() - start;
  // Released before the assertions, since a failing ASSERT_EQ returns at once and would skip it.
  silent->release();

  // The lower bound shows that the call really waited for late.never instead of dropping it early.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms) << "the silent name holds the answer only up to its 3 s";
  ASSERT_EQ(out.size(), 500u);
  // A name that timed out and a name that is unknown both keep their key with an empty list, so
  // the caller cannot tell them apart.
  EXPECT_EQ(out["late.never"], nlohmann::json::array());
  EXPECT_EQ(out["gone.example"], nlohmann::json::array());
  EXPECT_EQ(out["multi.example"], nlohmann::json({"10.0.0.10", "10.0.0.9", "2001:db8::1", "fe80::1"}))
      << "byte order of the texts, each once, no zone";
  EXPECT_EQ(out["n496.example"], nlohmann::json({"192.0.2.7"}));
}

TEST(HostResolution, LocalhostGivesItsAddressesSortedAndAnEmptyListIsAnEmptyObject) {
  Runtime rt(2, 4);
  const auto out = run(rt, {"LOCALHOST"});
  ASSERT_TRUE(out.contains("localhost"));
  const auto& list = out["localhost"];
  ASSERT_FALSE(list.empty());
  // Some machines also list ::1, so the test checks order and membership instead of an exact list.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_EQ(run(rt, {}), nlohmann::json::object());
}

}  // namespace
}  // namespace hz

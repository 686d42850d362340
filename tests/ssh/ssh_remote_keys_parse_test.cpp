// The listing of a server's authorized_keys against the vault, and the turns that keep the key
// scripts of one connection one after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/runtime.hpp"
#include "ssh/connection_turns.hpp"
#include "ssh/ssh_remote_keys.hpp"

namespace hz {
namespace {

constexpr const char* kEd = "AAAAC3NzaC1lZDI1NTE5AAAAIMQb69VH5rsc/pRZ2Q8chWm3ZIZAW4rFshIZ7gd/270J";

VaultSshKey vault_key(std::string id, std::string public_key) {
  VaultSshKey k;
  k.id = std::move(id);
  k.public_key = std::move(public_key);
  return k;
}

std::string listing(const std::string& file) { return "noise\nHALVEX_BEGIN\n" + file + "\nHALVEX_END\n"; }

TEST(RemoteAuthorizedKeys, ListsKeyLinesWithOptionsLeftOutAndMatchesTheFirstVaultKey) {
  const std::string ed = std::string("ssh-ed25519 ") + kEd;
  const std::vector<VaultSshKey> keys = {vault_key("bad", "Ssh-ed25519 " + std::string(kEd)), vault_key("a", ed + " x"),
                                         vault_key("b", ed)};
  const std::string file = "# " + ed + " commented\r\n"
                           "\n"
                           "command=\"/bin/true\",from=\"10.0.0.1\" " + ed + " deux  mots\r\n"
                           "no key type here AAAAAAAAAAAAAAAAAAAA\n"
                           "ssh-foo AAAAnotbase64AAAA=AAA\n"
                           "   " + ed + "\n";
  auto list = parse_remote_authorized_keys(listing(file), keys, std::string("a"));
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["algorithm"], "ssh-ed25519");
  EXPECT_EQ(list[0]["body"], ed);
  EXPECT_EQ(list[0]["comment"], "deux mots");
  EXPECT_EQ(list[0]["vaultKeyId"], "a");
  EXPECT_EQ(list[0]["usedByConnection"], true);
  EXPECT_EQ(list[0]["fingerprint"].get<std::string>().substr(0, 7), "SHA256:");
  EXPECT_EQ(list[1]["algorithm"], "ssh-foo");
  EXPECT_FALSE(list[1].contains("fingerprint"));
  EXPECT_FALSE(list[1].contains("vaultKeyId"));
  EXPECT_EQ(list[1]["usedByConnection"], false);
  EXPECT_EQ(list[1]["comment"], "");
  EXPECT_EQ(list[2]["vaultKeyId"], "a");  // duplicates each give an element

  EXPECT_EQ(parse_remote_authorized_keys(listing(file), keys, std::nullopt)[0]["usedByConnection"], false);
}

TEST(RemoteAuthorizedKeys, WithoutBothMarkersTheListIsEmpty) {
  const std::string ed = std::string("ssh-ed25519 ") + kEd;
  for (const std::string& out : std::vector<std::string>{"", "HALVEX_BEGIN\n" + ed + "\n", ed + "\nHALVEX_END\n", "HALVEX_END\nHALVEX_BEGIN\n" + ed})
    EXPECT_EQ(parse_remote_authorized_keys(out, {}, std::nullopt), nlohmann::json::array()) << out;
}

TEST(ConnectionTurns, OneHolderPerNameInArrivalOrderAndOtherNamesRunBeside) {
  Runtime rt(2, 1);
  auto turns = ConnectionTurns::make();
  std::vector<int> order;
  std::mutex m;
  std::promise<void> release_first;
  auto first_may_go = release_first.get_future().share();
  std::atomic<int> done{0};
  auto holder = [&](std::string name, int id, bool wait_for_release) -> asio::awaitable<void> {
    auto turn = co_await turns->take(name);
    {
      std::lock_guard l(m);
      order.push_back(id);
    }
    if (wait_for_release) first_may_go.wait();
    ++done;
  };
  asio::co_spawn(rt.executor(), holder("c1", 1, true), asio::detached);
  while (turns->busy() == 0) std::this_thread::yield();
  asio::co_spawn(rt.executor(), holder("c1", 2, false), asio::detached);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::co_spawn(rt.executor(), holder("c2", 3, false), asio::detached);
  while (done < 1) std::this_thread::yield();
  {
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));  // c1's second waits, c2 does not
  }
  release_first.set_value();
  while (done < 3) std::this_thread::yield();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(turns->busy(), 0u);
}

}  // namespace
}  // namespace hz

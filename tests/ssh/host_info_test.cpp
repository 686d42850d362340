// Host facts from captured script outputs, the JSON writer's exact bytes, and the shell test's
// reading of `echo "$SHELL"`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "ssh/host_info.hpp"

namespace hz {
namespace {

// The expected length ties the script to this exact text, so an edit to it, even of one space,
// must update 1013 as well. The twelve markers match the section names used in the captures below,
// from hostname to ip. A text with no single quote can be wrapped whole in one pair of single
// quotes for a shell, with no escaping.
TEST(HostFactsScriptTest, IsTheFixedTextWithTwelveMarkersAndNoSingleQuote) {
  EXPECT_EQ(kHostFactsScript.size(), 1013u);
  EXPECT_TRUE(kHostFactsScript.starts_with("export LC_ALL=C\n"));
  EXPECT_TRUE(kHostFactsScript.ends_with("ifconfig 2>/dev/null\n"));
  EXPECT_EQ(kHostFactsScript.find('\''), std::string_view::npos);
  std::size_t markers = 0;
  // Each search restarts one character past the last hit, so every marker is counted once and the
  // loop ends at npos.
  for (std::size_t at = kHostFactsScript.find("echo @@"); at != std::string_view::npos;
       at = kHostFactsScript.find("echo @@", at + 1))
    ++markers;
  EXPECT_EQ(markers, 12u);
}

// One row of a table: a captured output, the clock to parse it with, and the JSON expected. The
// clock is in Unix seconds and matters where the output gives a boot time instead of an uptime, so
// the other rows pass 0.
struct CapturedCase {
  const char* name;
  std::string output;
  std::int64_t now;
  std::string json;
};

// Without this overload gtest would print a failing parameter as raw bytes. It is found by
// argument-dependent lookup, so it has to stay in the same namespace as the struct.
void PrintTo(const CapturedCase& c, std::ostream* os) { *os << c.name; }

class CapturedOutputTest : public ::testing::TestWithParam<CapturedCase> {};

// Parser and writer are checked together by comparing whole strings. A change in key order, number
// form or the leaving out of a missing field therefore fails here, even if the JSON still means
// the same.
TEST_P(CapturedOutputTest, ParsesToTheseExactBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(serialize_host_info(parse_host_info(c.output, c.now)), c.json);
}

const std::string kDebian =
    "@@hostname\n"
    "srv-web01\n"
    "@@osrelease\n"
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n"
    "HOME_URL=\"https://www.debian.org/\"\n"
    "@@uname\n"
    "Linux 6.1.0-13-amd64 x86_64\n"
    "@@special\n"
    "@@uptime\n"
    "12345.67 54321.00\n"
    "@@loadavg\n"
    "0.00 0.01 0.05 1/123 4567\n"
    "@@cpus\n"
    "4\n"
    "@@cpustat\n"
    "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 0 0\n"
    "@@meminfo\n"
    "MemTotal:        8039920 kB\n"
    "MemFree:          512340 kB\n"
    "MemAvailable:    6024512 kB\n"
    "Buffers:          120044 kB\n"
    "Cached:          5120004 kB\n"
    "@@bsdmem\n"
    "@@df\n"
    "Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
    "/dev/sda1         30830568 12345678  16900000      43% /\n"
    "@@ip\n"
    "10.0.0.5 172.17.0.1 fe80::1 10.0.0.5 \n";

// busybox: no `hostname -I`, so the `ip -o` lines; a kernel without MemAvailable.
const std::string kAlpine =
    "@@hostname\r\n"
    "alpine-edge\r\n"
    "@@osrelease\n"
    "NAME=\"Alpine Linux\"\n"
    "ID=alpine\n"
    "VERSION_ID=3.19.1\n"
    "PRETTY_NAME=\"Alpine Linux v3.19\"\n"
    "@@uname\n"
    "Linux 6.6.14-0-lts x86_64\n"
    "@@special\n"
    "@@uptime\n"
    "86400.12 170000.50\n"
    "@@loadavg\n"
    "0.15 0.20 0.18 1/98 2345\n"
    "@@cpus\n"
    "2\n"
    "@@cpustat\n"
    "cpu  1000 0 500 80000 100 0 20 0\n"
    "@@meminfo\n"
    "MemTotal:        1012340 kB\n"
    "MemFree:          400000 kB\n"
    "Cached:           200000 kB\n"
    "@@bsdmem\n"
    "@@df\n"
    "Filesystem           1024-blocks    Used Available Capacity Mounted on\n"
    "/dev/vda3              8191416   1200000   6557600  15% /\n"
    "@@ip\n"
    "2: eth0    inet 192.168.122.50/24 brd 192.168.122.255 scope global eth0\\       valid_lft forever\n"
    "3: docker0    inet 172.17.0.1/16 brd 172.17.255.255 scope global docker0\\       valid_lft forever\n";

// No os-release, sysctl records, ifconfig with the loopback.
const std::string kFreeBsd =
    "@@hostname\n"
    "fw01.example.org\n"
    "@@osrelease\n"
    "@@uname\n"
    "FreeBSD 14.0-RELEASE amd64\n"
    "@@special\n"
    "@@uptime\n"
    "{ sec = 1699996400, usec = 123456 } Tue Nov 14 21:13:20 2023\n"
    "@@loadavg\n"
    "{ 0.15 0.20 0.18 }\n"
    "@@cpus\n"
    "8\n"
    "@@cpustat\n"
    "@@meminfo\n"
    "@@bsdmem\n"
    "17095983104\n"
    "4096\n"
    "3000000\n"
    "1000000\n"
    "@@df\n"
    "Filesystem 1024-blocks    Used    Avail Capacity  Mounted on\n"
    "zroot/ROOT/default  212350000 4500000 207850000     2%    /\n"
    "@@ip\n"
    "em0: flags=8843<UP,BROADCAST,RUNNING,SIMPLEX,MULTICAST> metric 0 mtu 1500\n"
    "\tether 00:0c:29:aa:bb:cc\n"
    "\tinet 192.168.1.10 netmask 0xffffff00 broadcast 192.168.1.255\n"
    "\tinet6 fe80::20c:29ff:feaa:bbcc%em0 prefixlen 64 scopeid 0x1\n"
    "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> metric 0 mtu 16384\n"
    "\tinet 127.0.0.1 netmask 0xff000000\n";

// Nearly every line here breaks one rule, and a bad value must cost its own field and no other.
// Text before the first marker or under a nameless or unknown one is ignored. In the address line,
// an octet over 255, three or five parts, a leading zero and loopback are refused, while a prefix
// length and repeated "addr:" are stripped. The unreadable MemTotal is passed over for the later
// 2048 kB, which gives 2097152.
const std::string kGarbled =
    "stray line before any marker\n"
    "@@\r\n"
    "\xEF\xBF\xBD\x01 noise\n"
    "@@hostname\r\n"
    "   \t \r\n"
    "@@cpus\n"
    "abc 4\n"
    "@@loadavg\n"
    "1.0 nan 2.0 inf\n"
    "@@uptime\n"
    "-5.2 1\n"
    "@@ip\n"
    "999.1.1.1 1.2.3 01.2.3.4 8.8.8.8/32 addr:addr:9.9.9.9 127.0.0.1 1.2.3.4.5 8.8.8.8\n"
    "@@df\n"
    "Filesystem 1K-blocks\n"
    "tmpfs x12 -3 4\n"
    "@@meminfo\n"
    "MemTotal: lots kB\n"
    "MemTotalX: 1 kB\n"
    "MemTotal:  2048 kB\n"
    "@@cpustat\n"
    "cpu 1 2 x 3\n"
    "@@osrelease\n"
    "ID=\"'OPENSUSE-TUMBLEWEED'\"\n"
    "@@unknown\n"
    "whatever\n";

// Missing facts leave their key out, except "ips", which is written even when empty. Alpine has no
// MemAvailable, so free and cached are added: (400000 + 200000) * 1024 = 614400000. FreeBSD memory
// comes from four lines, total bytes, page size and two page counts: 4096 * (3000000 + 1000000) =
// 16384000000. Its uptime is the clock minus the boot time, 1700000000 - 1699996400 = 3600. A
// negative uptime, as in the garbled capture, becomes 0 instead of being dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, CapturedOutputTest,
    ::testing::Values(
        CapturedCase{"Debian", kDebian, 0,
                     R"j({"hostname":"srv-web01","osId":"debian","osName":"Debian GNU/Linux 12 (bookworm)",)j"
                     R"j("ips":["10.0.0.5","172.17.0.1"],"uptimeSecs":12345,"load":[0,0.01,0.05],"cpus":4,)j"
                     R"j("cpuTotal":60377929,"cpuIdle":46845166,"memTotal":8232878080,"memAvailable":6169100288,)j"
                     R"j("diskTotal":31570501632,"diskUsed":12641974272})j"},
        CapturedCase{"AlpineBusybox", kAlpine, 0,
                     R"j({"hostname":"alpine-edge","osId":"alpine","osName":"Alpine Linux v3.19",)j"
                     R"j("ips":["192.168.122.50","172.17.0.1"],"uptimeSecs":86400,"load":[0.15,0.2,0.18],"cpus":2,)j"
                     R"j("cpuTotal":81620,"cpuIdle":80100,"memTotal":1036636160,"memAvailable":614400000,)j"
                     R"j("diskTotal":8388009984,"diskUsed":1228800000})j"},
        CapturedCase{"FreeBsdStyle", kFreeBsd, 1700000000,
                     R"j({"hostname":"fw01.example.org","osId":"freebsd","osName":"FreeBSD 14.0-RELEASE amd64",)j"
                     R"j("ips":["192.168.1.10"],"uptimeSecs":3600,"load":[0.15,0.2,0.18],"cpus":8,)j"
                     R"j("memTotal":17095983104,"memAvailable":16384000000,"diskTotal":217446400000,)j"
                     R"j("diskUsed":4608000000})j"},
        CapturedCase{"Garbled", kGarbled, 0,
                     R"j({"osId":"opensuse","ips":["8.8.8.8","9.9.9.9"],"uptimeSecs":0,"memTotal":2097152})j"},
        CapturedCase{"Empty", "", 0, R"j({"ips":[]})j"},
        CapturedCase{"WindowsError", "'sh' n'est pas reconnu en tant que commande interne\r\n", 0, R"j({"ips":[]})j"}),
    [](const auto& info) { return std::string(info.param.name); });

// One rule at a time, on the smallest output that shows it.
INSTANTIATE_TEST_SUITE_P(
    Rules, CapturedOutputTest,
    ::testing::Values(
        CapturedCase{"IdPopIsUbuntu", "@@osrelease\nID=pop\n", 0, R"j({"osId":"ubuntu","ips":[]})j"},
        CapturedCase{"QuotedOpensuseLeap", "@@osrelease\nID=\"opensuse-leap\"\n", 0, R"j({"osId":"opensuse","ips":[]})j"},
        CapturedCase{"BareOpensuseLeap", "@@osrelease\nID=opensuse-leap\n", 0, R"j({"osId":"opensuse","ips":[]})j"},
        CapturedCase{"IdOlIsRedhat", "@@osrelease\n ID = ol\n", 0, R"j({"osId":"redhat","ips":[]})j"},
        CapturedCase{"IdLikeRhelCentosFedora", "@@osrelease\nID=acme\nID_LIKE=\"rhel centos fedora\"\n", 0,
                     R"j({"osId":"redhat","ips":[]})j"},
        CapturedCase{"IdLikeDebian", "@@osrelease\nID=acme\nID_LIKE=debian\n", 0, R"j({"osId":"debian","ips":[]})j"},
        CapturedCase{"ProxmoxBeforeDebian", "@@osrelease\nID=debian\n@@special\nproxmox\n", 0,
                     R"j({"osId":"proxmox","ips":[]})j"},
        CapturedCase{"RaspberryPiBeforeRaspbian", "@@osrelease\nID=raspbian\n@@special\n raspberrypi \n", 0,
                     R"j({"osId":"raspberrypi","ips":[]})j"},
        CapturedCase{"DarwinIsMacos", "@@uname\nDarwin 23.1.0 arm64\n", 0,
                     R"j({"osId":"macos","osName":"Darwin 23.1.0 arm64","ips":[]})j"},
        CapturedCase{"OpenBsdIsFreebsd", "@@uname\nOpenBSD 7.4 amd64\n", 0,
                     R"j({"osId":"freebsd","osName":"OpenBSD 7.4 amd64","ips":[]})j"},
        CapturedCase{"UnknownIdFallsToUname", "@@osrelease\nID=acme\n@@uname\nLinux 6.1.0 x86_64\n", 0,
                     R"j({"osId":"linux","osName":"Linux 6.1.0 x86_64","ips":[]})j"},
        CapturedCase{"EmptyPrettyNameIsKept", "@@osrelease\nPRETTY_NAME=\n@@uname\nLinux 6.1.0 x86_64\n", 0,
                     R"j({"osId":"linux","osName":"","ips":[]})j"},
        CapturedCase{"BootTimeAfterNow", "@@uptime\n{ sec = 1700000100, usec = 0 }\n", 1700000000, R"j({"ips":[]})j"},
        CapturedCase{"BootTimeTooLarge", "@@uptime\n{ sec = 99999999999999999999 }\n", 0, R"j({"ips":[]})j"},
        CapturedCase{"UptimeBeyondRange", "@@uptime\n1e30 1\n", 0, R"j({"ips":[],"uptimeSecs":18446744073709551615})j"},
        CapturedCase{"LoadOutOfRange", "@@loadavg\n1e400 -1e400 1e-400\n", 0, R"j({"ips":[],"load":[null,null,0]})j"},
        CapturedCase{"FourCpuCounters", "@@cpustat\ncpu 1 2 3 4\n", 0, R"j({"ips":[],"cpuTotal":10,"cpuIdle":4})j"},
        CapturedCase{"CpusWithPlus", "@@cpus\n+16\n", 0, R"j({"ips":[],"cpus":16})j"},
        CapturedCase{"MemFreeWithoutCached", "@@meminfo\nMemTotal: 4 kB\nMemFree: 2 kB\n", 0,
                     R"j({"ips":[],"memTotal":4096,"memAvailable":2048})j"},
        CapturedCase{"MeminfoBeatsBsdmem", "@@meminfo\nMemTotal: 4 kB\n@@bsdmem\n1\n2\n3\n4\n", 0,
                     R"j({"ips":[],"memTotal":4096})j"},
        CapturedCase{"BsdmemNeedsFourLines", "@@bsdmem\n1\n2\n3\n", 0, R"j({"ips":[]})j"},
        CapturedCase{"OldIfconfigAddr", "@@ip\ninet addr:192.168.1.2  Bcast:192.168.1.255  Mask:255.255.255.0\n", 0,
                     R"j({"ips":["192.168.1.2"]})j"},
        CapturedCase{"NoMarkers", "10.0.0.1\nMemTotal: 1 kB\n", 0, R"j({"ips":[]})j"}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer is driven directly here, because parsing does not fill cpu_percent or disk_label and
// could not reach all of these values.
TEST(HostInfoWriterTest, WritesEveryFieldInOrderWithExactNumberAndTextForms) {
  HostInfo h;
  h.hostname = "h\"\\\n\x01\xC3\xA9";
  h.os_id = "debian";
  h.os_name = "Debian";
  h.ips = {"10.0.0.1", "192.168.0.2"};
  // The largest 64-bit value has to come out digit for digit. A detour through double would round
  // it to 18446744073709551616.
  h.uptime_secs = std::numeric_limits<std::uint64_t>::max();
  // These values need the shortest text that reads back to the same double: 0.1 stays 0.1, 1e21
  // takes an exponent with a plus sign, and 5e-324 is the smallest positive double.
  h.load = {{0.1, 1e21, 5e-324}};
  h.cpus = std::numeric_limits<std::uint32_t>::max();
  h.cpu_total = 1;
  h.cpu_idle = 0;
  h.mem_total = 2;
  h.mem_available = 3;
  h.disk_total = 4;
  h.disk_used = 5;
  // A whole double is written without a fraction, so 100.0 gives 100.
  h.cpu_percent = 100.0;
  h.disk_label = "sda";
  EXPECT_EQ(serialize_host_info(h),
            R"j({"hostname":"h\"\\\n\u0001é","osId":"debian","osName":"Debian","ips":["10.0.0.1","192.168.0.2"],)j"
            R"j("uptimeSecs":18446744073709551615,"load":[0.1,1e+21,5e-324],"cpus":4294967295,"cpuTotal":1,)j"
            R"j("cpuIdle":0,"memTotal":2,"memAvailable":3,"diskTotal":4,"diskUsed":5,"cpuPercent":100,)j"
            R"j("diskLabel":"sda"})j");

  // JSON has no NaN or infinity. A field that is set but not finite is written as null, which
  // keeps it distinct from an unset field, whose key is absent. Small exponents get two digits, so
  // 2.5e-7 becomes 2.5e-07.
  HostInfo agent;
  agent.cpu_percent = std::numeric_limits<double>::quiet_NaN();
  agent.load = {{std::numeric_limits<double>::infinity(), -0.5, 2.5e-7}};
  EXPECT_EQ(serialize_host_info(agent), R"j({"ips":[],"load":[null,-0.5,2.5e-07],"cpuPercent":null})j");
  // An empty record still yields an object with an empty address list, so a reader can count on
  // "ips" being there.
  EXPECT_EQ(serialize_host_info(HostInfo{}), R"j({"ips":[]})j");
}

// Random outputs made of the pieces real ones have: whatever the parser makes of them, the
// writer's text reads back as the same record, keys in the writer's order.
TEST(HostInfoProperties, WhatIsParsedIsWrittenAndReadBackUnchanged) {
  // The last two entries are an unknown section name and a blank one, so lines also land in
  // sections that the parser has no use for.
  const std::vector<std::string> markers = {"@@hostname", "@@osrelease", "@@uname",   "@@special", "@@uptime",
                                            "@@loadavg",  "@@cpus",      "@@cpustat", "@@meminfo", "@@bsdmem",
                                            "@@df",       "@@ip",        "@@x",       "@@ "};
  // The words are chosen to sit on edges: 1e400 overflows a double, 18446744073709551616 is one
  // more than a 64-bit unsigned value can hold, and lone quotes, braces and equals signs leave
  // structures half open.
  const std::vector<std::string> words = {"inet", "addr:10.1.2.3", "127.0.0.1", "10.0.0.7/24", "{", "}", "sec = ",
                                          "12", "+7", "-3", "1e400", "0.25", "MemTotal:", "MemFree:", "Cached:",
                                          "ID=", "ID_LIKE=", "PRETTY_NAME=", "\"", "'", "debian", "Linux", "bsd",
                                          "Filesystem", "cpu", "\xC3\xA9", "\x7f", "\t", "18446744073709551616",
                                          "proxmox", "opensuse", "255.255.255.255", "=", "kB"};
  // Must list the writer's keys in the order it emits them. A new field has to be added here at
  // its place, or the order check below will fail on it.
  const std::vector<std::string> order = {"hostname", "osId",     "osName",       "ips",       "uptimeSecs",
                                          "load",     "cpus",     "cpuTotal",     "cpuIdle",   "memTotal",
                                          "memAvailable", "diskTotal", "diskUsed", "cpuPercent", "diskLabel"};
  // The fixed seed makes each run draw from the same number sequence, so a failing round can be
  // reproduced.
  std::mt19937 rng(20261226);
  for (int round = 0; round < 3000; ++round) {
    std::string out;
    const int lines = static_cast<int>(rng() % 30);
    for (int l = 0; l < lines; ++l) {
      // About one line in four is a marker. The others hold zero to five words, joined without a
      // space about one time in three, so tokens also run together, as in "ID=debian" or "12+7".
      if (rng() % 4 == 0) {
        out += markers[rng() % markers.size()];
      } else {
        const int n = static_cast<int>(rng() % 6);
        for (int w = 0; w < n; ++w) out += words[rng() % words.size()] + (rng() % 3 ? " " : "");
      }
      // About one line in five ends in CRLF, so both endings are mixed within one output.
      out += rng() % 5 ? "\n" : "\r\n";
    }
    const HostInfo h = parse_host_info(out, 1700000000);
    const std::string text = serialize_host_info(h);
    // With exceptions turned off, a syntax error comes back as a discarded value, and the
    // assertion can then show the offending text.
    const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    // The index only moves forward, so the keys must form a subsequence of the list. With "ips"
    // and then "load" it goes to 3 and then 5; in the reverse order it would run off the end at 15
    // and fail. The ordered JSON type matters, since the default one sorts its keys.
    std::size_t at = 0;
    for (const auto& [key, value] : j.items()) {
      while (at < order.size() && order[at] != key) ++at;
      ASSERT_LT(at, order.size()) << "key out of order: " << key << " in " << text;
    }
    ASSERT_TRUE(j.contains("ips"));
    EXPECT_EQ(j["ips"].get<std::vector<std::string>>(), h.ips);
    for (const auto& ip : h.ips) EXPECT_FALSE(ip.starts_with("127.")) << ip;
    // Sorting a copy brings equal addresses side by side, where adjacent_find sees them, and
    // leaves the record's own order alone.
    auto sorted = h.ips;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << text;
    // Presence is compared first, so an empty but set text must still have its key. The value is
    // read only when both sides have it, which keeps a mismatch a plain test failure instead of an
    // exception.
    auto same_text = [&](const char* key, const std::optional<std::string>& v) {
      EXPECT_EQ(j.contains(key), v.has_value()) << key;
      if (v && j.contains(key)) {
        EXPECT_EQ(j[key].get<std::string>(), *v);
      }
    };
    // Takes optionals of differing integer widths and compares them as 64-bit unsigned values, the
    // widest in the record, so a saturated uptime does not overflow on reading.
    auto same_number = [&](const char* key, const auto& v) {
      EXPECT_EQ(j.contains(key), v.has_value()) << key;
      if (v && j.contains(key)) {
        EXPECT_EQ(j[key].get<std::uint64_t>(), static_cast<std::uint64_t>(*v));
      }
    };
    same_text("hostname", h.hostname);
    same_text("osId", h.os_id);
    same_text("osName", h.os_name);
    same_number("uptimeSecs", h.uptime_secs);
    same_number("cpus", h.cpus);
    same_number("cpuTotal", h.cpu_total);
    same_number("cpuIdle", h.cpu_idle);
    same_number("memTotal", h.mem_total);
    same_number("memAvailable", h.mem_available);
    same_number("diskTotal", h.disk_total);
    same_number("diskUsed", h.disk_used);
    EXPECT_EQ(j.contains("load"), h.load.has_value());
    if (h.load) {
      ASSERT_EQ(j["load"].size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        // Finite loads must match exactly, with no tolerance, because the written text has to
        // identify one double. A token such as 1e400 parses to infinity and must come back as
        // null.
        const double v = (*h.load)[i];
        if (std::isfinite(v)) {
          EXPECT_EQ(j["load"][i].get<double>(), v) << text;
        } else {
          EXPECT_TRUE(j["load"][i].is_null()) << text;
        }
      }
    }
    // These two fields have no source in the script's output, so parsing must leave them unset.
    EXPECT_FALSE(j.contains("cpuPercent"));
    EXPECT_FALSE(j.contains("diskLabel"));
    // Parsing again from the same text and clock checks that the result depends on nothing else,
    // such as state left by an earlier round.
    EXPECT_EQ(serialize_host_info(parse_host_info(out, 1700000000)), text) << "the same output, the same bytes";
  }
}

// A shell test row: the raw output of the echo and whether its shell counts as POSIX.
struct ShellCase {
  const char* output;
  bool posix;
};

// An accepted line is an absolute path whose last component is a known shell name, compared with
// case. Line endings and blank lines at the end are ignored, so a login banner before the path
// does no harm, while one after it becomes the deciding line and gives false. Empty output gives
// false too.
TEST(PosixShellTest, DecidesOnTheLastNonEmptyLine) {
  const ShellCase cases[] = {
      {"/bin/sh\n", true},
      {"/bin/bash\n", true},
      {"/usr/bin/zsh\r\n", true},
      {"/bin/busybox\n", true},
      {"/usr/local/bin/mksh", true},
      {"/usr/bin/fish\n", false},
      {"/bin/csh\n", false},
      {"/bin/tcsh\n", false},
      {"bash\n", false},              // not an absolute path
      {"/bin/Bash\n", false},         // case matters
      {"/\n", false},
      {"/bin/bash\n\n  \r\n\t\n", true},  // trailing blank lines do not count
      {"Welcome to the box\n/bin/dash\n", true},
      {"/bin/bash\nWelcome\n", false},
      {"%SHELL%\r\n", false},  // a Windows server
      {"", false},
      {"\n\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_posix_shell_path_output(c.output), c.posix) << '"' << c.output << '"';
}

}  // namespace
}  // namespace hz

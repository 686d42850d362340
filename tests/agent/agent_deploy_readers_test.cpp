// The readers and validators of the deployment scripts: marker tables in the order that decides,
// the sudo mode, the last lines shown to the user, the scrubbing of secrets, user names, install
// replies and the compose end line.
#include <gtest/gtest.h>

#include "agent/agent_deploy_scripts.hpp"
#include "agent/agent_markers.hpp"

namespace hz {
namespace {

// Ends every line with a newline, the last included: lines({"A", "B"}) is "A\nB\n", the shape of a
// script's echo output.
std::string lines(std::initializer_list<const char*> ls) {
  std::string s;
  for (const char* l : ls) s += std::string(l) + "\n";
  return s;
}

TEST(AgentMarkers, AMarkerCountsOnlyAsAWholeLineWithCarriageReturnsDropped) {
  // The marker is found although the line ends in CRLF, as output from a terminal does.
  EXPECT_TRUE(has_marker_line("x\r\nHALVEX_END\r\n", "HALVEX_END"));
  // Spaces around the marker are ignored, but other text on the line is not, as the cases below
  // show.
  EXPECT_TRUE(has_marker_line("  HALVEX_END  ", "HALVEX_END"));
  EXPECT_FALSE(has_marker_line("HALVEX_ENDING\n", "HALVEX_END"));
  EXPECT_FALSE(has_marker_line("echo HALVEX_END\n", "HALVEX_END"));
  // HALVEX_SUDO is a prefix of HALVEX_SUDO_PASSWORD: a plain substring search would take a sudo
  // that asks for a password for one that does not.
  EXPECT_FALSE(has_marker_line("HALVEX_SUDO_PASSWORD\n", "HALVEX_SUDO"));
}

TEST(AgentMarkers, TheSudoModeFollowsTheFirstMatchingMarker) {
  // The first row holds two markers and expects root, so root outranks sudo. The last row has none
  // of the mode markers, and that is an answer too: no_root, not an error.
  struct Case {
    std::string out;
    SudoMode mode;
  } cases[] = {
      {lines({"HALVEX_ROOT", "HALVEX_SUDO"}), SudoMode::root},
      {lines({"HALVEX_SUDO_PASSWORD"}), SudoMode::sudo_password},
      {lines({"HALVEX_SUDO"}), SudoMode::sudo},
      {lines({"HALVEX_BEGIN", "HALVEX_END"}), SudoMode::no_root},
  };
  for (const auto& c : cases) EXPECT_EQ(sudo_mode_from_markers(c.out), c.mode) << c.out;
}

TEST(AgentMarkers, LastLinesDropMarkersAndCarriageReturnsAndKeepTheEnd) {
  // The marker line is dropped before the lines are counted: of a, b, the marker and c, the last
  // two are b and c. Counting first would leave only c. The result has no closing newline.
  EXPECT_EQ(last_lines("a\r\nb\r\nHALVEX_EXIT=1\r\nc\r\n", 2), "b\nc");
  // Output made only of markers leaves nothing to show.
  EXPECT_EQ(last_lines("HALVEX_BEGIN\nHALVEX_END\n", 3), "");
  EXPECT_EQ(last_lines("one", 8), "one");
  // An empty line inside the text is kept, while the final newline does not add one. Asking for 8
  // lines when there are fewer returns them all.
  EXPECT_EQ(last_lines("a\n\nb\n", 8), "a\n\nb");
}

TEST(AgentMarkers, ScrubbingRemovesEveryCopyOfTheSecret) {
  // The secret is replaced wherever it occurs, even inside a longer word, with eight stars each
  // time whatever its length: pwpw becomes sixteen stars.
  EXPECT_EQ(scrub_secret("pw sh: 1: pw: not found pwpw", "pw"), "******** sh: 1: ********: not found ****************");
  // An empty secret must leave the text alone, since an empty search string matches at every
  // position.
  EXPECT_EQ(scrub_secret("rien", ""), "rien");
}

TEST(NativeCheckReader, TheFirstBlockingMarkerDecides) {
  const std::string user = "alice";
  // Each row must be refused, and the message is compared whole because it is what the user reads.
  // The row with HALVEX_AGENT_EXISTS also has HALVEX_END: a check that ran to its end can still
  // block.
  struct Case {
    std::string out;
    std::string text;
  } cases[] = {
      {lines({"HALVEX_BEGIN", "HALVEX_NOT_LINUX"}), "L'agent Ombix ne fonctionne que sur Linux."},
      {lines({"HALVEX_BEGIN", "HALVEX_BAD_ARCH"}),
       "Architecture non prise en charge par l'agent natif (amd64 ou arm64) : choisissez Docker."},
      {lines({"HALVEX_BEGIN", "HALVEX_NO_SYSTEMD"}),
       "systemd est absent de cette machine : l'agent natif en a besoin. Choisissez l'agent Docker."},
      {lines({"HALVEX_BEGIN", "HALVEX_NO_ROOT"}),
       "Le compte « alice » n'est pas root et sudo n'est pas installé : l'installation de l'agent (service système) "
       "est impossible avec ce compte."},
      {lines({"HALVEX_BEGIN", "HALVEX_ROOT", "HALVEX_NO_FETCH"}),
       "Ni curl ni wget ne sont installés : installez-en un (ex. apt install curl) puis relancez."},
      {lines({"HALVEX_BEGIN", "HALVEX_ROOT", "HALVEX_CURL", "HALVEX_AGENT_EXISTS", "HALVEX_END"}),
       "Un agent Ombix est déjà présent sur cette machine (service ou conteneur). Rien n'a été modifié."},
      // Cut short: the blocking marker that came first still wins, otherwise the incomplete text.
      {lines({"HALVEX_BEGIN", "HALVEX_ROOT", "HALVEX_CURL"}), "Vérifications incomplètes sur le serveur"},
      {lines({"HALVEX_BEGIN", "HALVEX_BAD_ARCH", "garbage"}),
       "Architecture non prise en charge par l'agent natif (amd64 ou arm64) : choisissez Docker."},
  };
  for (const auto& c : cases) {
    auto r = parse_native_check(c.out, user);
    // ASSERT rather than EXPECT, so that message() is not asked of a result that unexpectedly
    // succeeded.
    ASSERT_FALSE(r.ok()) << c.out;
    EXPECT_EQ(r.message(), c.text) << c.out;
  }
}

TEST(NativeCheckReader, ACompleteCheckGivesTheFetchToolAndTheWayToRoot) {
  // These rows carry HALVEX_END. The same ROOT and CURL markers without it are refused as
  // incomplete in the test above, so the end marker is part of the contract and not decoration.
  struct Case {
    std::string out;
    FetchTool fetch;
    SudoMode mode;
  } cases[] = {
      {lines({"HALVEX_BEGIN", "HALVEX_ROOT", "HALVEX_CURL", "HALVEX_END"}), FetchTool::curl, SudoMode::root},
      {lines({"HALVEX_BEGIN", "HALVEX_SUDO", "HALVEX_WGET", "HALVEX_END"}), FetchTool::wget, SudoMode::sudo},
      {lines({"HALVEX_BEGIN", "HALVEX_SUDO_PASSWORD", "HALVEX_CURL", "HALVEX_END"}), FetchTool::curl,
       SudoMode::sudo_password},
  };
  for (const auto& c : cases) {
    auto r = parse_native_check(c.out, "bob");
    // Stops the test before r-> is used on a result that holds an error.
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->fetch, c.fetch);
    EXPECT_EQ(r->sudo, c.mode);
  }
}

TEST(DockerCheckReader, TheFirstBlockingMarkerDecides) {
  // The user name passed to the parser has to appear twice in the HALVEX_NO_ACCESS text, once as
  // the account and once in the usermod command. The last row has no blocking marker and no end
  // marker, which gives the incomplete text.
  struct Case {
    std::string out;
    std::string text;
  } cases[] = {
      {lines({"HALVEX_BEGIN", "HALVEX_NOT_LINUX"}), "L'agent Ombix ne fonctionne que sur Linux."},
      {lines({"HALVEX_BEGIN", "HALVEX_DOCKER_DOWN"}),
       "Le service Docker ne tourne pas sur cette machine (socket absent) : démarrez-le (systemctl start docker) "
       "puis relancez."},
      {lines({"HALVEX_BEGIN", "HALVEX_NO_ACCESS"}),
       "Le compte « carol » ne peut pas utiliser Docker. Il faut que le service Docker soit démarré ET que le compte "
       "soit root, membre du groupe docker (sudo usermod -aG docker carol, puis se reconnecter) ou autorisé à sudo "
       "sans mot de passe."},
      {lines({"HALVEX_BEGIN", "HALVEX_ACCESS_DIRECT", "HALVEX_NO_COMPOSE"}),
       "Docker Compose est absent : installez le paquet docker-compose-plugin puis relancez."},
      {lines({"HALVEX_BEGIN", "HALVEX_ACCESS_DIRECT", "HALVEX_COMPOSE_V2", "HALVEX_AGENT_EXISTS", "HALVEX_END"}),
       "Un agent Ombix est déjà présent sur cette machine (conteneur « halvex-ombix-agent »). Rien n'a été modifié."},
      {lines({"HALVEX_BEGIN", "HALVEX_ACCESS_DIRECT"}), "Vérifications incomplètes sur le serveur"},
  };
  for (const auto& c : cases) {
    auto r = parse_docker_check(c.out, "carol");
    ASSERT_FALSE(r.ok()) << c.out;
    EXPECT_EQ(r.message(), c.text) << c.out;
  }
}

TEST(DockerCheckReader, MissingDockerNamesTheDistributionPackagesAndNoVendorScript) {
  auto r = parse_docker_check(lines({"HALVEX_BEGIN", "HALVEX_NO_DOCKER"}), "carol");
  ASSERT_FALSE(r.ok());
  // Only the start of the message is pinned, along with the package command below, so the rest of
  // the wording may change.
  EXPECT_TRUE(r.message().starts_with("Docker n'est pas installé sur cette machine. Installez-le puis relancez"));
  EXPECT_NE(r.message().find("apt install docker.io docker-compose"), std::string::npos);
  // The advice must not tell the user to pipe a downloaded script into a root shell; the check for
  // curl on the next line covers the download half of such a command.
  EXPECT_EQ(r.message().find("| sudo sh"), std::string::npos);
  EXPECT_EQ(r.message().find("curl"), std::string::npos);
}

TEST(DockerCheckReader, TheComposeCommandAndItsSudoFollowTheMarkers) {
  // Two independent choices are covered: COMPOSE_V2 gives the command "docker compose" and
  // COMPOSE_V1 gives "docker-compose", while ACCESS_SUDO alone decides the sudo flag.
  struct Case {
    std::string out;
    std::string command;
    bool sudo;
  } cases[] = {
      {lines({"HALVEX_BEGIN", "HALVEX_ACCESS_DIRECT", "HALVEX_COMPOSE_V2", "HALVEX_END"}), "docker compose", false},
      {lines({"HALVEX_BEGIN", "HALVEX_ACCESS_SUDO", "HALVEX_COMPOSE_V1", "HALVEX_END"}), "docker-compose", true},
  };
  for (const auto& c : cases) {
    auto r = parse_docker_check(c.out, "carol");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->command, c.command);
    EXPECT_EQ(r->sudo, c.sudo);
    // Ties the parsed result to the script built from it: the second row must lead to "sudo -n
    // docker-compose up -d". With -n sudo fails instead of waiting for a password that nobody
    // would type.
    EXPECT_EQ(docker_start_script(*r).find(c.sudo ? "sudo -n " + c.command + " up -d" : c.command + " up -d") !=
                  std::string::npos,
              true);
  }
}

TEST(DockerCheckReader, TheGroupNeedSaysWhetherSudoAsksAPassword) {
  // The two group markers differ only in their ending, PASS or NOPASS, and lead to different
  // answers; output with neither gives none.
  EXPECT_EQ(need_group_from_markers(lines({"HALVEX_BEGIN", "HALVEX_NEED_GROUP_PASS"})), GroupNeed::with_password);
  EXPECT_EQ(need_group_from_markers(lines({"HALVEX_BEGIN", "HALVEX_NEED_GROUP_NOPASS"})), GroupNeed::without_password);
  EXPECT_EQ(need_group_from_markers(lines({"HALVEX_BEGIN", "HALVEX_ACCESS_DIRECT"})), GroupNeed::none);
}

TEST(UnixUserName, OnlyPortableLowerCaseNamesPass) {
  // The limits are tested from both sides: 32 characters pass and 33 do not. A name may start with
  // a lower-case letter or an underscore, but not with a digit or a hyphen; dots, hyphens and
  // digits are accepted further on. Spaces, semicolons, accented letters and the empty name are
  // refused.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"_svc.backup-1", true}, {"alice", true},           {std::string(32, 'a'), true},
      {"Alice", false},        {"1alice", false},         {std::string(33, 'a'), false},
      {"al ice", false},       {"", false},               {"élodie", false},
      {"a;rm", false},         {"-alice", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_unix_user_name(c.name).has_value(), c.ok) << c.name;
    // The script builder must refuse exactly the names the validator refuses, because the name is
    // placed unquoted in a shell command: "a;rm" would otherwise start a second one.
    EXPECT_EQ(docker_group_script(c.name).has_value(), c.ok) << c.name;
  }
  // The whole script is pinned. 2>&1 puts the errors of usermod in the captured output, </dev/null
  // keeps it from reading the shell's input, and echo has to follow directly, since $? holds the
  // status of the last command only.
  EXPECT_EQ(*docker_group_script("alice"), "usermod -aG docker alice 2>&1 </dev/null\necho HALVEX_EXIT=$?\n");
}

TEST(NativeInstallReply, OnlyAPlainUrlAndALowerHexTokenPass) {
  // Exactly 64 characters: the rows below refuse 63, and refuse 64 in upper case.
  const std::string token(64, 'a');
  const std::string good = "https://ombix.example/get";
  // The refused URLs hold a space, a single quote or a query, are too long, or use another scheme
  // than http and https. The quote matters most, as the install script puts the URL between single
  // quotes. A number as token, an absent url and a null reply must come back as errors too, not as
  // exceptions.
  struct Case {
    nlohmann::json install;
    bool ok;
  } cases[] = {
      {{{"url", good}, {"token", token}}, true},
      {{{"url", "http://10.0.0.1:8080/a_b~c/%20"}, {"token", "0123456789abcdef" + std::string(48, '0')}}, true},
      {{{"url", "https://ombix.example/get x"}, {"token", token}}, false},
      {{{"url", "https://ombix.example/get'"}, {"token", token}}, false},
      {{{"url", "https://ombix.example/get?x=1"}, {"token", token}}, false},
      {{{"url", "https://" + std::string(293, 'a')}, {"token", token}}, false},
      {{{"url", "ftp://ombix.example/get"}, {"token", token}}, false},
      {{{"url", good}, {"token", std::string(64, 'A')}}, false},
      {{{"url", good}, {"token", std::string(63, 'a')}}, false},
      {{{"url", good}, {"token", 5}}, false},
      {{{"token", token}}, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    auto r = parse_native_install_info(c.install);
    EXPECT_EQ(r.ok(), c.ok) << c.install.dump();
    if (!r) {
      // Every refusal gives the same text, whichever field was wrong.
      EXPECT_EQ(r.message(), "Réponse d'Ombix inattendue pour l'agent natif");
    }
  }
  EXPECT_TRUE(parse_native_install_info({{"url", "https://" + std::string(292, 'a')}, {"token", token}}).ok());
}

TEST(NativeInstallScript, TheTokenNeverSitsOnACommandLineAndTheDownloadIsChecked) {
  NativeInstallInfo info{"https://ombix.example/get", std::string(64, 'c')};
  // Both tools must meet the same demands; only the download command differs.
  for (FetchTool f : {FetchTool::curl, FetchTool::wget}) {
    const std::string s = native_install_script(f, info);
    // The download goes to a file named by $t and the URL stands in single quotes, so the shell
    // expands nothing in it.
    EXPECT_NE(s.find(f == FetchTool::curl ? "curl -fsSL -o \"$t\" 'https://ombix.example/get'"
                                          : "wget -q -O \"$t\" 'https://ombix.example/get'"),
              std::string::npos);
    // Neither form of feeding a download straight into a shell may appear: piped, a transfer cut
    // short could run as half a script.
    EXPECT_EQ(s.find("| sh"), std::string::npos);
    EXPECT_EQ(s.find("sh -s"), std::string::npos);
    // A failed download has its own marker, apart from the exit status reported through
    // HALVEX_EXIT.
    EXPECT_NE(s.find("HALVEX_FETCH_FAILED"), std::string::npos);
    EXPECT_NE(s.find("HALVEX_EXIT=$s"), std::string::npos);
    const std::string u = native_uninstall_script(f, info);
    EXPECT_NE(u.find("set -- --uninstall"), std::string::npos);
    // The uninstall script is built from the same info but must not contain the token anywhere.
    EXPECT_EQ(u.find(info.token), std::string::npos);
  }
}

TEST(ComposeWrite, ATextHoldingTheEndLineOrANulIsRefused) {
  // The end word is refused when it has a line to itself: in the middle of the text, with blanks
  // around it, or last without a newline. The NUL text needs its explicit length of 3, since a
  // std::string made from the bare literal would stop after the a.
  for (std::string text : std::vector<std::string>{"a: 1\nHALVEX_COMPOSE_EOF\nb: 2\n", "a\n  HALVEX_COMPOSE_EOF \t\n", "HALVEX_COMPOSE_EOF",
                           std::string("a\0b", 3)}) {
    auto r = compose_write_script(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Compose d'agent inattendu");
  }
  // The same word after other text on its line does not end anything, so it is accepted.
  EXPECT_TRUE(compose_write_script("x: HALVEX_COMPOSE_EOF\n").ok());
}

}  // namespace
}  // namespace hz

// Whole update runs: the updater binary in a fixture application folder, downloading from
// the local release server through its proxy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/release_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// The release's main.exe records where and how it was started, then ends; under the
// recording build it also marks its start in the screen's record.
const char* const new_main_exe =
    "#!/bin/sh\n"
    "[ -z \"$RECORDING_LOG\" ] || echo 'main.exe started' >> \"$RECORDING_LOG\"\n"
    "{ pwd; echo \"args=$# qpa=${QT_QPA_PLATFORM-unset}\"; } > started.tmp\n"
    "mv started.tmp started.txt\n";

const char* const release_entries = R"([
  {"name": "halvorn_release/", "mode": "755"},
  {"name": "halvorn_release/main.exe", "data": "MAIN", "mode": "755"},
  {"name": "halvorn_release/lib/core.dll", "data": "new core", "method": "deflate"},
  {"name": "halvorn_release/readme.txt", "data": "new readme", "method": "lzma"},
  {"name": "halvorn_release/config.ini", "data": "[PROXY]\nhttp = release\nhttps = release\n"},
  {"name": "halvorn_release/token.txt", "data": "release token"},
  {"name": "halvorn_release/updater/evil.txt", "data": "must not land"},
  {"name": "outside.txt", "data": "never installed"}
])";

// An application folder with its updater, its settings and its secret, before the update.
class AppFolder {
 public:
  // The files cover the rules of the clean-up. old.dll and data/user.txt have no counterpart in
  // the release and are to go; config.ini.bak has none either but stays, because its path contains
  // that of config.ini. The http proxy is empty and the https one is set, since the release is
  // fetched over https.
  explicit AppFolder(const std::string& proxy) : app_(root_.path() / "app") {
    test::write_file(app_ / "main.exe", "#!/bin/sh\nexit 0\n");
    // Written as plain text, the script could not be started without the execute bit.
    fs::permissions(app_ / "main.exe", fs::perms::owner_all);
    test::write_file(app_ / "config.ini", "[PROXY]\nhttp = \nhttps = " + proxy + "\n");
    test::write_file(app_ / "token.txt", "secret token");
    test::write_file(app_ / "config.ini.bak", "backup");
    test::write_file(app_ / "lib/core.dll", "old core");
    test::write_file(app_ / "old.dll", "from an earlier release");
    test::write_file(app_ / "data/user.txt", "made by the application");
    test::write_file(app_ / "updater/keep.txt", "the updater's own");
    fs::copy_file(UPDATER_BINARY, app_ / "updater/updater");
    fs::copy_file(RECORDING_BINARY, app_ / "updater/updater_recording");
  }

  // Trusts only `bundle` from now on.
  void trust(const std::string& bundle) {
    // The updater looks for this file beside its own binary. It is overwritten because UpdateSetup
    // has already stored a bundle when a test asks for another one.
    fs::create_directories(updater() / "certs");
    fs::copy_file(bundle, updater() / "certs/ca-bundle.pem", fs::copy_options::overwrite_existing);
  }

  // Runs one of the two builds in the updater's folder, with the environment changed by
  // `env`, offscreen unless `env` says otherwise.
  test::ProcessResult run(const std::string& binary, std::vector<std::string> env = {}) {
    // Put first so that a later entry for the same variable wins; a bare name such as
    // "QT_QPA_PLATFORM" removes the variable.
    env.insert(env.begin(), "QT_QPA_PLATFORM=offscreen");
    // The updater's folder must be the working directory: "./../config.ini", master.zip and
    // update_temp are relative paths.
    return test::run_process({(updater() / binary).string()}, updater().string(), env,
                             std::chrono::seconds(60));
  }

  // Everything of the application folder but the updater's binaries and trust store.
  Tree tree() const {
    // The binaries are large and the bundle differs between runs; keep.txt stays in the tree and
    // shows whether the updater's folder was touched.
    Tree entries = test::tree(app_);
    for (const char* own : {"updater/updater", "updater/updater_recording", "updater/certs",
                            "updater/certs/ca-bundle.pem"})
      entries.erase(own);
    return entries;
  }

  const fs::path& app() const { return app_; }
  fs::path updater() const { return app_ / "updater"; }
  fs::path log() const { return root_.path() / "screen.log"; }

  // What the screen received: the status texts and progress values, in order.
  std::vector<std::string> statuses() const { return lines("status_text "); }
  std::vector<std::string> progress() const { return lines("progress_value "); }
  std::vector<std::string> record() const { return lines(""); }

 private:
  // Returns the rest of each line that begins with `prefix`: "progress_value 20" gives "20" for
  // the prefix "progress_value ". The empty prefix matches every line. A run that recorded nothing
  // has no log and gives an empty list.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> values;
    if (!fs::exists(log())) return values;
    std::istringstream in(test::read_file(log()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    return values;
  }

  // Must stand before app_, whose path the constructor derives from it.
  test::TempDir root_;
  fs::path app_;
};

// Writes master.zip into `folder` from a generator description, in which the data "MAIN"
// stands for the release's main.exe; returns its path.
std::string make_release(const fs::path& folder, std::string entries) {
  // The script goes into a JSON string, where a raw line break or quote would end or break it.
  // These two are the only characters of new_main_exe that need escaping; a backslash added to the
  // script would need a case of its own.
  std::string escaped;
  for (char c : std::string(new_main_exe)) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  // Replaces the first "MAIN" together with its quotes, six characters in all. A description
  // without it, such as a release that lacks main.exe, is used as it stands.
  if (auto at = entries.find("\"MAIN\""); at != std::string::npos)
    entries.replace(at, 6, "\"" + escaped + "\"");
  fs::path zip = folder / "master.zip";
  test::ProcessResult made = test::run_process(
      {"/usr/bin/python3", MAKE_ZIP_SCRIPT, zip.string(), entries}, folder.string());
  // Thrown here so that a broken description shows up as such and not as a failed update.
  if (made.exit_code != 0) throw std::runtime_error("make_zip failed: " + made.err);
  return zip.string();
}

// A release server serving a release made from `entries` (null: the server's own
// 10000-byte body) in `scenario`, and an application folder whose updater trusts it.
struct UpdateSetup {
  explicit UpdateSetup(const char* entries = release_entries, std::string scenario = "")
      : server({.release_host = RELEASE_HOST,
                .archive = entries != nullptr ? make_release(work.path(), entries) : "",
                .release_scenario = std::move(scenario)}),
        folder(server.proxy_url()) {
    folder.trust(server.ca_bundle());
  }

  // Members are built in this order, and each needs the one before: the archive is written into
  // `work` before the server starts, and the folder's config.ini holds the address of the running
  // server. They are destroyed in reverse, so the archive outlives the server.
  test::TempDir work;
  test::ReleaseServer server;
  AppFolder folder;
};

// main.exe runs on after the updater has ended; wait for its record, within a limit.
std::string wait_for_start(const fs::path& record) {
  // 200 rounds of 50 ms make a limit of about 10 seconds. The script writes started.tmp and
  // renames it, so once started.txt exists its contents are complete.
  for (int i = 0; i < 200 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The empty text after the limit makes the caller's comparison fail instead of letting the test
  // hang.
  return fs::exists(record) ? test::read_file(record) : "";
}

TEST(UpdateRun, InstallsTheReleaseAndRestartsTheApplication) {
  UpdateSetup setup;
  AppFolder& folder = setup.folder;

  // No display and no platform chosen, as on a machine without a desktop.
  test::ProcessResult run =
      folder.run("updater", {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The updater prints the path of main.exe with ".." resolved, and the script's pwd has to match
  // it as well, so the expected folder is resolved too.
  const std::string app = fs::canonical(folder.app()).string();
  EXPECT_EQ(run.out,
            "Update und Bereinigung abgeschlossen.\n"
            "Versuche, " +
                app +
                "/main.exe neu zu starten...\n"
                "Neustart von " +
                app + "/main.exe erfolgreich initiiert.\n");
  // The working directory is the application folder, not the updater's. "qpa=unset" shows that the
  // choice of the offscreen platform went to Qt as an argument and did not leak into the
  // environment of main.exe.
  EXPECT_EQ(wait_for_start(folder.app() / "started.txt"), app + "\nargs=0 qpa=unset\n");
  // main.exe made this file, not the update, so it must go before the trees are compared.
  fs::remove(folder.app() / "started.txt");

  // old.dll and data/user.txt are deleted, but the emptied folder "data" stays, because the
  // clean-up deletes files and no folders. update_temp and master.zip are gone from the updater's
  // folder. The settings and the token are the old ones, not those of the release.
  EXPECT_EQ(folder.tree(),
            (Tree{
                {"config.ini", "[PROXY]\nhttp = \nhttps = " + setup.server.proxy_url() + "\n"},
                {"config.ini.bak", "backup"},
                {"data", "<dir>"},
                {"lib", "<dir>"},
                {"lib/core.dll", "new core"},
                {"main.exe", std::string(new_main_exe)},
                {"readme.txt", "new readme"},
                {"token.txt", "secret token"},
                {"updater", "<dir>"},
                {"updater/keep.txt", "the updater's own"},
            }));
  // The release records mode 755 for main.exe; the bit has to survive both the unpacking and the
  // copying, or the restart would fail.
  EXPECT_EQ(fs::status(folder.app() / "main.exe").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // An https request through a proxy opens a tunnel with CONNECT, so the proxy sees just the host
  // and the port. One record means that the whole run needed a single connection.
  std::vector<test::ProxyRecord> requests = setup.server.proxy_log();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, std::string(RELEASE_HOST) + ":443");
}

TEST(UpdateRun, ScreenShowsTheCompletionBeforeTheRestart) {
  UpdateSetup setup;
  AppFolder& folder = setup.folder;

  test::ProcessResult run =
      folder.run("updater_recording", {"RECORDING_LOG=" + folder.log().string()});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> statuses = folder.statuses();
  // Connecting, download, installation and completion make four; more come with every further
  // piece of the download. The check also guards the index size() - 2 below.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), "Verbindung zum Update-Server...");
  EXPECT_EQ(statuses[statuses.size() - 2], "Installation des Updates...");
  EXPECT_EQ(statuses.back(), "Update abgeschlossen. Anwendung wird neu gestartet...");
  EXPECT_EQ(folder.progress().back(), "100");
  // The script marks its start in the log before it makes started.txt, so after this wait the
  // record read below holds that mark.
  ASSERT_FALSE(wait_for_start(folder.app() / "started.txt").empty());

  // The completion was on screen before main.exe began.
  std::vector<std::string> record = folder.record();
  auto painted = std::find(record.begin(), record.end(),
                           "painted Update abgeschlossen. Anwendung wird neu gestartet...");
  auto started = std::find(record.begin(), record.end(), "main.exe started");
  // `started` needs this check, `painted` does not: were the completion missing, `painted` would
  // be the end and the comparison below would fail.
  ASSERT_NE(started, record.end());
  EXPECT_LT(painted, started);
  // The constructor's status is never drawn: the first frame shows the connecting status.
  auto first_paint = std::find_if(record.begin(), record.end(), [](const std::string& line) {
    return line.rfind("painted ", 0) == 0;
  });
  ASSERT_NE(first_paint, record.end());
  EXPECT_EQ(*first_paint, "painted Verbindung zum Update-Server...");
}

// update_temp is not emptied before the unpacking, so a file left there counts as part of the
// release: it is copied over the old one, and the clean-up finds a counterpart for it. After the
// installation the whole folder is removed.
TEST(UpdateRun, LeftoversOfAnEarlierRunAreInstalledWithTheRelease) {
  UpdateSetup setup;
  AppFolder& folder = setup.folder;
  test::write_file(folder.updater() / "update_temp/halvorn_release/plugins/left.dll", "left over");
  test::write_file(folder.app() / "plugins/left.dll", "old");

  test::ProcessResult run = folder.run("updater");

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(test::read_file(folder.app() / "plugins/left.dll"), "left over");
  EXPECT_FALSE(fs::exists(folder.updater() / "update_temp"));
  // The result does not matter here; the wait keeps the temporary folder in place until main.exe
  // has written into it.
  wait_for_start(folder.app() / "started.txt");
}

// Runs that end without an installation, or whose installation fails: the application
// folder stays exactly as it was.
struct Failure {
  const char* name;
  const char* scenario;  // of the release server; "" serves the release archive
  // Changes to the environment; runs whose window would stay open tell the recording build here
  // when to close it.
  std::vector<std::string> env;
  // 0 when the worker caught the error or none was thrown, 1 when the installation threw and the
  // error left the main loop.
  int exit_code;
  const char* diagnostic;   // a piece of standard output, or "" for none
  const char* last_status;  // what the screen shows at the end
  bool master_zip;          // whether master.zip is left behind
  const char* entries = release_entries;
  const char* unpacked = "";  // a file that stays in update_temp, "" for none
};

class UpdateFailure : public testing::TestWithParam<Failure> {};

TEST_P(UpdateFailure, LeavesTheApplicationFolderUnchanged) {
  const Failure& c = GetParam();
  UpdateSetup setup(c.entries, c.scenario);
  AppFolder& folder = setup.folder;
  // The constructor has already made the updater trust the server; the system's bundle takes its
  // place, and that does not know the server's certificate.
  if (std::string(c.name) == "untrusted_certificate")
    folder.trust("/etc/ssl/certs/ca-certificates.crt");
  // Taken after the bundle is settled, and before the run.
  Tree before = folder.tree();

  std::vector<std::string> env = c.env;
  env.push_back("RECORDING_LOG=" + folder.log().string());
  test::ProcessResult run = folder.run("updater_recording", env);

  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // An error that ends the run is reported as "<type>: <message>".
  if (c.exit_code == 1) {
    EXPECT_NE(run.err.find(": "), std::string::npos) << run.err;
  }
  if (*c.diagnostic) {
    EXPECT_NE(run.out.find(c.diagnostic), std::string::npos) << run.out;
  } else {
    // An empty diagnostic is a demand, not a gap: nothing at all may be written to standard
    // output, not even the line that reports a finished update.
    EXPECT_EQ(run.out, "");
  }
  ASSERT_FALSE(folder.statuses().empty());
  EXPECT_EQ(folder.statuses().back(), c.last_status);
  Tree after = folder.tree();
  // master.zip is created once the length has been read and deleted after a complete installation,
  // so it shows how far the run came.
  EXPECT_EQ(after.count("updater/master.zip") == 1, c.master_zip);
  if (*c.unpacked) {
    EXPECT_EQ(after.count(std::string("updater/update_temp/") + c.unpacked), 1u);
  }
  // What the run may leave in the updater's folder was checked above; it is taken out so that the
  // rest can be compared with the state before.
  after.erase("updater/master.zip");
  // The prefix covers the folder and all paths below it. erase returns the following element, so
  // the loop steps on by itself only when it keeps one.
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("updater/update_temp", 0) == 0 ? after.erase(it) : std::next(it);
  EXPECT_EQ(after, before);
  // The old main.exe writes no such file, so it would appear only if the release's main.exe had
  // been installed and started.
  EXPECT_FALSE(fs::exists(folder.app() / "started.txt"));
}

// For runs that fail on the worker: its error leaves the window open and the main loop running, so
// without a closing the process would not end.
const std::vector<std::string> close_after{"RECORDING_CLOSE_AFTER=3"};

// Failures before or during the download exit with 0, since the worker handles them. An empty body
// and an error page pass as finished downloads, are saved as master.zip and fail with 1 when they
// are unpacked. In the last case the damaged entry comes second, so a.txt is already in
// update_temp, yet nothing was copied to the application folder.
INSTANTIATE_TEST_SUITE_P(
    Download, UpdateFailure,
    testing::Values(
        Failure{"no_length",
                "no-length",
                {"RECORDING_CLOSE_ON=Fehler beim Herunterladen des Updates"},
                0,
                "",
                "Fehler beim Herunterladen des Updates",
                false},
        Failure{"length_not_a_number", "length-not-number", close_after, 0,
                "Ein Fehler ist aufgetreten: ", "Verbindung zum Update-Server...", false},
        Failure{"length_zero_empty_body",
                "length-zero",
                {},
                1,
                "",
                "Installation des Updates...",
                true},
        Failure{"body_cut_short", "cut-short", close_after, 0,
                "Ein Fehler ist aufgetreten: ", "Download des Updates...", true},
        Failure{"not_found_page", "not-found", {}, 1, "", "Installation des Updates...", true},
        Failure{"too_many_redirects", "redirect-31", close_after, 0,
                "Ein Fehler ist aufgetreten: ", "Verbindung zum Update-Server...", false},
        Failure{"untrusted_certificate", "", close_after, 0,
                "Ein Fehler ist aufgetreten: ", "Verbindung zum Update-Server...", false},
        Failure{"window_closed_during_download",
                "stall-body",
                {"RECORDING_CLOSE_ON=Download des Updates..."},
                0,
                "Ein Fehler ist aufgetreten: ",
                "Download des Updates...",
                true},
        Failure{"crc_mismatch_part_way",
                "",
                {},
                1,
                "",
                "Installation des Updates...",
                true,
                R"([{"name": "halvorn_release/a.txt", "data": "first"},
                    {"name": "halvorn_release/b.txt", "data": "damaged data", "corrupt": true}])",
                "halvorn_release/a.txt"}),
    [](const testing::TestParamInfo<Failure>& test_case) { return test_case.param.name; });

// The missing file surfaces as a missing section, the first thing asked of it. The proxy's log
// must be empty because the settings are read before the worker starts.
TEST(UpdateRun, WithoutConfigIniEndsBeforeAnyRequest) {
  UpdateSetup setup(nullptr);
  AppFolder& folder = setup.folder;
  fs::remove(folder.app() / "config.ini");
  Tree before = folder.tree();

  test::ProcessResult run = folder.run("updater");

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("No section: 'PROXY'"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(setup.server.proxy_log().empty());
  EXPECT_EQ(folder.tree(), before);
}

TEST(UpdateRun, ProgressFollowsTheBytesReceived) {
  // Without an archive the server sends 10000 bytes, which arrive as 4096, 4096 and 1808.
  UpdateSetup setup(nullptr);
  AppFolder& folder = setup.folder;
  test::ProcessResult run =
      folder.run("updater_recording", {"RECORDING_LOG=" + folder.log().string()});
  EXPECT_EQ(run.exit_code, 1) << "10000 pattern bytes are no ZIP archive";
  // The first 0 comes with the connecting status. Then 4096 * 50 / 10000 = 20.48 gives 20, 8192
  // gives 40.96 and so 40, and 10000 gives 50. The second 50 belongs to the installation status,
  // after which the unpacking fails.
  EXPECT_EQ(folder.progress(), (std::vector<std::string>{"0", "20", "40", "50", "50"}));
}

// The clean-up deletes the old main.exe, because the release has no counterpart for it, and the
// start then fails. restart_application catches that error and reports it on standard output, so
// the run still ends with 0.
TEST(UpdateRun, ReleaseWithoutMainExeStillEndsWell) {
  UpdateSetup setup(R"([{"name": "halvorn_release/readme.txt", "data": "only"}])");
  AppFolder& folder = setup.folder;

  test::ProcessResult run = folder.run("updater");

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Fehler beim Neustart der Anwendung: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("erfolgreich initiiert"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(folder.app() / "main.exe"));
  EXPECT_EQ(test::read_file(folder.app() / "readme.txt"), "only");
}

// The length announces the compressed size while the unpacked bytes are counted, so the quotient
// can pass 50. The property keeps such a value, and the installation status then sets it back to
// 50.
TEST(UpdateRun, CompressedTransferPassesFiftyUnchanged) {
  UpdateSetup setup(nullptr, "gzip");
  AppFolder& folder = setup.folder;
  test::ProcessResult run =
      folder.run("updater_recording", {"RECORDING_LOG=" + folder.log().string()});
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> progress = folder.progress();
  // The connecting status, at least one piece and the installation status; the index size() - 2
  // below then means the last piece.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_GT(std::stoi(progress[progress.size() - 2]), 50) << "the last piece's value";
  EXPECT_EQ(progress.back(), "50") << "the installation status";
}

}  // namespace

// The whole rebuild pipeline against a loopback HTTPS server started here
// (python3 with a certificate made by openssl; curl trusts it through
// CURL_CA_BUNDLE): download, verification, install, generation, the deferred
// script, the rebuild of a small project and the relaunch. Nothing here
// leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>

#include "launcher/rebuild/rebuild.h"
#include "launcher/rebuild/rebuild_process.h"
#include "launcher/rebuild_fixture.h"
#include "support/test_support.h"

using namespace rebuildfix;

namespace {

// The script takes four arguments: the served folder, the certificate, the key and the port file.
// It binds port 0, so the system picks a free port, and it writes the number to a temporary name
// before renaming it, so a reader that sees the port file finds the full number in it. Two kinds
// of name misbehave on purpose: "stall" announces 1000000 bytes, sends 10 and sleeps, and names
// starting with "truncated" get half their bytes before the connection closes. Requests run on
// daemon threads, so a stalled one does not hold up the next.
const char kServer[] = R"PY(import http.server, os, socketserver, ssl, sys, time
root, cert, key, portfile = sys.argv[1:5]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        name = os.path.basename(self.path)
        if name == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(600)
            return
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if name.startswith("truncated"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)PY";

// Owns the server process and the strings that the global toolchain settings point into. The
// settings take bare char pointers, so the texts have to live in members for as long as a test may
// read them. TearDown also runs after a skipped or half-finished SetUp, which is why server starts
// at -1 and root may be empty.
struct PipelineTest : ::testing::Test {
  fs::path root, served, cache, project;
  pid_t server = -1;
  std::string base;  // https://127.0.0.1:<port>/
  // Flat list of version, digest, version, digest; known points into these strings.
  std::vector<std::string> keep;
  std::vector<ToolchainKnownPack> known;
  RebuildProfile profile{};

  void SetUp() override {
    for (const char *tool : {"openssl", "curl", "python3", "cmake", "ninja", "cc"})
      if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    root = qmtest::make_temp_dir("rebuild_net");
    ASSERT_FALSE(root.empty());
    served = root / "served";
    cache = root / "cache";
    project = root / "project";
    fs::create_directories(served);
    isolate_environment(root / "home");
    ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (root / "key.pem").string(),
                   "-out", (root / "cert.pem").string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"},
                  (root / "openssl.txt").c_str()),
              0)
        << read_text(root / "openssl.txt");
    write_text(root / "server.py", kServer);
    const std::string python = find_program("python3");
    const std::string port_file = (root / "port").string();
    std::vector<std::string> args = {python, (root / "server.py").string(), served.string(),
                                     (root / "cert.pem").string(), (root / "key.pem").string(), port_file};
    std::vector<char *> argv;
    // argv borrows the buffers of args, so args must not change between here and the spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&server, python.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Waits up to 1200 x 50 ms = 60 seconds for the renamed port file.
    for (int i = 0; i < 1200 && !fs::exists(port_file); i++) usleep(50000);
    ASSERT_TRUE(fs::exists(port_file)) << "the HTTPS server did not start";
    base = "https://127.0.0.1:" + read_text(port_file) + "/";

    setenv("CURL_CA_BUNDLE", (root / "cert.pem").c_str(), 1);
    setenv("VARNEL_TOOLCHAIN_CACHE", cache.c_str(), 1);
    ToolchainSettings *s = toolchain_settings();
    // With no retries and short limits, a request to "stall" ends in seconds, although the server
    // holds it for 600.
    s->pack_retries = 0;
    s->stall_seconds = 2;
    s->metadata_max_seconds = 4;
    set_urls("pack.zip", "latest.json");

    write_project(project, "fixture_game");
    profile.rebuild_title = "Fixture Game";
    profile.build_target = "fixture_game";
    profile.exe_base = "fixture_game";
    profile.cfg_roots = 1;
  }
  void TearDown() override {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    // waitpid then reaps the server so that it does not stay behind as a zombie.
    if (server > 0) {
      kill(server, SIGTERM);
      int status;
      waitpid(server, &status, 0);
    }
    toolchain_settings_reset();
    rebuild_state_reset();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  std::string url_asset, url_meta;
  // Replaces the strings and the pointers together, since assigning to a string can move its
  // buffer and leave the old pointer dangling. base already ends in a slash, so names are given
  // without one.
  void set_urls(const std::string &asset, const std::string &meta) {
    url_asset = base + asset;
    url_meta = base + meta;
    toolchain_settings()->asset_url = url_asset.c_str();
    toolchain_settings()->metadata_url = url_meta.c_str();
  }
  // Adds a pair and rebuilds known from the start, because growing keep can move its strings and
  // invalidate the pointers taken earlier. Two calls leave four strings in keep and two packs in
  // known. Earlier pairs stay listed, so one version may appear with several digests.
  void trust(const std::string &version, const std::string &sha) {
    keep.push_back(version);
    keep.push_back(sha);
    known.clear();
    for (size_t i = 0; i + 1 < keep.size(); i += 2) known.push_back({keep[i].c_str(), keep[i + 1].c_str()});
    toolchain_settings()->known_packs = known.data();
    toolchain_settings()->known_pack_count = known.size();
  }
  // The name must be flat: the server looks up only the last part of the requested path.
  void serve(const std::string &name, const std::string &bytes) { write_text(served / name, bytes); }
};

TEST_F(PipelineTest, DownloadsInstallsGeneratesAndRebuildsAfterExit) {
  const std::string pack = make_zip(pack_entries("1.4.0"));
  serve("pack.zip", pack);
  serve("latest.json", "{\"name\":\"pack\",\"tag_name\":\"v1.5.0\"}");
  trust("1.4.0", sha256_hex(pack));
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  const fs::path rom = root / "game.sfc";
  // The length, 4321, comes back in the marker file at the end, which ties the relaunched program
  // to this ROM.
  write_text(rom, std::string(4321, 'g'));
  const fs::path script_out = root / "script_out.txt";

  // Runs in a child because the deferred script waits for the launcher to exit before it rebuilds.
  // Each step that fails returns its own code, so the value of code tells where the child stopped.
  int code = in_child([&]() -> int {
    LauncherSetup setup{};
    rebuild_setup(&setup, &profile);
    if (!rebuild_state()->project_available) return 10;
    char error[1024] = "", result[REBUILD_DIR_CAP] = "";
    // An update downloads even though the machine's own tools resolve.
    if (!setup.toolchain_install_hook(2, nullptr, error, sizeof error, nullptr, nullptr)) {
      std::fprintf(stderr, "install: %s\n", error);
      return 11;
    }
    if (std::string(rebuild_state()->pack_dir) != (cache / "latest").string()) return 12;
    // The downloaded archive is removed from "dl" once its pack is installed.
    if (fs::exists(cache / "dl" / TOOLCHAIN_ASSET_NAME)) return 13;
    char local[32], remote[32];
    // 1.5.0 is released but this program knows no digest for it.
    if (setup.toolchain_update_hook(local, sizeof local, remote, sizeof remote) != 0 ||
        std::string(local) != "1.4.0" || std::string(remote) != "v1.5.0")
      return 14;
    // The metadata is unchanged, yet the answer turns from 0 to 1: a newer release is offered only
    // when its version has a known digest.
    trust("1.5.0", std::string(64, 'c'));
    if (setup.toolchain_update_hook(local, sizeof local, remote, sizeof remote) != 1) return 15;
    RebuildProgress quiet = [](void *, float, const char *) {};
    if (!setup.generate_hook(rom.c_str(), result, sizeof result, error, sizeof error, quiet, nullptr)) {
      std::fprintf(stderr, "generate: %s\n", error);
      return 16;
    }
    // Overwrites result, which now holds the path of the script that /bin/sh runs below.
    if (!setup.schedule_hook(nullptr, result, sizeof result, error, sizeof error, nullptr, nullptr)) {
      std::fprintf(stderr, "schedule: %s\n", error);
      return 17;
    }
    // What the relaunch does once the launcher has recorded the script.
    int out = open(script_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    RebuildSpawnOptions options;
    options.cwd = rebuild_state()->project_root;
    // A session of its own lets the script live on after this child has returned.
    options.new_session = true;
    options.stdout_fd = out;
    const char *argv[] = {"/bin/sh", result, nullptr};
    int pid = -1;
    if (!rebuild_spawn(argv, options, &pid)) return 18;
    close(out);
    return 0;
  });
  ASSERT_EQ(code, 0);
  const fs::path marker = project / "relaunched.txt";
  // Code 0 shows only that the script was started. The build goes on by itself, so the marker is
  // polled for up to 3000 x 100 ms = 300 seconds, and the script's output is shown if it does not
  // appear.
  for (int i = 0; i < 3000 && !fs::exists(marker); i++) usleep(100000);
  ASSERT_TRUE(fs::exists(marker)) << read_text(script_out);
  // Started with --launcher, built from the freshly generated sources, with
  // the pack's env.sh read first.
  EXPECT_EQ(read_text(marker), "--launcher 4321 yes\n");
  const std::string out = read_text(script_out);
  EXPECT_NE(out.find("Waiting for Fixture Game to exit..."), std::string::npos) << out;
  EXPECT_NE(out.find("Configuring..."), std::string::npos) << out;
  EXPECT_NE(out.find("Starting Fixture Game..."), std::string::npos) << out;
  const std::string log = read_text(project / "build" / REBUILD_LOG_NAME);
  // rfind with position 0 can match only at the start, so the log has to begin with the
  // generator's output; the build's lines come later.
  EXPECT_EQ(log.rfind("\n==== quillmoor generate ====\nwrote 3 functions\nplain output line\n", 0), 0u) << log;
  EXPECT_NE(log.find("fixture_game"), std::string::npos) << "the build output is appended to the log";
  EXPECT_TRUE(fs::exists(cache / "latest" / TOOLCHAIN_MARKER_NAME));
}

// Each refusal is compared with a snapshot of the cache taken after a good install. The broken
// archives other than other.zip have their digests listed as known, so they pass the digest check
// and are refused by the check under test.
TEST_F(PipelineTest, RefusedDownloadsLeaveTheCacheAsItWas) {
  // A verified pack is installed already.
  const std::string installed = make_zip(pack_entries("1.4.0"));
  trust("1.4.0", sha256_hex(installed));
  write_text(root / "installed.zip", installed);
  fs::create_directories(cache);
  char error[1024] = "";
  ASSERT_EQ(toolchain_unpack((root / "installed.zip").c_str(), (cache / "latest").c_str(), error, sizeof error), 1)
      << error;
  const auto before = snapshot(cache);

  const std::string other = make_zip(pack_entries("1.4.1"));
  serve("other.zip", other);
  const std::string mislabelled = make_zip(pack_entries("1.6.0"));
  serve("mislabelled.zip", mislabelled);
  trust("1.4.0", sha256_hex(mislabelled));  // the digest of 1.4.0, the contents of 1.6.0
  std::vector<Entry> linked = pack_entries("1.4.0");
  // Mode 0120777 marks a symbolic link, and the entry's data is its target.
  linked.push_back({"bin/cc", "/bin/sh", 0120777});
  const std::string with_link = make_zip(linked);
  serve("linked.zip", with_link);
  trust("1.4.0", sha256_hex(with_link));
  std::vector<Entry> climbing = pack_entries("1.4.0");
  climbing.push_back({"../outside.txt", "x", 0100644});
  const std::string with_climb = make_zip(climbing);
  serve("climbing.zip", with_climb);
  trust("1.4.0", sha256_hex(with_climb));
  // The complete, trusted pack: the server cuts it in half, so the transfer itself fails and not
  // the digest.
  serve("truncated.zip", installed);

  // curl exits with 18 for a partial transfer, 28 for a timeout and 22 for an HTTP error such as
  // the 404 for missing.zip.
  struct Case {
    const char *asset;
    const char *message;
  } cases[] = {
      {"other.zip", "failed verification"},
      {"mislabelled.zip", "does not match its verified release 1.4.0"},
      {"linked.zip", "link or special file: bin/cc"},
      {"climbing.zip", "unsafe ZIP path: ../outside.txt"},
      {"truncated.zip", "(curl exit 18)"},
      {"stall", "(curl exit 28)"},
      {"missing.zip", "(curl exit 22)"},
  };
  for (const Case &c : cases) {
    set_urls(c.asset, "latest.json");
    // Cleared so that the message of the previous case cannot satisfy this one.
    error[0] = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toolchain_install(2, nullptr, error, sizeof error, nullptr, nullptr), 0) << c.asset;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(std::string(error).find(c.message), std::string::npos) << c.asset << ": " << error;
    // Wide enough for a slow machine, yet far below the 600 seconds of the stalled answer.
    EXPECT_LT(seconds, 90.0) << c.asset;
    EXPECT_EQ(snapshot(cache), before) << c.asset;
    EXPECT_FALSE(fs::exists(root / "outside.txt"));
  }
  // A plain-text address is never fetched.
  url_asset = "http://127.0.0.1:1/pack.zip";
  toolchain_settings()->asset_url = url_asset.c_str();
  EXPECT_EQ(toolchain_install(2, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_NE(std::string(error).find("non-https"), std::string::npos) << error;
  EXPECT_EQ(snapshot(cache), before);
}

TEST_F(PipelineTest, UpdateCheckReadsTheReleaseMetadata) {
  const std::string installed = make_zip(pack_entries("1.4.0"));
  trust("1.4.0", sha256_hex(installed));
  trust("1.5.0", std::string(64, 'e'));
  write_text(root / "installed.zip", installed);
  fs::create_directories(cache);
  char error[512] = "";
  ASSERT_EQ(toolchain_unpack((root / "installed.zip").c_str(), (cache / "latest").c_str(), error, sizeof error), 1)
      << error;
  serve("newer.json", "{\"tag_name\":\"v1.5.0\"}");
  serve("same.json", "{\"tag_name\":\"1.4.0\"}");
  serve("spaced.json", "{\"tag_name\": \"v1.5.0\"}");
  serve("unknown.json", "{\"tag_name\":\"v2.0\"}");
  // Result 1 needs a release that is newer and known. 2.0 is newer but has no digest, so the
  // result is 0 while its tag is still reported. In spaced.json the blank after the colon hides
  // the tag, which leaves remote empty just as a failed request does.
  struct Case {
    const char *meta;
    int result;
    const char *remote;
  } cases[] = {
      {"newer.json", 1, "v1.5.0"}, {"same.json", 0, "1.4.0"}, {"spaced.json", 0, ""},
      {"unknown.json", 0, "v2.0"}, {"missing.json", 0, ""},   {"stall", 0, ""},
  };
  for (const Case &c : cases) {
    set_urls("pack.zip", c.meta);
    // Both start as "x", so an empty remote proves that the call cleared it.
    char local[32] = "x", remote[32] = "x";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toolchain_check_update(local, sizeof local, remote, sizeof remote), c.result) << c.meta;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The local version is filled in even when the metadata cannot be fetched.
    EXPECT_STREQ(local, "1.4.0") << c.meta;
    EXPECT_STREQ(remote, c.remote) << c.meta;
    EXPECT_LT(seconds, 60.0) << c.meta;
    // The fetched metadata is temporary and must be gone after success and failure alike.
    EXPECT_FALSE(fs::exists(cache / "dl/latest.json")) << c.meta;
  }
}

}  // namespace

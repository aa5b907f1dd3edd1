#pragma once
// A PostgreSQL server of a test's own: initdb and pg_ctl in a temporary folder, listening
// on a Unix socket in that folder alone (no TCP port), so that two tests, or two
// worktrees' test runs, never meet. Run as root, the tests run the server as nobody, the
// folder made that user's: PostgreSQL refuses to run as root. The role `velnor` is the
// server's superuser, trusted on the socket; every other role signs in with a password.
#include <fcntl.h>
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velnor::test_support {

class PgServer {
 public:
  // The folder of the server's programs (initdb, pg_ctl, postgres, psql); nothing when
  // they are not installed.
  static std::optional<std::filesystem::path> binaries() {
    glob_t found{};
    std::optional<std::filesystem::path> folder;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
      folder = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path();
    ::globfree(&found);
    if (folder && !std::filesystem::exists(*folder / "initdb")) folder.reset();
    return folder;
  }

  // What a test says when it skips for want of the server.
  static constexpr const char* missing =
      "PostgreSQL's server programs are not installed (scripts/setup.sh installs the "
      "package postgresql): the ledger's tests need a real server";

  PgServer() : bin_(*binaries()), data_(dir_ / "data") {
    if (::geteuid() == 0) {
      std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::others_exec);
      run_as_server({"chown", "-R", "nobody:nogroup", dir_.path().string()}, true);
    }
    run_as_server({(bin_ / "initdb").string(), "--no-sync", "-U", "velnor", "--auth-local=trust",
                   "--auth-host=reject", "-E", "UTF8", "--locale=C", "-D", data_.string()});
    write_server_file("pg_hba.conf",
                      "local all velnor trust\nlocal all all scram-sha-256\n");
    start();
    psql("postgres", "CREATE DATABASE line");
  }

  ~PgServer() {
    if (running_) run_as_server({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m",
                                 "immediate", "-w", "stop"}, false, true);
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The socket's folder.
  std::string host() const { return dir_.path().string(); }

  // A libpq URI of the database `db` as `user`.
  std::string uri(const std::string& user = "velnor", const std::string& db = "line") const {
    return "postgresql:///" + db + "?host=" + host() + "&user=" + user;
  }

  // pg_ctl start and stop: each returns once the server is up, or down.
  void start() {
    run_as_server({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-l",
                   (dir_ / "server.log").string(), "-w", "-o",
                   "-k " + host() + " -c listen_addresses= -c fsync=off", "start"});
    running_ = true;
  }
  void stop() {
    run_as_server({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "fast", "-w", "stop"});
    running_ = false;
  }

  // `sql` through psql as `user` (the superuser by default) in `db`, its rows as lines
  // of fields joined by '|'; throws when psql fails.
  std::string psql(const std::string& db, const std::string& sql,
                   const std::string& user = "velnor", const std::string& password = "") const {
    const std::string out = (dir_ / "psql.out").string();
    std::vector<std::string> words{(bin_ / "psql").string(), "-X", "-q", "-A", "-t", "-v",
                                   "ON_ERROR_STOP=1", "-d", uri(user, db), "-c", sql};
    if (!password.empty()) words.insert(words.begin(), {"env", "PGPASSWORD=" + password});
    const int status = run(words, out, !password.empty());
    std::string text = read_file(out);
    if (status != 0) throw std::runtime_error("psql failed: " + sql + "\n" + text);
    return text;
  }
  std::string sql(const std::string& text) const { return psql("line", text); }

  // The server's log, for a test's failure message.
  std::string log() const { return read_file(dir_ / "server.log"); }

 private:
  // A file of the data folder, written by this side and made the server's.
  void write_server_file(const std::string& name, const std::string& text) const {
    dir_.write("data/" + name, text);
    if (::geteuid() == 0) run_as_server({"chown", "nobody:nogroup", (data_ / name).string()}, true);
  }

  // A program as the server's user: nobody when this is root, else this user.
  void run_as_server(std::vector<std::string> words, bool as_root = false,
                     bool quiet_failure = false) const {
    if (::geteuid() == 0 && !as_root) {
      words.insert(words.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups", "--"});
    }
    const std::string out = (dir_ / "command.out").string();
    const int status = run(words, out, true);
    if (status != 0 && !quiet_failure)
      throw std::runtime_error(words.front() + " failed: " + read_file(out));
  }

  // `words` (a program on PATH or a path) with its output into `out`; its exit status.
  static int run(const std::vector<std::string>& words, const std::string& out, bool search) {
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      // The server's user must be able to stand in the working folder.
      if (::chdir("/") != 0) ::_exit(126);
      if (search) ::execvp(argv[0], argv.data());
      else ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path data_;
  bool running_ = false;
};

}  // namespace velnor::test_support

// A child process for tests that drive one of our executables: started with
// posix_spawn, HOME set to a folder of the test's choosing (XDG_DATA_HOME
// removed), SIGPIPE at its default as an MCP client would start it. Standard
// input is a pipe; standard output and standard error go either to pipes that
// the helper drains while it writes (so neither side can block) or to files.
//
// Destroying a Child that is still running kills it (SIGKILL) and reaps it, so
// a failed assertion never leaves a process behind. One thread per Child.
//
// Not platform::ChildProcess: that one gives the child /dev/null as input and
// the parent's environment, while a test must write the child's input, choose
// its HOME and send it signals. Not bench::Child either: the benchmarks feed a
// flood from a writer thread while another reads, which no test needs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace velto::test {

class Child {
 public:
  struct Options {
    std::vector<std::string> arguments;  // after argv[0]
    std::string home;
    std::vector<std::string> environment;  // "NAME=value", replacing the inherited value
    // Empty: a pipe, read by this helper. Otherwise the file that receives it.
    std::string stdoutFile;
    std::string stderrFile;
    // Standard output is a pipe whose reading end is closed at once: a reader
    // that has gone away.
    bool closeStdout = false;
  };

  Child(const std::string& executable, const Options& options) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    in_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    int ends[2] = {-1, -1};  // the child's ends of the output pipes
    for (int stream : {1, 2}) {
      const std::string& file = stream == 1 ? options.stdoutFile : options.stderrFile;
      if (!file.empty()) {
        posix_spawn_file_actions_addopen(&actions, stream, file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        continue;
      }
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      (stream == 1 ? out_ : err_) = p[0];
      ends[stream - 1] = p[1];
      posix_spawn_file_actions_adddup2(&actions, p[1], stream);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto replaced = [&](std::string_view name) { return entry.starts_with(name); };
      if (!replaced("HOME=") && !replaced("XDG_DATA_HOME=") &&
          std::none_of(
              options.environment.begin(), options.environment.end(),
              [&](const std::string& e) { return replaced(e.substr(0, e.find('=') + 1)); }))
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + options.home);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{executable};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int rc = posix_spawn(&pid_, executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
    if (rc != 0) {
      pid_ = -1;
      closeAll();
      throw std::runtime_error("cannot start " + executable);
    }
    if (options.closeStdout && out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

  ~Child() {
    closeAll();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Writes every byte to standard input, draining the output pipes meanwhile.
  // A child that stops reading for `timeout` seconds is a hang: throws.
  void write(std::string_view bytes, double timeout = 30) {
    while (!bytes.empty() && in_ >= 0) {
      if (!pump(true, timeout)) throw std::runtime_error("the child stopped reading its input");
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        closeInput();  // the child has gone; what it wrote tells the test why
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads until `lines` complete lines wait to be taken, or the output ends.
  // False when nothing arrived for `timeout` seconds (the child hangs).
  bool waitForLines(std::size_t lines, double timeout = 30) {
    while (out_ >= 0 && lfs_ < lines)
      if (!pump(false, timeout)) return false;
    return lfs_ >= lines;
  }

  // Removes and returns the complete lines received so far (without LFs).
  std::vector<std::string> takeLines() {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = out_text_.find('\n', start)) != std::string::npos; start = lf + 1)
      lines.push_back(out_text_.substr(start, lf - start));
    out_text_.erase(0, start);
    lfs_ -= lines.size();
    return lines;
  }

  // Closes standard input, reads both outputs to their end and reaps the
  // child: its exit status, or 128 + the signal that ended it; -1 when it did
  // not end within `timeout` seconds (it is then killed).
  int finish(double timeout = 30) {
    closeInput();
    while (out_ >= 0 || err_ >= 0)
      if (!pump(false, timeout)) return killNow();
    return wait(timeout);
  }

  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits for the child to end, draining its pipes: as finish().
  int wait(double timeout = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return killNow();
      if (out_ >= 0 || err_ >= 0)
        pump(false, 0.02);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (out_ >= 0 || err_ >= 0) pump(false, 1);  // what is left after the exit
    return status_;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

 private:
  // One poll over the open pipes; false when nothing happened in `timeout`.
  bool pump(bool wantWrite, double timeout) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (wantWrite && in_ >= 0) fds.push_back({in_, POLLOUT, 0});
    if (fds.empty()) return true;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout * 1000));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (const auto& p : fds) {
      if (p.fd == in_ || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const bool isOut = p.fd == out_;
      if (n > 0) {
        std::string& sink = isOut ? out_text_ : err_text_;
        sink.append(buffer, static_cast<std::size_t>(n));
        if (isOut) lfs_ += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
      } else {
        ::close(p.fd);
        (isOut ? out_ : err_) = -1;
      }
    }
    return true;
  }

  int killNow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    closeAll();
    return -1;
  }

  void closeAll() {
    for (int* fd : {&in_, &out_, &err_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  std::size_t lfs_ = 0;  // LFs in out_text_
  int status_ = -1;
};

}  // namespace velto::test

/*
 * Tests drive the sinks through the public LogEvent and LogApplicationError and then read back
 * what each sink produced. The file sink is read from its JSON-lines file and standard error
 * through CapturedOutput. For the journal and syslog, a forked child mounts a tmpfs over the
 * directory that holds their socket, binds its own datagram socket there and pipes every datagram
 * it receives back to the parent. Tests that need a private mount namespace are skipped where the
 * system refuses one.
 */
#include "platform/linux/event_sinks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/linux/testing/captured_output.h"
#include "platform/linux/testing/scoped_config.h"
#include "platform/system.h"
#include "testing/real_system.h"
#include "support/errors.h"
#include "support/event_log.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;
using namespace std::string_literals;

std::vector<std::string> ReadLines(const std::string& path) {
  // Binary mode passes bytes through unchanged, and lines split only on '\n'. An event whose text
  // contained a newline therefore stays on one line only if the sink escaped it.
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Checks the "time" member of a JSON event line (RFC 3339 UTC, close to now) and returns
// the line without it.
std::string WithoutTime(const std::string& line) {
  const std::string head = "{\"time\":\"";
  // The 25 is the 24-character timestamp plus its closing quote. A short or foreign line is
  // returned tagged "bad line" so that the EXPECT_EQ that follows fails and shows it.
  if (!line.starts_with(head) || line.size() < head.size() + 25) return "bad line: " + line;
  const std::string time = line.substr(head.size(), 24);
  tm fields{};
  const char* end = strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
  // strptime stops after the seconds, leaving ".mmmZ": exactly 5 characters, of which the first
  // and last are checked.
  EXPECT_TRUE(end != nullptr && std::string_view(end).size() == 5 && end[0] == '.' && end[4] == 'Z')
      << time;
  // timegm reads the fields as UTC; the stamp must lie within 5 seconds of the test's clock.
  EXPECT_LE(std::abs(std::difftime(timegm(&fields), std::time(nullptr))), 5.0) << time;
  // What remains starts at the comma that follows the time member.
  return line.substr(head.size() + 25);
}

// The sinks a test chooses end with it.
class EventSinksTest : public ::testing::Test {
 protected:
  testing::ScopedConfig settings_;
};

TEST_F(EventSinksTest, SpecsNameOneSink) {
  const pollwick::testing::TempDir dir("pollwick-events");
  // Each of these is accepted; the file name creates "e" in the temporary directory.
  for (const std::string& sink_name : {"journal"s, "syslog"s, "stderr"s, "file:" + dir.File("e")}) {
    EXPECT_NO_THROW(ConfigureEventSinks(sink_name)) << sink_name;
  }
  for (const std::string& sink_name :
       {""s, "Journal"s, "file"s, "file:"s, "syslog,stderr"s, "file:" + dir.File("no/e")}) {
    EXPECT_THROW(ConfigureEventSinks(sink_name), EPollwickError) << sink_name;
  }
}

TEST_F(EventSinksTest, FileSinkWritesOneJsonObjectPerEvent) {
  const pollwick::testing::TempDir dir("pollwick-events");
  const std::string path = dir.File("events.jsonl");
  ConfigureEventSinks("file:" + path);
  // The expected lines pair the arguments 0, 1 and 2 with the levels information, warning and
  // error.
  LogEvent(RealSystem(), "Pollwick has stopped", 0);
  LogEvent(RealSystem(), "CollectData failed", 1);
  // The s suffix keeps the embedded NUL and "end"; a plain char literal would stop at \0.
  LogEvent(RealSystem(), "q\"b\\s\x01\n\x7F\xE9\0end"s, 2);
  LogEvent(RealSystem(), "not written", 3);
  LogApplicationError(RealSystem(), "Asynchronous socket error 104");

  const std::vector<std::string> lines = ReadLines(path);
  const std::string exe = RealSystem().ExecutableFileName();
  const std::vector<std::string> expected = {
      R"(,"source":"Pollwick","level":"information","id":1073872897,"message":"Pollwick has stopped"})",
      R"(,"source":"Pollwick","level":"warning","id":2147614723,"message":"CollectData failed"})",
      R"(,"source":"Pollwick","level":"error","id":3221356546,)"
      R"("message":"q\"b\\s\u0001\u000A\u007F\u00E9\u0000end"})",
      R"(,"source":")" + exe +
          R"(","level":"error","id":0,"message":"Asynchronous socket error 104"})",
  };
  // ASSERT, so the loop below never indexes past the shorter vector.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(WithoutTime(lines[i]), expected[i]);
}

TEST_F(EventSinksTest, AFileThatCannotBeOpenedFailsTheRegistration) {
  const pollwick::testing::TempDir dir("pollwick-events");
  const std::string sub = dir.File("sub");
  // Configuration succeeds because ParseSink opens (and so creates) the file. remove_all then
  // deletes the file and its directory, so the next open fails.
  mkdir(sub.c_str(), 0700);
  ConfigureEventSinks("file:" + sub + "/events.jsonl");
  std::filesystem::remove_all(sub);
  try {
    LogEvent(RealSystem(), "lost", 0);
    FAIL() << "no error";
  } catch (const ENTLogError& error) {
    EXPECT_STREQ(error.what(), "Unable to register application.");
  }
  // The failed open with O_CREAT did not create the directory again.
  EXPECT_FALSE(std::filesystem::exists(sub));
}

TEST_F(EventSinksTest, StderrSinkEscapesControlBytes) {
  ConfigureEventSinks("stderr");
  testing::CapturedOutput captured(STDERR_FILENO);
  // The literal is split after "\xC2\x9B" because a hex escape takes every hex digit that follows,
  // and "\x9B31" would be a single escape. ESC, the newline and both bytes of the C1 character are
  // escaped, while \xE9 and the no-break space \xC2\xA0 pass unchanged.
  LogEvent(RealSystem(), "red \x1B[31mtext\nfake line \xE9 \xC2\x9B" "31m \xC2\xA0", 1);
  EXPECT_EQ(captured.Text(),
            "Pollwick warning 0x80020003: red \\x1B[31mtext\\x0Afake line \xE9 "
            "\\xC2\\x9B31m \xC2\xA0\n");
}

// Runs `log` in a child process with a private mount namespace in which a fresh tmpfs
// covers `mount_dir` and a datagram socket listens at `socket_path`; returns what arrived
// there. nullopt when this system allows no private mount namespace.
std::optional<std::vector<std::string>> CaptureDatagrams(const std::string& mount_dir,
                                                         const std::string& socket_path,
                                                         const std::function<void()>& log) {
  int pipe_fds[2];
  // A pipe is needed because whatever the child collects lives in its own memory.
  if (pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // Making "/" private recursively keeps the tmpfs mount from propagating out of the child's
    // namespace. Exit status 77 tells the parent that the namespace was refused.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_dir.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    // The fresh tmpfs is empty, so the socket's parent directories have to be created.
    std::filesystem::create_directories(std::filesystem::path(socket_path).parent_path());
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, leaving the final zero from value
    // initialization as the terminator.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    // The sinks run only after the bind, so everything they send is queued on this socket.
    log();
    char buffer[65536];
    // With MSG_DONTWAIT, recv returns -1 once the queue is empty, which ends the loop instead of
    // blocking.
    for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
      const uint32_t size = static_cast<uint32_t>(n);
      // Each datagram is framed as a 4-byte length followed by its bytes.
      if (write(pipe_fds[1], &size, sizeof size) != sizeof size ||
          write(pipe_fds[1], buffer, size) != n) {
        _exit(1);
      }
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::vector<std::string> datagrams;
  uint32_t size;
  // The parent drains the pipe until the child's exit closes it, and only then waits. This way the
  // child cannot block on a full pipe while the parent is inside waitpid.
  while (read(pipe_fds[0], &size, sizeof size) == sizeof size) {
    std::string datagram(size, '\0');
    if (read(pipe_fds[0], datagram.data(), size) != static_cast<ssize_t>(size)) break;
    datagrams.push_back(datagram);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Status 77 becomes nullopt, which the callers turn into a skipped test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  // Any other status fails the test: 1 for a bind or pipe failure, or 3 from
  // JournalMissingFailsTheRegistration.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return datagrams;
}

// Fields of a journal datagram: "KEY=value\n", or "KEY\n" + 64-bit length + bytes + "\n".
std::map<std::string, std::string> JournalFields(std::string_view datagram) {
  std::map<std::string, std::string> fields;
  while (!datagram.empty()) {
    const size_t newline = datagram.find('\n');
    const size_t equals = datagram.find('=');
    // An '=' before the first newline marks the plain form. When the line has no '=', find returns
    // npos, which is greater than any newline position, so the binary branch is taken.
    if (equals < newline) {
      fields[std::string(datagram.substr(0, equals))] =
          datagram.substr(equals + 1, newline - equals - 1);
      datagram.remove_prefix(newline + 1);
    } else {
      const std::string key(datagram.substr(0, newline));
      uint64_t size = 0;
      // The 8 length bytes are little-endian, and reading from the highest one down builds the
      // value: bytes 09 00 00 00 00 00 00 00 give 9.
      for (int i = 7; i >= 0; --i) {
        size = size << 8 | static_cast<unsigned char>(datagram[newline + 1 + i]);
      }
      fields[key] = datagram.substr(newline + 9, size);
      // Skips the key and its newline, the 8 length bytes, the value and its trailing newline.
      datagram.remove_prefix(newline + 9 + size + 1);
    }
  }
  return fields;
}

TEST_F(EventSinksTest, JournalFieldsCarryLevelSourceAndIdentifier) {
  // The tmpfs over /run hides the real journal socket, so JournalSink's stat finds the test socket
  // instead.
  const auto datagrams = CaptureDatagrams("/run", "/run/systemd/journal/socket", [] {
    ConfigureEventSinks("journal");
    LogEvent(RealSystem(), "started", 0);
    // The newline reaches the journal intact; JournalFields decodes the length-prefixed form used
    // for such values.
    LogEvent(RealSystem(), "two\nlines", 1);
    LogEvent(RealSystem(), "failed", 2);
    LogApplicationError(RealSystem(), "escaped");
  });
  if (!datagrams) GTEST_SKIP() << "no private mount namespace";
  ASSERT_EQ(datagrams->size(), 4u);
  const std::string exe = RealSystem().ExecutableFileName();
  const std::map<std::string, std::string> expected[] = {
      {{"MESSAGE", "started"},
       {"PRIORITY", "6"},
       {"SYSLOG_IDENTIFIER", "Pollwick"},
       {"POLLWICK_EVENT_ID", "1073872897"}},
      {{"MESSAGE", "two\nlines"},
       {"PRIORITY", "4"},
       {"SYSLOG_IDENTIFIER", "Pollwick"},
       {"POLLWICK_EVENT_ID", "2147614723"}},
      {{"MESSAGE", "failed"},
       {"PRIORITY", "3"},
       {"SYSLOG_IDENTIFIER", "Pollwick"},
       {"POLLWICK_EVENT_ID", "3221356546"}},
      {{"MESSAGE", "escaped"},
       {"PRIORITY", "3"},
       {"SYSLOG_IDENTIFIER", exe},
       {"POLLWICK_EVENT_ID", "0"}},
  };
  for (size_t i = 0; i < datagrams->size(); ++i) {
    EXPECT_EQ(JournalFields((*datagrams)[i]), expected[i]) << i;
  }
}

TEST_F(EventSinksTest, JournalMissingFailsTheRegistration) {
  // Nothing is bound at the journal socket path, so JournalSink::Usable is false and registration
  // throws.
  const auto datagrams = CaptureDatagrams("/run", "/run/elsewhere/socket", [] {
    ConfigureEventSinks("journal");
    try {
      LogEvent(RealSystem(), "lost", 0);
      // This exit is reached only if nothing was thrown; status 3 then fails the check in
      // CaptureDatagrams.
      _exit(3);
    } catch (const ENTLogError&) {
    }
  });
  if (!datagrams) GTEST_SKIP() << "no private mount namespace";
  EXPECT_TRUE(datagrams->empty());
}

TEST_F(EventSinksTest, SyslogUsesTheSourceAsIdentAndTheLevelAsPriority) {
  // /dev/log is the socket that the C library's syslog(3) sends to.
  const auto datagrams = CaptureDatagrams("/dev", "/dev/log", [] {
    ConfigureEventSinks("syslog");
    LogEvent(RealSystem(), "started", 0);
    // The expected text shows the tab escaped as \x09.
    LogEvent(RealSystem(), "tab\there", 1);
    LogApplicationError(RealSystem(), "escaped");
  });
  if (!datagrams) GTEST_SKIP() << "no private mount namespace";
  ASSERT_EQ(datagrams->size(), 3u);
  const std::string exe = RealSystem().ExecutableFileName();
  // <facility daemon (3) * 8 + priority>, then time, "ident[pid]: " and the text.
  const std::pair<std::string, std::string> expected[] = {
      {"<30>", "Pollwick[0]: started"},
      {"<28>", "Pollwick[0]: tab\\x09here"},
      {"<27>", exe + "[0]: escaped"},
  };
  for (size_t i = 0; i < datagrams->size(); ++i) {
    std::string datagram = (*datagrams)[i];
    // The prefix checks the facility and priority.
    EXPECT_TRUE(datagram.starts_with(expected[i].first)) << datagram;
    // The child's pid is not known here; compare with it replaced by 0.
    const size_t open = datagram.find('[');
    const size_t close = datagram.find(']', open);
    ASSERT_NE(close, std::string::npos) << datagram;
    // The pid between the brackets is replaced by 0 before the text is compared.
    datagram.replace(open + 1, close - open - 1, "0");
    EXPECT_TRUE(datagram.ends_with(" " + expected[i].second)) << datagram;
  }
}

}  // namespace
}  // namespace pollwick::platform

/*
 * Implements the four kinds of sink and the process-wide choice among them. Each EventSink reports
 * whether it can be written now and opens an EventSinkWriter for one source; the writer formats an
 * EventRecord and sends it as journal fields, a syslog(3) message, a line on standard error or a
 * JSON line appended to a file. SinkState keeps the chosen sinks behind one mutex;
 * ActiveEventSinks installs the default on first use unless ConfigureEventSinks or
 * SetEventSinkChoice chose earlier. Callers receive copies of the shared pointers, so replacing
 * the choice never destroys a sink that is still in use.
 */
#include "platform/linux/event_sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#define SD_JOURNAL_SUPPRESS_LOCATION  // the code location of this writer tells nothing
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/linux/event_lines.h"
#include "platform/linux/os_error.h"
#include "platform/linux/scoped_fd.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

// JournalSink only checks that this socket exists; the actual sending is left to sd_journal_sendv.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// Writes all of `bytes` with as few write calls as the system allows; gives up on an error.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // An interrupted call is retried; a partial write advances through the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also ends the loop, because retrying it could spin forever; the rest of the
    // event is dropped.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Used for both the journal PRIORITY field and syslog. Any type other than error or warning is
// sent as informational.
int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::kError:
      return LOG_ERR;
    case EventType::kWarning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// The current time in RFC 3339, UTC, with milliseconds.
std::string Rfc3339Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  // strftime writes 19 characters for the date and time.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The nanoseconds are cut down to milliseconds, e.g. 123456789 ns gives ".123Z", for 24
  // characters in all, well within the 40-byte buffer.
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

class JournalWriter : public EventSinkWriter {
 public:
  void Write(const EventRecord& event) override {
    // sd_journal_sendv takes fields with any bytes, NUL and line breaks included.
    const std::string fields[] = {
        "MESSAGE=" + std::string(event.text),
        "PRIORITY=" + std::to_string(SyslogPriority(event.type)),
        "SYSLOG_IDENTIFIER=" + std::string(event.source),
        "POLLWICK_EVENT_ID=" + std::to_string(event.event_id),
    };
    // The vectors point into `fields`, which stay alive until the send below returns. The
    // const_cast is needed because iov_base is not const.
    iovec vectors[std::size(fields)];
    for (size_t i = 0; i < std::size(fields); ++i) {
      vectors[i] = {const_cast<char*>(fields[i].data()), fields[i].size()};
    }
    sd_journal_sendv(vectors, static_cast<int>(std::size(vectors)));
  }
};

class JournalSink : public EventSink {
 public:
  bool Usable() const override {
    struct stat info;
    // Only the presence of a socket file is checked; nothing is connected here.
    return stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
  }
  std::unique_ptr<EventSinkWriter> Open() const override {
    // The check is repeated so that a socket that has vanished since registration makes OpenSource
    // return nullptr.
    if (!Usable()) return nullptr;
    return std::make_unique<JournalWriter>();
  }
};

// openlog() keeps process-wide state, so each event holds the lock from openlog to closelog.
std::mutex g_syslog_mutex;

class SyslogWriter : public EventSinkWriter {
 public:
  void Write(const EventRecord& event) override {
    const std::string ident(event.source);
    // The text is escaped before the lock is taken, which keeps the locked section short.
    const std::string text = SyslogEventText(event.text);
    std::lock_guard lock(g_syslog_mutex);
    // `ident` outlives closelog, because openlog may keep the pointer instead of copying it.
    // LOG_PID adds the process id to each message.
    openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    // Passing "%s" stops a '%' in the event text from being read as a format directive.
    syslog(SyslogPriority(event.type), "%s", text.c_str());
    closelog();
  }
};

class SyslogSink : public EventSink {
 public:
  bool Usable() const override { return true; }  // syslog(3) reports nothing either way
  std::unique_ptr<EventSinkWriter> Open() const override {
    return std::make_unique<SyslogWriter>();
  }
};

class StderrWriter : public EventSinkWriter {
 public:
  void Write(const EventRecord& event) override {
    WriteAll(STDERR_FILENO, StderrEventLine(event));
  }
};

class StderrSink : public EventSink {
 public:
  // F_GETFL fails with EBADF only when descriptor 2 is closed.
  bool Usable() const override { return fcntl(STDERR_FILENO, F_GETFL) != -1; }
  std::unique_ptr<EventSinkWriter> Open() const override {
    if (!Usable()) return nullptr;
    return std::make_unique<StderrWriter>();
  }
};

class FileWriter : public EventSinkWriter {
 public:
  explicit FileWriter(ScopedFd fd) : fd_(std::move(fd)) {}
  void Write(const EventRecord& event) override {
    // One write of the whole line: O_APPEND keeps lines of concurrent writers apart.
    WriteAll(fd_.get(), JsonEventLine(event, Rfc3339Now()));
  }

 private:
  ScopedFd fd_;
};

class FileSink : public EventSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  // This opens the file, creating it when it is missing, and closes it again at once, so a
  // usability check can leave an empty file behind.
  bool Usable() const override { return Open() != nullptr; }
  std::unique_ptr<EventSinkWriter> Open() const override {
    // The mode 0640 is still reduced by the umask; O_APPEND makes every write land at the current
    // end of the file.
    ScopedFd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd.valid()) return nullptr;
    return std::make_unique<FileWriter>(std::move(fd));
  }

 private:
  std::string path_;
};

struct SinkState {
  std::mutex mutex;
  // false means no choice has been made yet: `sinks` is empty until ActiveEventSinks fills in the
  // default.
  bool configured = false;
  std::vector<std::shared_ptr<const EventSink>> sinks;
};

SinkState& TheSinks() {
  static SinkState state;
  return state;
}

// Yields one or two sinks: the journal or syslog, never both, plus standard error when it is a
// terminal.
std::vector<std::shared_ptr<const EventSink>> DefaultSinks() {
  std::vector<std::shared_ptr<const EventSink>> sinks;
  auto journal = std::make_shared<JournalSink>();
  if (journal->Usable()) {
    sinks.push_back(std::move(journal));
  } else {
    sinks.push_back(std::make_shared<SyslogSink>());
  }
  if (isatty(STDERR_FILENO)) sinks.push_back(std::make_shared<StderrSink>());
  return sinks;
}

// Names are matched exactly, so "Journal" is rejected. "file:" needs a non-empty path after it.
std::shared_ptr<const EventSink> ParseSink(const std::string& sink_name) {
  if (sink_name == "journal") return std::make_shared<JournalSink>();
  if (sink_name == "syslog") return std::make_shared<SyslogSink>();
  if (sink_name == "stderr") return std::make_shared<StderrSink>();
  constexpr std::string_view kFilePrefix = "file:";
  if (sink_name.starts_with(kFilePrefix) && sink_name.size() > kFilePrefix.size()) {
    const std::string path = sink_name.substr(kFilePrefix.size());
    auto sink = std::make_shared<FileSink>(path);
    // The file is opened once here, so a path that cannot be opened fails at configuration time
    // and not at the first event.
    if (!sink->Open()) {
      // errno is saved before any string is built, because building it may change errno.
      const int error = errno;
      throw EPollwickError(ErrorWithReason("Cannot open the event file " + path, error));
    }
    return sink;
  }
  throw EPollwickError("Unknown event sink \"" + sink_name +
                       "\" (expected journal, syslog, stderr or file:PATH)");
}

}  // namespace

void ConfigureEventSinks(const std::string& sink_name) {
  // Parsing happens before the lock is taken, so a throwing name leaves the current choice
  // untouched.
  std::shared_ptr<const EventSink> sink = ParseSink(sink_name);
  SinkState& state = TheSinks();
  std::lock_guard lock(state.mutex);
  state.sinks = {std::move(sink)};
  state.configured = true;
}

EventSinkChoice CurrentEventSinkChoice() {
  SinkState& state = TheSinks();
  std::lock_guard lock(state.mutex);
  return {.chosen = state.configured, .sinks = state.sinks};
}

void SetEventSinkChoice(EventSinkChoice choice) {
  SinkState& state = TheSinks();
  std::lock_guard lock(state.mutex);
  state.configured = choice.chosen;
  state.sinks = std::move(choice.sinks);
}

std::vector<std::shared_ptr<const EventSink>> ActiveEventSinks() {
  SinkState& state = TheSinks();
  std::lock_guard lock(state.mutex);
  // Checking under the lock makes concurrent first callers pick the default exactly once.
  if (!state.configured) {
    state.sinks = DefaultSinks();
    state.configured = true;
  }
  return state.sinks;
}

}  // namespace pollwick::platform

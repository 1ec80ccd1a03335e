/*
 * Builds the text of the agent's systemd service unit. UnitFileText first rejects an executable
 * path that cannot be written in the unit. It then quotes that path with Quoted, and the root too
 * when it is not "/". The resulting ExecStart line goes between fixed [Unit] lines and the
 * kServiceSettings block, followed by the [Install] section. It is plain string building with no
 * file or bus access.
 */
#include "platform/linux/systemd_unit.h"

#include <cerrno>
#include <cstdio>

#include "platform/linux/os_error.h"
#include "platform/linux/native.h"
#include "platform/service_manager.h"

namespace pollwick::platform {
namespace {

// Commented, because an administrator reads these when something does not work.
constexpr char kServiceSettings[] =
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "\n"
    "# Descriptors: up to max_connections client connections (256 unless the parameters say\n"
    "# otherwise) and the agent's own few. The agent admits no more connections than this\n"
    "# limit leaves room for; raise it with max_connections.\n"
    "LimitNOFILE=1024\n"
    "\n"
    "# The agent runs as root and needs: every process's executable (/proc/PID/exe), ports\n"
    "# below 1024, statvfs on any mount point. It talks to the system bus and the journal\n"
    "# over unix sockets and writes no files.\n"
    "CapabilityBoundingSet=CAP_SYS_PTRACE CAP_NET_BIND_SERVICE CAP_DAC_READ_SEARCH\n"
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "ProtectHome=read-only\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources\n"
    "SystemCallErrorNumber=EPERM\n"
    "PrivateMounts=yes\n"
    "UMask=0077\n"
    "# Not set, because commands need them: ProtectProc=invisible or ProcSubset=pid (the\n"
    "# process list, memory and CPU figures), PrivateNetwork, DynamicUser, ProtectHostname\n"
    "# (a renamed host would keep its old name).\n";

// C0 control bytes and DEL; bytes at or above 0x80 are handled separately by the callers.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void AppendHexEscape(unsigned char c, std::string* out) {
  // Five bytes hold "\x", two hex digits and the terminating NUL; an unsigned char never needs
  // more than two digits.
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  *out += escape;
}

// `text` as one double-quoted word of a command line. "%" would start a specifier; bytes
// outside printable ASCII go as escapes, so the file stays plain ASCII whatever the path.
// With `argument`, "$" is doubled (arguments undergo variable expansion) and quotes,
// backslashes and control characters are escaped; the executable's path cannot hold those.
std::string Quoted(const std::string& text, bool argument) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Checked first, so "%" is doubled in the executable and the root alike.
    if (c == '%') {
      out += "%%";
    } else if (c == '$' && argument) {
      out += "$$";
    } else if ((c == '"' || c == '\\') && argument) {
      out += '\\';
      out += ch;
    } else if (c >= 0x80 || (IsControl(c) && argument)) {
      AppendHexEscape(c, &out);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void CheckExecutablePath(const std::string& path) {
  // An empty or relative path fails here, having no leading slash.
  bool expressible = path.starts_with('/');
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    expressible = expressible && !IsControl(c) && c != '"' && c != '\'' && c != '\\';
  }
  if (!expressible) {
    RaiseOSError(EINVAL, "The path of the executable cannot be used in a systemd unit: " + path);
  }
}

}  // namespace

std::string UnitFileText(const std::string& executable, const std::string& root) {
  CheckExecutablePath(executable);
  std::string command = Quoted(executable, false);
  // With root "/tmp/r$HOME%n" the line ends in --root "/tmp/r$$HOME%%n"; root "/" adds no option.
  if (root != "/") command += " --root " + Quoted(root, true);
  // The settings block follows ExecStart directly inside [Service], so its lines are read as
  // service options.
  return std::string("[Unit]\n") + "Description=" + kServiceDisplayName + "\n" +
         "Documentation=man:pollwick(8)\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         command + "\n" + kServiceSettings +
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace pollwick::platform

// Feeds arbitrary bytes to the request handling, with fake commands behind it. Every
// request must get a reply of one of the protocol's forms, and never crash.
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/request.h"
#include "testing/fake_commands.h"
#include "testing/fake_system.h"

namespace {

bool IsReplyFor(std::string_view reply, std::string_view request) {
  using namespace pollwick;
  if (reply == kWrongPasswordReply || reply == kUnknownRequestReply) return true;
  if (reply.starts_with(kMalformedRequestReply)) {
    return reply.substr(kMalformedRequestReply.size()) == request;
  }
  return !reply.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pollwick::testing::FakeSystem* system = new pollwick::testing::FakeSystem();
  static pollwick::testing::FakeCommands commands;
  static pollwick::TArgv argv;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  // Half the inputs carry the right password, so the commands get exercised too.
  const std::string password =
      size % 2 == 0 ? std::string("Wisp") : std::string(request.substr(0, request.find('&')));
  const std::string reply = pollwick::ProcessRequest(*system, request, password, argv, commands);
  if (!IsReplyFor(reply, request)) std::abort();
  size_t ampersands = 0;
  for (char c : request) ampersands += c == '&';
  if (argv.size() != ampersands + 1) std::abort();
  system->event_log.Clear();
  commands.sample_counts.clear();
  commands.drives.clear();
  commands.paths.clear();
  return 0;
}
